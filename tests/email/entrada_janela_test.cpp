// The window's mailbox import against a real dovecot on 127.0.0.1: the menu
// entry and the four-hourly timer start one import on the window's operation
// thread; the worker reports through the queue, and the window is idle again
// afterwards whatever happened.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "application/constantes.hpp"
#include "application/temporizadores.hpp"
#include "email/apoio.hpp"
#include "email/imap.hpp"
#include "email/imap_costura.hpp"
#include "email/leitura_email.hpp"
#include "fakes/servidor_imap.hpp"
#include "main_window/email_entrada.hpp"
#include "main_window/janela_teste.hpp"
#include "store/importacao.hpp"

namespace {

using configuracao::Json;
using dorvalen::fakes::ServidorImap;
using janela::EmailEntrada;
using teste_janela::JanelaTeste;
namespace fs = std::filesystem;

const std::string AGUARDE = "Aguarde a operação atual terminar.";

// Holds the window's operation thread until released.
struct OperacaoPresa {
    std::mutex m;
    std::condition_variable cv;
    bool soltar = false;
    explicit OperacaoPresa(janela::App& a) : app(a) {
        a.operacao.iniciar("Baixando…", [this](std::stop_token, const std::function<void(aplicacao::MensagemFila)>&) {
            std::unique_lock l(m);
            cv.wait(l, [this] { return soltar; });
        });
    }
    ~OperacaoPresa() {
        {
            std::lock_guard l(m);
            soltar = true;
        }
        cv.notify_all();
        app.operacao.aguardar(std::chrono::seconds(30));
    }
    janela::App& app;
};

class EntradaJanela : public JanelaTeste {
protected:
    // The test PKI and the servers' folders live outside each test's own
    // temporary folder, which only the test's user may enter (dovecot's
    // login process runs as a user of its own).
    static void SetUpTestSuite() {
        dorvalen::fakes::PkiTeste::padrao();
        fora = std::make_unique<teste_email::PastaTemp>();
        ::chmod(fora->caminho.c_str(), 0755);
    }
    static void TearDownTestSuite() { fora.reset(); }
    static inline std::unique_ptr<teste_email::PastaTemp> fora;
    fs::path pasta_servidor() const {
        return fora->caminho / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void SetUp() override {
        JanelaTeste::SetUp();
        if (IsSkipped()) return;
        ::setenv("DORVALEN_CA_BUNDLE", dorvalen::fakes::PkiTeste::padrao().ca_pem.c_str(), 1);
        leitor_email::opcoes_imap().tempo = std::chrono::milliseconds(5000);
    }
    void configurar(bool automatico, const std::string& senha = ServidorImap::SENHA) {
        gravar_config({{"pasta_dados", dados.string()},
                       {"email_entrada", automatico},
                       {"smtp",
                        {{"host", "127.0.0.1"}, {"porta", 465}, {"seguranca", "ssl"},
                         {"usuario", ServidorImap::USUARIO}, {"senha", senha}}},
                       {"empresas", {{{"nome", "Empresa A"}, {"cnpj", "11.222.333/0001-81"}}}}});
    }
    // The window, its mailbox account on `porta` of this machine (the
    // derived account always names 993); counts the starts.
    janela::App& abrir_na_porta(int porta) {
        auto& a = abrir();
        a.email_entrada->conta_imap = [this, porta](const configuracao::ConfigSmtp& s) {
            ++inicios;
            leitor_email::ConfigImap c = leitor_email::imap_de_smtp(s);
            c.porta = porta;
            return c;
        };
        return a;
    }
    // Waits for the worker, then lets the queue drain reach the log pane.
    void terminar() {
        ASSERT_TRUE(app->operacao.aguardar(std::chrono::seconds(60)));
        relogio.avancar(2 * aplicacao::ATRASO_PROCESSAR_FILA);
    }
    // The mailbox import's lines (and the store's notices) of the log pane
    // that came after the last call.
    std::vector<std::string> novas_linhas() {
        const auto todas = linhas_entrada();
        std::vector<std::string> r(todas.begin() + static_cast<std::ptrdiff_t>(vistas), todas.end());
        vistas = todas.size();
        return r;
    }
    std::size_t vistas = 0;
    std::vector<std::string> linhas_entrada() {
        std::vector<std::string> out;
        const std::string t = tk_(app->widgets().txt_log, "get", "1.0", "end");
        std::size_t i = 0;
        while (i < t.size()) {
            std::size_t f = t.find('\n', i);
            if (f == std::string::npos) f = t.size();
            const std::string l = t.substr(i, f - i);
            if (l.rfind("[E-mail entrada]", 0) == 0 || l.rfind("[aviso]", 0) == 0) out.push_back(l);
            i = f + 1;
        }
        return out;
    }
    bool desativado(const std::string& w) { return tk_.booleano(w, "instate", "disabled"); }
    int inicios = 0;
    teste_email::PastaTemp tmp;  // the test's own files
};

TEST_F(EntradaJanela, EntradaDoMenuArquivo) {
    auto& a = abrir_na_porta(9);
    std::vector<std::string> rotulos;
    for (const auto& e : a.tabela_menu("Arquivo")) rotulos.push_back(e.rotulo);
    const auto pos = std::find(rotulos.begin(), rotulos.end(), "📧 Envio mensal por e-mail (contador/backup)…");
    ASSERT_NE(pos, rotulos.end());
    ASSERT_LT(pos + 2, rotulos.end());
    EXPECT_EQ(*(pos + 1), "📥 Buscar notas recebidas no e-mail agora");
    EXPECT_EQ(*(pos + 2), "📥 Buscar notas no e-mail automaticamente");

    // The real menu's entry runs the manual start: without an account, the box.
    const std::string m = a.widgets().menus.at("Arquivo");
    const int indice = static_cast<int>(pos - rotulos.begin()) + 1;
    EXPECT_EQ(tk_(m, "entrycget", indice, "-label"), "📥 Buscar notas recebidas no e-mail agora");
    mostrar();
    tk_(m, "post", 10, 30);
    tk_.atualizar();
    EXPECT_TRUE(capturar("janela-email-entrada-menu.png"));
    tk_(m, "unpost");
    tk_(m, "invoke", indice);
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "info");
    EXPECT_EQ(dialogos.caixas[0].titulo, aplicacao::APP_NOME);
    EXPECT_EQ(dialogos.caixas[0].mensagem, EmailEntrada::MSG_SEM_CONTA);
    EXPECT_EQ(inicios, 0);
}

// A start that cannot begin: the manual one says why in a box, the automatic
// one does nothing; neither logs, starts or touches the download button.
TEST_F(EntradaJanela, SemContaOuComOperacaoEmCursoNadaComeca) {
    configurar(true);
    auto& a = abrir_na_porta(9);
    struct Caso {
        const char* host;
        const char* usuario;
        bool ocupado, manual;
        std::string caixa;  // empty: none
    };
    const std::vector<Caso> casos = {
        {"", ServidorImap::USUARIO, false, true, EmailEntrada::MSG_SEM_CONTA},
        {"127.0.0.1", "", false, true, EmailEntrada::MSG_SEM_CONTA},
        {"127.0.0.1", "", false, false, ""},
        {"127.0.0.1", ServidorImap::USUARIO, true, true, AGUARDE},
        {"127.0.0.1", ServidorImap::USUARIO, true, false, ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.host) + "|" + c.usuario + (c.ocupado ? " ocupado" : "") + (c.manual ? " manual" : ""));
        dialogos.caixas.clear();
        a.estado.config.smtp.host = c.host;
        a.estado.config.smtp.usuario = c.usuario;
        std::optional<OperacaoPresa> presa;
        if (c.ocupado) presa.emplace(a);
        a.email_entrada->_entrada_email(c.manual);
        EXPECT_EQ(a.operacao.em_curso(), c.ocupado);
        EXPECT_EQ(inicios, 0);
        EXPECT_FALSE(desativado(a.widgets().btn_baixar));
        if (c.caixa.empty()) {
            EXPECT_TRUE(dialogos.caixas.empty());
        } else {
            ASSERT_EQ(dialogos.caixas.size(), 1u);
            EXPECT_EQ(dialogos.caixas[0].mensagem, c.caixa);
        }
        presa.reset();
        relogio.avancar(2 * aplicacao::ATRASO_PROCESSAR_FILA);
    }
    EXPECT_TRUE(linhas_entrada().empty());
}

