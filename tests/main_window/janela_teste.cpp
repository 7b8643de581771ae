/*
 * Keeps one Tk interpreter between window tests and builds an App on it for a test, with queued
 * answers in place of real dialogs. SetUp prepares the paths and the service address, abrir hands
 * the fixture's dialogs, platform and manual clock to the App, and TearDown strips the root window
 * before it looks at the background errors. Answers have to be queued before the action that asks
 * for them, since an empty queue counts as a refusal or a cancel.
 */
#include "janela_teste.hpp"

#include <fstream>

#include "config/arquivo_config.hpp"
#include "platform/processo.hpp"

namespace fs = std::filesystem;

namespace teste_janela {

namespace {
std::unique_ptr<visual::Tk> g_tk;
}

// Lives outside the interpreter, so errors stay readable after a window is closed and its
// interpreter replaced.
std::vector<std::string>& erros_de_fundo() {
    static std::vector<std::string> e;
    return e;
}

visual::Tk& tk() {
    // A test that closes the window (an update that installs and quits)
    // leaves an interpreter without "."; the next test gets a new one, as a
    // new start of the program would.
    if (g_tk && !g_tk->existe(".")) g_tk.reset();
    if (!g_tk) {
        g_tk = std::make_unique<visual::Tk>("teste_janela", janela::NOME_X);
        // Set again for each new interpreter; without it, errors raised in callbacks would not
        // reach the list that TearDown checks.
        g_tk->definir_erro_de_fundo([](const std::string& m) { erros_de_fundo().push_back(m); });
    }
    return *g_tk;
}

void fechar_tk() { g_tk.reset(); }

// One entry of cancelar_pergunta is used per call. With {true, false} there and {true} in
// respostas, the first call gives no value and leaves respostas alone; the second returns true.
std::optional<bool> DialogosTeste::sim_nao_ou_cancelar(const std::string& t, const std::string& m) {
    if (!cancelar_pergunta.empty()) {
        const bool cancela = cancelar_pergunta.front();
        cancelar_pergunta.pop_front();
        if (cancela) {
            caixas.push_back({"sim_nao", t, m});
            return std::nullopt;
        }
    }
    return sim_nao(t, m);
}

// The box is recorded before anything else, and a `perguntar` function takes precedence over the
// queue. Without an answer the result is "no".
bool DialogosTeste::sim_nao(const std::string& t, const std::string& m) {
    caixas.push_back({"sim_nao", t, m});
    if (perguntar) return perguntar(t, m);
    if (respostas.empty()) return false;
    bool r = respostas.front();
    respostas.pop_front();
    return r;
}

std::optional<std::string> DialogosTeste::escolher_pasta(const std::string& t) {
    caixas.push_back({"pasta", t, ""});
    if (pastas.empty()) return std::nullopt;
    auto r = pastas.front();
    pastas.pop_front();
    return r;
}

// Takes from the same queue as escolher_pasta and also notes the starting folder.
std::optional<std::string> DialogosTeste::escolher_pasta_em(const std::string& t, const std::string& inicial) {
    pastas_iniciais.push_back(inicial);
    return escolher_pasta(t);
}

namespace {
// Saving and opening share one queue, so answers go out in the order of the calls. An entry may
// itself be empty, which cancels that one dialog and leaves the later answers in place.
std::optional<std::string> proxima(std::deque<std::optional<std::string>>& fila) {
    if (fila.empty()) return std::nullopt;
    auto r = fila.front();
    fila.pop_front();
    return r;
}
}  // namespace

std::optional<std::string> DialogosTeste::salvar_arquivo(const janela::PedidoSalvar& p) {
    caixas.push_back({"salvar", p.titulo, p.nome_inicial});
    pedidos_salvar.push_back(p);
    return proxima(arquivos);
}

std::optional<std::string> DialogosTeste::abrir_arquivo(const janela::PedidoAbrir& p) {
    caixas.push_back({"abrir", p.titulo, ""});
    pedidos_abrir.push_back(p);
    return proxima(arquivos);
}

void JanelaTeste::SetUp() {
    // The list outlives a test, so old errors would be blamed on this one.
    erros_de_fundo().clear();
    dados = amb.raiz() / "dados";
    // Every service a window test may reach is on this machine (the silent
    // update check after start-up finds no server there).
    ::setenv("DORVALEN_API", "https://127.0.0.1:9/api/", 1);
    plat.modulo = amb.raiz() / "modulo";
    plat.programa = DORVALEN_BUILD;
    fs::create_directories(plat.modulo);
}

void JanelaTeste::TearDown() {
    // Comes before the check, so that errors raised while the window is taken apart count too.
    desmontar();
    EXPECT_TRUE(erros_de_fundo().empty()) << erros_de_fundo().front();
}

// The root window stays for the next test, so what the App put on it is removed piece by piece.
void JanelaTeste::desmontar() {
    // Without a root there are no widgets left to clear, and commands on "." would fail.
    if (!tk_.existe(".")) {
        app.reset();
        return;
    }
    tk_("wm", "protocol", ".", "WM_DELETE_WINDOW", "");
    for (const auto& filho : tk_.lista("winfo", "children", ".")) {
        // An error on one child must not keep the others from being destroyed.
        try {
            tk_("destroy", filho);
        } catch (const visual::ErroTk&) {
        }
    }
    tk_(".", "configure", "-menu", "");
    // The App goes after its widgets, and the events still pending are handled here rather than in
    // the next test.
    app.reset();
    tk_.atualizar();
}

void JanelaTeste::gravar_config(const configuracao::Json& cfg) {
    fs::create_directories(configuracao::PASTA_CONFIG());
    // The temporary stream closes at the end of the statement, so the file is complete for whoever
    // reads it next.
    std::ofstream(configuracao::ARQ_CONFIG(), std::ios::binary) << configuracao::formatar(cfg);
}

configuracao::Json JanelaTeste::config_gravada() {
    auto j = configuracao::_ler(configuracao::ARQ_CONFIG());
    return j ? *j : configuracao::Json();
}

// The App holds pointers to members of the fixture. The returned reference is valid until
// desmontar or another call to abrir.
janela::App& JanelaTeste::abrir() {
    janela::DependenciasApp d;
    d.dialogos = &dialogos;
    d.plataforma = &plat;
    d.relogio = &relogio;
    d.espera_trabalhador = std::chrono::milliseconds(0);
    d.consulta_farol = consulta_farol;
    app = std::make_unique<janela::App>(tk_, d);
    return *app;
}

void JanelaTeste::mostrar() {
    tk_("wm", "geometry", ".", "+0+0");
    tk_("wm", "deiconify", ".");
    tk_.processar_ate([&] { return tk_.booleano("winfo", "ismapped", "."); }, 300);
    tk_.atualizar();
}

bool JanelaTeste::capturar(const std::string& nome) {
    tk_.atualizar();
    auto r = plataforma::executar({"/usr/bin/import", "-window", "root", std::string(DORVALEN_BUILD) + "/" + nome},
                                  std::chrono::seconds(30));
    return r.iniciado && r.codigo == 0;
}

std::vector<std::string> JanelaTeste::rotulos_do_menu(const std::string& menu) {
    std::vector<std::string> r;
    const std::string fim = tk_(menu, "index", "end");
    // Tk answers "none" for an empty menu, which stoi could not convert. An end of "2" means
    // entries 0 to 2, and a separator among them is left out.
    if (fim == "none") return r;
    for (int i = 0; i <= std::stoi(fim); ++i)
        if (tk_(menu, "type", i) != "separator") r.push_back(tk_(menu, "entrycget", i, "-label"));
    return r;
}

std::string JanelaTeste::saida_de(const std::vector<std::string>& argv) {
    return plataforma::executar(argv, std::chrono::seconds(30)).saida;
}

}  // namespace teste_janela
