// The window's updates and rollback, over the updater's seams.
#include "janela_teste.hpp"

#include "application/constantes.hpp"
#include "main_window/atualizacao.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace teste_janela;

namespace {

// Drives the window's update check, the update itself and the rollback with the updater's
// operations replaced by lambdas, most of which note their call in a shared list. A test opens the
// window through abrir_com_fakes, swaps single members of `ops` when it needs a failure, calls the
// action directly and, where the work ends later, pumps Tk until a box or the closing of the
// window shows the result. Answers to questions must be queued in `dialogos.respostas` before the
// action that asks them. The last test looks instead at the Help menu and the armed timers of the
// two platform variants.
const std::string TITULO(aplicacao::APP_NOME);

class Atualizacoes : public JanelaTeste {
protected:
    // One line per faked step, in call order and with its main arguments, so a single comparison
    // checks both the sequence and what was handed from step to step. The fake check for updates
    // adds no line.
    std::vector<std::string> chamadas;
    // The fake check returns this member as it is at the time of the call, so a test can alter it
    // after the window is open. The notes carry spaces and a newline on purpose: the offer must
    // show them trimmed.
    Json man = Json{{"tipo", "atualizacao"}, {"versao", "1.0.12"}, {"url", "https://x/download/s.exe"},
                    {"sha256", std::string(64, 'a')}, {"notas", "  Correções\n"}};