TEST_F(EntradaJanela, ManualImportaEATabelaMostra) {
    ServidorImap srv(pasta_servidor());
    for (int i = 1; i <= 3; ++i)
        srv.entregar(teste_email::mensagem("<n" + std::to_string(i) + "@teste>",
                                           {{"application/xml", "filename=\"n" + std::to_string(i) + ".xml\"",
                                             teste_email::nfe(i)}}));
    // A fourth document the store already holds complete: the e-mailed copy
    // does not replace it.
    std::string guardada = teste_email::nfe(4);
    guardada.replace(guardada.find("Emitente"), 8, "Guardada");
    {
        nfse_core::Armazenamento arm(dados);
        const fs::path f = tmp.caminho / "guardada.xml";
        teste_email::gravar(f, guardada);
        ASSERT_EQ(nfse_core::importar_xmls(arm, {f}, {teste_email::CNPJ_DESTINO}).importadas, 1);
    }
    srv.entregar(teste_email::mensagem("<n4@teste>", {{"text/xml", "filename=\"n4.xml\"", teste_email::nfe(4)}}));
    const auto flags = srv.flags();
    configurar(false);
    auto& a = abrir_na_porta(srv.porta);
    ASSERT_EQ(tk_.lista(a.widgets().tabela, "children", "").size(), 1u);

    a.email_entrada->_entrada_email(true);
    EXPECT_EQ(inicios, 1);
    EXPECT_TRUE(desativado(a.widgets().btn_baixar));  // until the end message
    EXPECT_TRUE(desativado(a.widgets().btn_parar));   // the import cannot be stopped
    terminar();
    EXPECT_FALSE(desativado(a.widgets().btn_baixar));
    const auto linhas = novas_linhas();
    ASSERT_EQ(linhas.size(), 3u) << ::testing::PrintToString(linhas);
    // The saved attachment's name: its stem and a digest of its bytes.
    EXPECT_EQ(linhas[0], "[aviso] n4_" + leitor_email::sha1_hex(teste_email::nfe(4)).substr(0, 10) +
                             ".xml: o documento já está guardado completo; a cópia recebida por e-mail não o substitui.");
    EXPECT_EQ(linhas[1], "[E-mail entrada] 4 e-mail(s) novo(s), 4 XML(s), 3 nota(s) importada(s).");
    EXPECT_EQ(linhas[2], "[E-mail entrada] 3 nota(s) nova(s) importada(s) do e-mail.");
    EXPECT_EQ(tk_.lista(a.widgets().tabela, "children", "").size(), 4u);
    EXPECT_EQ(srv.flags(), flags);

    // Nothing new: the manual start says so, the automatic one adds nothing.
    a.email_entrada->_entrada_email(true);
    terminar();
    a.email_entrada->_entrada_email(false);
    terminar();
    const std::string nada = "[E-mail entrada] 0 e-mail(s) novo(s), 0 XML(s), 0 nota(s) importada(s).";
    EXPECT_EQ(novas_linhas(),
              (std::vector<std::string>{nada, "[E-mail entrada] Nenhuma nota nova nos e-mails.", nada}));
    nfse_core::Armazenamento arm(dados);
    for (const auto& n : arm.listar_notas())
        if (n.numero == "4") {
            EXPECT_EQ(n.nome_prestador, "Guardada");
        }
}

// Documents the filter bar hides: one more line says how many and which field.
TEST_F(EntradaJanela, ImportadasQueOsFiltrosEscondem) {
    ServidorImap srv(pasta_servidor());
    for (int i = 1; i <= 2; ++i)
        srv.entregar(teste_email::mensagem(
            "<n" + std::to_string(i) + "@teste>",
            {{"application/xml", "filename=\"n" + std::to_string(i) + ".xml\"", teste_email::nfe(i)}}));
    configurar(false);
    auto& a = abrir_na_porta(srv.porta);
    a.var_f_modelo->definir("CT-e");
    a.email_entrada->_entrada_email(true);
    terminar();
    const auto linhas = novas_linhas();
    ASSERT_EQ(linhas.size(), 3u) << ::testing::PrintToString(linhas);
    EXPECT_EQ(linhas[1], "[E-mail entrada] 2 nota(s) nova(s) importada(s) do e-mail.");
    EXPECT_EQ(linhas[2],
              "[E-mail entrada] 2 de 2 nota(s) importada(s) não aparece(m) na lista com os filtros atuais: "
              "o filtro Modelo \"CT-e\" esconde 2. Para vê-las, clique em Limpar.");
    EXPECT_TRUE(tk_.lista(a.widgets().tabela, "children", "").empty());
}