    janela::App& abrir_com_fakes() {
        gravar_config(Json{{"empresas", Json::array()}, {"tutorial_visto", true}, {"pasta_dados", dados.string()}});
        auto& a = abrir();
        auto& o = a.atualizacao->ops;
        o.verificar = [this]() -> std::optional<Json> { return man; };
        // The folder comes both as an argument and inside the configuration; recording the two
        // shows that they agree. The log call exercises the callback the window passes in.
        o.backup_dados = [this](const std::string& pasta, const Json& cfg, const auto&, const dorvalen::FuncaoLog& log) {
            chamadas.push_back("dados " + pasta + " " + cfg["pasta_dados"].get<std::string>());
            log("linha do backup");
            return std::string("b.zip");
        };
        o.backup_programa = [this](const std::string& programa, const dorvalen::FuncaoLog&) {
            chamadas.push_back("programa " + programa);
            return std::string("copia");
        };
        // The returned path need not exist, because the fake installer step only records it.
        o.baixar = [this](const Json& m) {
            chamadas.push_back("baixar " + m["versao"].get<std::string>());
            return std::string("/tmp/setup.exe");
        };
        // Keeps the digest next to the path, which shows that the manifest's sha256 travels as far
        // as the start of the installer.
        o.instalar = [this](const std::string& s, const std::string& sha) { chamadas.push_back("instalar " + s + " " + sha); };
        return a;
    }
    // Gives no result back, so a wait that runs out is noticed only by the assertions that follow
    // it.
    void esperar(const std::function<bool()>& pronto) { tk_.processar_ate(pronto, 500); }
    std::size_t caixas() const { return dialogos.caixas.size(); }
};

// No answer is queued, which the recorder takes as "Não": the offer appears once, no step runs and
// the window stays open.
TEST_F(Atualizacoes, OfertaComNovidadesENaoNadaMuda) {
    auto& a = abrir_com_fakes();
    a.atualizacao->_verificar_atualizacao(false);
    esperar([&] { return caixas() > 0; });
    ASSERT_EQ(caixas(), 1u);
    EXPECT_EQ(dialogos.caixas[0].titulo, TITULO + " — Atualização disponível");
    EXPECT_EQ(dialogos.caixas[0].mensagem,
              "Nova versão: v1.0.12  (instalada: v1.0.11)\n\nNovidades:\nCorreções\n\n"
              "Antes de atualizar, o Dorvalen faz automaticamente:\n"
              "  • backup dos seus DADOS (notas, banco e configurações);\n"
              "  • cópia do PROGRAMA atual, para você poder voltar a ela\n"
              "    em Ajuda ▸ Voltar para a versão anterior.\n\n"
              "O programa vai fechar e reabrir sozinho no fim.\nAtualizar agora?");
    // Each line fits the question's width as it is: the box wraps none, so
    // no word is left alone on a line of its own.
    std::size_t inicio = 0;
    const std::string& texto = dialogos.caixas[0].mensagem;
    // The `<=` and the clamp to size() let the last line, which has no newline, be measured too.
    // For "ab\ncd" the lines start at 0 and 3, then inicio becomes 6, past the size of 5, and the
    // loop ends.
    while (inicio <= texto.size()) {
        const std::size_t fim = std::min(texto.find('\n', inicio), texto.size());
        const std::string linha = texto.substr(inicio, fim - inicio);
        EXPECT_LE(tk_.inteiro("font", "measure", "TkDefaultFont", "-displayof", ".", linha), 460) << linha;
        inicio = fim + 1;
    }
    EXPECT_TRUE(chamadas.empty());
    EXPECT_FALSE(a.fechada());
    // Without notes, no "Novidades" block.
    man["notas"] = "  \n ";
    // The quiet form of the check (true) still shows an offer when there is one.
    a.atualizacao->_verificar_atualizacao(true);
    esperar([&] { return caixas() > 1; });
    EXPECT_EQ(dialogos.caixas[1].mensagem.find("Novidades"), std::string::npos);
}

// The argument true makes the check quiet. Each pair runs the quiet check and the requested one,
// and the count rises by exactly one box, so the quiet one said nothing.
TEST_F(Atualizacoes, SemNovidadeOuSemRedeSoDizQuandoPedido) {
    auto& a = abrir_com_fakes();
    a.atualizacao->ops.verificar = []() -> std::optional<Json> { return std::nullopt; };
    a.atualizacao->_verificar_atualizacao(true);
    a.atualizacao->_verificar_atualizacao(false);
    esperar([&] { return caixas() > 0; });
    ASSERT_EQ(caixas(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Você já está na versão mais recente (v1.0.11).");
    a.atualizacao->ops.verificar = []() -> std::optional<Json> {
        throw dorvalen::Erro("Sem conexão com o servidor Dorvalen. x");
    };
    a.atualizacao->_verificar_atualizacao(true);
    a.atualizacao->_verificar_atualizacao(false);
    esperar([&] { return caixas() > 1; });
    ASSERT_EQ(caixas(), 2u);
    EXPECT_EQ(dialogos.caixas[1].tipo, "aviso");
    EXPECT_EQ(dialogos.caixas[1].mensagem, "Não foi possível verificar atualizações:\nSem conexão com o servidor Dorvalen. x");
    // Tk's text widget keeps a newline of its own at the end; "end-1c" leaves it out, so an
    // untouched pane reads as an empty string.
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end-1c"), "");
}

TEST_F(Atualizacoes, SimFazBackupCopiaBaixaInstalaEFecha) {
    auto& a = abrir_com_fakes();
    dialogos.respostas = {true};
    a.atualizacao->_verificar_atualizacao(true);
    // Closing the window is the last step of a successful update, so once it is seen all the calls
    // are already in the list.
    esperar([&] { return a.fechada(); });
    ASSERT_TRUE(a.fechada());
    EXPECT_EQ(chamadas, (std::vector<std::string>{"dados " + dados.string() + " " + dados.string(),
                                                  "programa " + plat.programa.string(),
                                                  "baixar 1.0.12", "instalar /tmp/setup.exe " + std::string(64, 'a')}));
}

// The replaced backup throws without recording itself, so an empty list proves that the program
// copy, the download and the installer were never reached. Calling _aplicar_atualizacao directly
// skips the offer, which makes the error the first box.
TEST_F(Atualizacoes, FalhaNoBackupParaAntesDoResto) {
    auto& a = abrir_com_fakes();
    a.atualizacao->ops.backup_dados = [](const std::string&, const Json&, const auto&, const dorvalen::FuncaoLog&)
        -> std::string { throw dorvalen::Erro("disco cheio"); };
    a.atualizacao->_aplicar_atualizacao(man);
    esperar([&] { return caixas() > 0; });
    ASSERT_EQ(caixas(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "erro");
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Atualização cancelada — nada foi alterado no programa.\n\ndisco cheio");
    EXPECT_TRUE(chamadas.empty());
    EXPECT_FALSE(a.fechada());
    // An installer that does not start leaves the window open.
    a.atualizacao->ops.backup_dados = [](const std::string&, const Json&, const auto&, const dorvalen::FuncaoLog&) {
        return std::string("b.zip");
    };
    // This failure comes after the backup, the copy and the download, and so it has a message of
    // its own instead of the one saying that nothing was changed.
    a.atualizacao->ops.instalar = [](const std::string&, const std::string&) { throw dorvalen::Erro("sem permissão"); };
    a.atualizacao->_aplicar_atualizacao(man);
    esperar([&] { return caixas() > 1; });
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Não foi possível iniciar o instalador:\nsem permissão");
    EXPECT_FALSE(a.fechada());
}

TEST_F(Atualizacoes, DuranteUmaOperacaoNemSalva) {
    auto& a = abrir_com_fakes();
    std::atomic<bool> soltar{false};
    ASSERT_TRUE(a.operacao.iniciar("Baixando…", [&](std::stop_token, const auto&) {
        while (!soltar) std::this_thread::yield();
    }));
    // With the file deleted beforehand, any save made by the refused update would bring it back,
    // which the last check would see.
    fs::remove(configuracao::ARQ_CONFIG());
    a.atualizacao->_aplicar_atualizacao(man);
    // Released before the assertion: a failing ASSERT returns from the test, and the worker would
    // be left spinning on a local that no longer exists.
    soltar = true;
    ASSERT_EQ(caixas(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Aguarde o download de notas terminar e tente de novo.");
    EXPECT_FALSE(fs::exists(configuracao::ARQ_CONFIG()));
}

TEST_F(Atualizacoes, VoltarVersao) {
    auto& a = abrir_com_fakes();
    std::vector<atualizador::CopiaPrograma> copias;
    // Captures the list by reference, so filling `copias` further down changes what the next call
    // offers.
    a.atualizacao->ops.listar = [&] { return copias; };
    a.atualizacao->_voltar_versao();
    EXPECT_EQ(dialogos.caixas.back().mensagem,
              "Não há versão anterior guardada neste computador.\n(A cópia é criada automaticamente a cada atualização.)");
    // Of the two copies the first is offered. Its stamp 20260512_143005 is shown as 12/05/2026
    // 14:30, with the seconds dropped.
    copias = {{"/c/v1.0.10_20260512_143005", "1.0.10", "20260512_143005", "v1.0.10_20260512_143005"},
              {"/c/v1.0.9_20250101_000000", "1.0.9", "20250101_000000", "v1.0.9_20250101_000000"}};
    std::vector<std::string> restauradas;
    a.atualizacao->ops.restaurar = [&](const atualizador::CopiaPrograma& c, const dorvalen::FuncaoLog&) {
        restauradas.push_back(c.nome);
        throw dorvalen::Erro("ajudante ausente");
    };
    // One answer for each of the next two calls: the first declines and restores nothing, the
    // second accepts and meets the failing helper.
    dialogos.respostas = {false, true};
    a.atualizacao->_voltar_versao();
    EXPECT_EQ(dialogos.caixas.back().mensagem,
              "Voltar para a versão v1.0.10 (guardada em 12/05/2026 14:30)?\n\nSuas notas, banco de dados e "
              "configurações NÃO são alterados.\nO programa vai fechar e reabrir na versão anterior.");
    EXPECT_TRUE(restauradas.empty());
    a.atualizacao->_voltar_versao();
    EXPECT_EQ(restauradas, (std::vector<std::string>{"v1.0.10_20260512_143005"}));
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Não foi possível voltar a versão:\najudante ausente");
    EXPECT_FALSE(a.fechada());
    // A restore that returns normally is what closes the window; the one that threw left it open.
    a.atualizacao->ops.restaurar = [](const atualizador::CopiaPrograma&, const dorvalen::FuncaoLog&) {};
    dialogos.respostas = {true};
    a.atualizacao->_voltar_versao();
    EXPECT_TRUE(a.fechada());
}

TEST_F(Atualizacoes, MenuAjudaETemporizadorNasDuasVariantes) {
    for (bool loja : {false, true}) {
        plat.loja = loja;
        // The variant is set first and the old window taken down, because menus and timers are
        // looked at in a window newly opened for that variant.
        desmontar();
        auto& a = abrir();
        std::vector<std::string> rotulos;
        for (const auto& e : a.tabela_menu("Ajuda")) rotulos.push_back(e.rotulo);
        const bool verificar = std::count(rotulos.begin(), rotulos.end(), "🔄 Verificar atualização…") == 1;
        const bool voltar = std::count(rotulos.begin(), rotulos.end(), "↩ Voltar para a versão anterior…") == 1;
        const bool store = std::count(rotulos.begin(), rotulos.end(), "🔄 Atualizações (Microsoft Store)…") == 1;
        EXPECT_EQ(verificar, !loja);
        EXPECT_EQ(voltar, !loja);
        EXPECT_EQ(store, loja);
        const auto armados = a.temporizadores_armados();
        EXPECT_EQ(std::count(armados.begin(), armados.end(), "_verificar_atualizacao"), loja ? 0 : 1);
    }
}

}  // namespace