// A failed run logs its own line only (no "nothing new" after it); a store
// that cannot be opened and a worker that cannot start give the error line;
// the download button is enabled again in every case.
TEST_F(EntradaJanela, FalhasDeixamAJanelaLivre) {
    ServidorImap srv(pasta_servidor());
    configurar(false, "senha errada");
    auto& a = abrir_na_porta(srv.porta);
    const std::string recusada =
        "[E-mail entrada] falhou: Usuário ou senha recusados. No Gmail/Outlook use uma 'senha de app' (não a senha "
        "normal) e confirme que o IMAP está ativado na conta.";
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "automática");
            a.email_entrada->_entrada_email(manual);
        terminar();
        EXPECT_EQ(novas_linhas(), (std::vector<std::string>{recusada}));
        EXPECT_FALSE(desativado(a.widgets().btn_baixar));
        EXPECT_TRUE(dialogos.caixas.empty());
    }

    // The data folder is a file: the store cannot be opened.
    const fs::path arquivo = tmp.caminho / "nao_e_pasta";
    teste_email::gravar(arquivo, "x");
    a.estado.config.pasta_dados = arquivo.string();
    a.email_entrada->_entrada_email(true);
    terminar();
    auto linhas = novas_linhas();
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0].rfind("[E-mail entrada] Erro: ", 0), 0u) << linhas[0];
    EXPECT_FALSE(desativado(a.widgets().btn_baixar));

    // No thread can be made (its stack cannot be mapped): no end message
    // will come, so the start itself gives the window back.
    pthread_attr_t antes, enorme;
    ASSERT_EQ(pthread_getattr_default_np(&antes), 0);
    ASSERT_EQ(pthread_getattr_default_np(&enorme), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&enorme, std::size_t(1) << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&enorme), 0);
    a.email_entrada->_entrada_email(true);
    pthread_setattr_default_np(&antes);
    pthread_attr_destroy(&enorme);
    pthread_attr_destroy(&antes);
    EXPECT_FALSE(a.operacao.em_curso());
    linhas = novas_linhas();
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0].rfind("[E-mail entrada] Erro: não foi possível iniciar a busca", 0), 0u) << linhas[0];
    EXPECT_FALSE(desativado(a.widgets().btn_baixar));
    // And the next start works.
    a.estado.config.pasta_dados = dados.string();
    a.email_entrada->_entrada_email(true);
    terminar();
    EXPECT_EQ(linhas_entrada().back(), recusada);
}

// The first tick 90 s after start-up, then one every 4 hours whatever it
// found: the switch off or an operation running skip that tick only.
TEST_F(EntradaJanela, TemporizadorDeQuatroHoras) {
    configurar(true);
    auto& a = abrir_na_porta(9);  // nothing listens there: each run fails at once
    const auto& armados = a.temporizadores_armados();
    EXPECT_EQ(std::count(armados.begin(), armados.end(), "_entrada_email_auto"), 1);
    const int periodo = aplicacao::PERIODO_ENTRADA_EMAIL;
    relogio.avancar(aplicacao::ATRASO_ENTRADA_EMAIL - 1);
    EXPECT_EQ(inicios, 0);
    relogio.avancar(1);
    EXPECT_EQ(inicios, 1);
    terminar();
    relogio.avancar(periodo - 2 * aplicacao::ATRASO_PROCESSAR_FILA - 1);
    EXPECT_EQ(inicios, 1);
    relogio.avancar(1);
    EXPECT_EQ(inicios, 2);
    terminar();

    a.var_email_entrada->definir("0");
    relogio.avancar(periodo);
    EXPECT_EQ(inicios, 2);
    a.var_email_entrada->definir("1");
    {
        OperacaoPresa presa(a);
        relogio.avancar(periodo);
        EXPECT_EQ(inicios, 2);
    }
    relogio.avancar(periodo);
    EXPECT_EQ(inicios, 3);
    terminar();
    EXPECT_TRUE(dialogos.caixas.empty());
    // The automatic runs logged their failure lines and nothing of their own.
    for (const std::string& l : linhas_entrada()) EXPECT_EQ(l.rfind("[E-mail entrada] falhou: ", 0), 0u) << l;
}

}  // namespace
