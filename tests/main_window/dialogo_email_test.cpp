// The e-mail settings dialog under Xvfb: forms, presets, switching
// companies, the validations' texts, the account test and send-now against
// the tests' SMTP server, and the window's action that saves the result.
#include <gtest/gtest.h>

#include "application/constantes.hpp"
#include "config/estado_envio.hpp"
#include "config/segredos.hpp"
#include "email/apoio.hpp"
#include "email/mensal.hpp"
#include "main_window/dialogo_email.hpp"
#include "main_window/janela_teste.hpp"
#include "ui_kit/tema.hpp"
#include "store/armazenamento.hpp"

namespace {

using configuracao::Json;
using dorvalen::fakes::ServidorSmtp;
using janela::DialogEnvioEmail;
using teste_janela::JanelaTeste;

// Drives the e-mail settings dialog in two ways. The first tests build it directly over the root
// window with dialogo(), set its variables, call its handlers by hand and read resultado, which
// stays empty unless the dialog was saved. The last two open it from the window's menu and press
// its real widgets from a callback queued beforehand, because the menu call returns only once the
// dialog is closed. Message boxes are read back from dialogos. Where a test needs the SMTP server,
// it is started first, since its port goes into the environment.
class DialogoEmail : public JanelaTeste {
protected:
    // gtest runs this once, before the suite's first test, so the shared test PKI is requested
    // ahead of the windows and servers rather than in the middle of a test.
    static void SetUpTestSuite() { dorvalen::fakes::PkiTeste::padrao(); }

    // Declared before srv on purpose: members are destroyed in reverse order, so the server, whose
    // mailbox is a path inside this folder, goes away before the folder does.
    teste_email::PastaTemp tmp;
    std::unique_ptr<ServidorSmtp> srv;

    // Builds a company as the window would hand it over. A null envio leaves the default sending
    // settings; anything else goes through ConfigEnvio::carregar, so a test can pass raw values
    // and see what loading makes of them. The CNPJ is stored as written, mask included.
    static configuracao::Empresa empresa(const std::string& nome, const std::string& cnpj, const Json& envio = Json()) {
        configuracao::Empresa e;
        e.nome = nome;
        e.cnpj = cnpj;
        if (!envio.is_null()) e.envio = configuracao::ConfigEnvio::carregar(envio);
        return e;
    }
    std::unique_ptr<DialogEnvioEmail> dialogo(const configuracao::ConfigSmtp& smtp,
                                              const std::vector<configuracao::Empresa>& empresas) {
        return std::make_unique<DialogEnvioEmail>(tk_, ".", smtp, empresas, dados.string(), nullptr, dialogos);
    }
    // Lets the job finish and its outcome come back to the Tk thread.
    void esperar_tarefa(DialogEnvioEmail& d) {
        // A failed ASSERT here returns from this helper alone; the calling test goes on to its
        // next line.
        ASSERT_TRUE(tk_.processar_ate([&] { return !d.ocupado(); }, 3000));
    }
    std::string texto(const std::string& w) { return tk_(w, "cget", "-text"); }
    std::string cor(const std::string& w) { return tk_(w, "cget", "-fg"); }
    std::vector<std::string> avisos() {
        std::vector<std::string> out;
        for (const auto& c : dialogos.caixas) out.push_back(c.mensagem);
        return out;
    }
};

TEST_F(DialogoEmail, SemContaNemEmpresas) {
    abrir();
    auto d = dialogo({}, {});
    EXPECT_EQ(d->v_preset->valor(), "Outro");
    EXPECT_EQ(d->v_porta->valor(), "587");
    EXPECT_EQ(d->v_seg->valor(), "starttls");
    EXPECT_EQ(d->v_emp->valor(), "(nenhuma empresa cadastrada)");
    // With no company there is no current one, so the four controls checked next, which edit a
    // company's sending, have nothing to write to and must be disabled.
    EXPECT_FALSE(d->_atual);
    for (const std::string& w : {d->w_ativo, d->w_dia, d->w_contador, d->w_agora})
        EXPECT_EQ(tk_(w, "cget", "-state"), "disabled") << w;
    EXPECT_EQ(tk_(d->w_senha, "cget", "-show"), "•");
    // Cancelling destroys the Tk window at once but not the C++ object, which is why its path can
    // still be asked for two lines below.
    d->_cancelar();
    EXPECT_FALSE(d->resultado);
    EXPECT_FALSE(tk_.existe(d->caminho()));
}

TEST_F(DialogoEmail, PresetETrocaDeEmpresaGuardaEdicoes) {
    abrir();
    configuracao::ConfigSmtp s;
    s.preset = "Gmail";
    s.host = "meu.servidor";
    s.porta = 2525;
    // A's day 40 is out of range and shows up as 28 in the form. The key "extra" is unknown to the
    // form and is there to prove, further down, that the raw record is carried along.
    auto d = dialogo(s, {empresa("A", "11.111.111/0001-11", {{"ativo", true}, {"dia", 40}, {"extra", 1}}),
                         empresa("B", "22222222000122")});
    EXPECT_EQ(d->v_host->valor(), "meu.servidor");  // opening applies no preset
    EXPECT_EQ(d->v_porta->valor(), "2525");
    EXPECT_EQ(d->v_dia->valor(), "28");
    EXPECT_EQ(d->_rotulos[0], "A  (11.111.111/0001-11)");
    d->v_user->definir(" eu@x.com ");
    d->v_senha->definir(" com brancos ");
    // Setting the variable raises no combobox event, so the handler is called by hand, as the
    // event would do.
    d->v_preset->definir("Locaweb");
    d->_preset();
    EXPECT_EQ(d->v_porta->valor(), "465");
    EXPECT_EQ(d->v_seg->valor(), "ssl");
    // "Outro" is a preset too: choosing it empties the host and puts the port back to 587, instead
    // of leaving Locaweb's values behind.
    d->v_preset->definir("Outro");
    d->_preset();
    EXPECT_EQ(d->v_host->valor(), "");
    EXPECT_EQ(d->v_porta->valor(), "587");
    // The user is trimmed, but the password keeps its outer blanks, since a blank may be part of
    // it.
    const auto c = d->_smtp_atual();
    EXPECT_EQ(c.usuario, "eu@x.com");
    EXPECT_EQ(c.senha, " com brancos ");
    // A's edits survive a trip to B and back.
    d->v_contador->definir(" conta@x.com ");
    // The combobox's "current" command moves the selection without an event. _trocar_empresa()
    // then has to store the fields of the company being left before it loads the new one; in the
    // other order A's accountant address would be lost.
    tk_(d->w_emp, "current", 1);
    d->_trocar_empresa();
    EXPECT_EQ(d->v_contador->valor(), "");
    EXPECT_EQ(d->v_ativo->valor(), "0");
    tk_(d->w_emp, "current", 0);
    d->_trocar_empresa();
    EXPECT_EQ(d->v_contador->valor(), "conta@x.com");
    // Edits are kept by the bare document: "11.111.111/0001-11" becomes the key "11111111000111".
    EXPECT_EQ(d->_envio["11111111000111"].bruto["extra"], 1);
    d->_cancelar();
    EXPECT_FALSE(d->resultado);
}

// Checks both the texts and the order of the validations: port, user, sender, then the companies'
// settings. A single warning is expected per refused save, so a case with two defects shows which
// one is tested first.
TEST_F(DialogoEmail, ValidacoesNaOrdem) {
    abrir();
    struct Caso {
        std::string host, porta, usuario, remetente;
        Json envio_a;
        std::string aviso;  // empty: saved
    };
    // The account is validated only when it is complete. Port "abc" with a user is refused, while
    // the same port without a user is saved. A user without "@", such as "login", passes as a
    // plain login name, but "eu@" is taken for a broken address.
    const std::vector<Caso> casos{
        {"h", "abc", "eu@x.com", "", Json::object(), "A porta do servidor deve ser um número (ex.: 587)."},
        {"h", "587", "eu@", "", Json::object(), "O e-mail do usuário parece inválido."},
        {"h", "587", "login", "ruim", Json::object(), "O e-mail do remetente parece inválido."},
        {"h", "70000", "login", "", Json::object(), ""},
        {"h", "abc", "", "", Json::object(), ""},  // incomplete account: not validated
        {"h", "abc", "", "", {{"ativo", true}},
         "A: para ativar o envio automático, configure a conta de e-mail que vai enviar."},
        {"h", "587", "eu@x.com", "", {{"backup", "palavra"}}, "A: e-mail de backup inválido: palavra"},
        {"h", "587", "eu@x.com", "", {{"contador", "x@y"}, {"backup", "palavra"}}, "A: e-mail do contador inválido: x@y"},
        {"h", "587", "eu@x.com", "", {{"ativo", true}, {"contador", ""}},
         "A: marque e preencha pelo menos um destinatário (contador ou backup)."},
    };
    for (const Caso& c : casos) {
        dialogos.caixas.clear();
        // A new dialog for each case, so nothing typed for one leaks into the next. The second
        // company has no name and default settings; it must add no warning of its own.
        auto d = dialogo({}, {empresa("A", "11111111000111", c.envio_a), empresa("", "22222222000122")});
        d->v_host->definir(c.host);
        d->v_porta->definir(c.porta);
        d->v_user->definir(c.usuario);
        d->v_rem->definir(c.remetente);
        d->_salvar();
        if (c.aviso.empty()) {
            EXPECT_TRUE(d->resultado) << c.porta << " " << c.usuario;
            EXPECT_TRUE(avisos().empty());
        } else {
            EXPECT_FALSE(d->resultado) << c.aviso;
            // Comparing the whole list also proves that checking stops at the first problem:
            // accountant "x@y" together with backup "palavra" yields the accountant's text and
            // nothing about the backup.
            EXPECT_EQ(avisos(), std::vector<std::string>{c.aviso});
            EXPECT_EQ(dialogos.caixas.at(0).titulo, "Envio ao contador");
            d->_cancelar();
        }
        if (c.porta == "70000") {
            EXPECT_EQ(d->resultado->smtp.porta, 70000);
        }
        // A port that is not a number, in an account too incomplete to be validated, is saved as
        // 587.
        if (c.porta == "abc" && d->resultado) {
            EXPECT_EQ(d->resultado->smtp.porta, 587);
        }
    }
}

// A user name with security "nenhuma" would send the password unencrypted, so saving is refused.
// The reason goes to the status line l_teste, in red, and the dialog stays open.
TEST_F(DialogoEmail, NenhumaComUsuarioRecusaNaLinhaDeStatus) {
    abrir();
    auto d = dialogo({}, {});
    d->v_host->definir("smtp.exemplo.com.br");
    d->v_user->definir("eu@exemplo.com.br");
    d->v_seg->definir("nenhuma");
    d->_salvar();
    EXPECT_FALSE(d->resultado);
    EXPECT_NE(texto(d->l_teste).find("use a segurança ssl ou starttls"), std::string::npos) << texto(d->l_teste);
    EXPECT_EQ(cor(d->l_teste), visual::VERMELHO);
    d->_cancelar();
}

TEST_F(DialogoEmail, TesteDaContaEEnvioAgora) {
    srv = std::make_unique<ServidorSmtp>(tmp.caminho / "caixa");
    teste_email::preparar_ambiente(srv->porta_ssl);
    abrir();
    { nfse_core::Armazenamento arm(dados); }
    // The account points at the test server's SSL port and starts out with values that server
    // accepts; the first attempt below then replaces the password.
    auto conta = teste_email::conta("ssl", srv->porta_ssl);
    auto d = dialogo(conta, {empresa("Empresa A", "12345678000195", {{"contador", "c@x.com.br"}})});
    // Wrong password: red, nothing sent.
    d->v_senha->definir("outra");
    // _testar() returns while its job is still going. The progress text and the disabled OK button
    // must therefore be checked before the event loop is run, since the outcome replaces both.
    d->_testar();
    EXPECT_EQ(texto(d->l_teste), "Testando conexão e enviando e-mail de teste...");
    EXPECT_EQ(tk_(d->w_ok, "instate", "disabled"), "1");
    esperar_tarefa(*d);
    // rfind with position 0 is a prefix test; whatever detail follows the fixed sentence is left
    // open.
    EXPECT_EQ(texto(d->l_teste).rfind("Usuário ou senha recusados.", 0), 0u) << texto(d->l_teste);
    EXPECT_EQ(cor(d->l_teste), visual::VERMELHO);
    EXPECT_EQ(tk_(d->w_ok, "instate", "disabled"), "0");
    d->v_senha->definir(ServidorSmtp::SENHA);
    d->_testar();
    esperar_tarefa(*d);
    EXPECT_EQ(texto(d->l_teste), std::string("Tudo certo! E-mail de teste enviado para ") + ServidorSmtp::USUARIO + ".");
    EXPECT_EQ(cor(d->l_teste), visual::VERDE);
    // One message after two attempts: the refused login delivered nothing.
    ASSERT_EQ(srv->mensagens().size(), 1u);
    EXPECT_EQ(teste_email::ler_mensagem(srv->mensagens()[0])["assunto"], "Teste do Dorvalen");
    // Send now: the month counts as sent at once, even if the dialog is cancelled.
    const auto [ano, mes] = envio_contador::mes_anterior(envio_contador::hoje_local());
    d->_enviar_agora();
    esperar_tarefa(*d);
    // The store is empty, so sending now produces the notice that there were no documents. That
    // notice is a real message: with the account test it makes the two counted below.
    EXPECT_EQ(texto(d->l_agora),
              "Sem documentos em " + envio_contador::rotulo_mes(ano, mes) + "; aviso enviado ao contador.");
    EXPECT_EQ(d->v_ultimo->valor(), "Último envio: " + envio_contador::rotulo_mes(ano, mes));
    EXPECT_EQ(srv->mensagens().size(), 2u);
    d->_cancelar();
    // Read back from the data folder after the cancel, which shows that recording the sent month
    // does not depend on saving the dialog.
    EXPECT_EQ(configuracao::mes_enviado(configuracao::ler_estado_envio(dados), "12345678000195"),
              envio_contador::referencia_mes(ano, mes));
}

TEST_F(DialogoEmail, AcaoDaJanelaSalvaContaEEmpresas) {
    srv = std::make_unique<ServidorSmtp>(tmp.caminho / "caixa");
    teste_email::preparar_ambiente(srv->porta_ssl);
    // A's record carries an old "ultimo_envio" of 2020-01, while the sending state registered
    // below says 2024-03. The dialog must show the latter, and saving must drop the old key from
    // the configuration.
    gravar_config({{"pasta_dados", dados.string()},
                   {"empresas",
                    {{{"nome", "Empresa A"}, {"cnpj", "11.111.111/0001-11"}, {"envio", {{"ultimo_envio", "2020-01"}}}},
                     {{"nome", "Empresa B"}, {"cnpj", "22222222000122"}}}}});
    configuracao::registrar_envios(dados, {{"11111111000111", "2024-03"}});
    auto& a = abrir();
    mostrar();
    std::string visto_ultimo;
    // While the action waits for the dialog, fill it in as a user would.
    tk_.depois(0, [&] {
        // The dialog's full path is not known here, so it is looked up among the root's children
        // by a part of its name.
        std::string top;
        for (const std::string& w : tk_.lista("winfo", "children", "."))
            if (w.find("envio_email") != std::string::npos) top = w;
        ASSERT_FALSE(top.empty());
        const std::string conta = top + ".base.conta", emp = top + ".base.emp";
        tk_(conta + ".preset", "set", "Gmail");
        // Setting a combobox's value raises no event. Without this one the preset's host and port,
        // checked in the saved file below, would not be filled in.
        tk_("event", "generate", conta + ".preset", "<<ComboboxSelected>>");
        for (const auto& [w, t] : std::vector<std::pair<std::string, std::string>>{
                 {conta + ".user", "eu@gmail.com"}, {conta + ".senha", "abcd efgh ijkl mnop"},
                 {emp + ".contador", "contador@x.com.br"}}) {
            tk_(w, "delete", 0, "end");
            tk_(w, "insert", 0, t);
        }
        // Copied while the dialog still exists; it is compared after the menu call has returned.
        visto_ultimo = tk_(emp + ".ultimo", "cget", "-text");
        // Invoking toggles the box from off to on. The account and the accountant's address were
        // filled in above, as an active company without them is refused on saving.
        tk_(emp + ".ativo", "invoke");
        capturar("dialogo_envio_email.png");
        tk_(top + ".base.botoes.salvar", "invoke");
    });
    tk_(a.widgets().menus.at("Arquivo"), "invoke", "📧 Envio mensal por e-mail (contador/backup)…");
    EXPECT_EQ(visto_ultimo, "Último envio: 03/2024");
    const Json cfg = config_gravada();
    EXPECT_EQ(cfg["smtp"]["host"], "smtp.gmail.com");
    EXPECT_EQ(cfg["smtp"]["porta"], 587);
    EXPECT_EQ(cfg["smtp"]["usuario"], "eu@gmail.com");
    const std::string senha = cfg["smtp"]["senha"];
    EXPECT_EQ(senha.rfind("dpapi:", 0), 0u) << "the password is stored protected";
    EXPECT_EQ(segredos::desproteger(senha), "abcd efgh ijkl mnop");
    const Json envio = cfg["empresas"][0]["envio"];
    EXPECT_EQ(envio["ativo"], true);
    EXPECT_EQ(envio["contador"], "contador@x.com.br");
    EXPECT_FALSE(envio.contains("ultimo_envio"));
    EXPECT_EQ(configuracao::mes_enviado(configuracao::ler_estado_envio(dados), "11111111000111"), "2024-03");
    const std::string log = tk_(a.widgets().txt_log, "get", "1.0", "end");
    EXPECT_NE(log.find("[E-mail] Configuração de envio salva."), std::string::npos);
    // The log may say that the settings were saved but must not contain a piece of the password.
    EXPECT_EQ(log.find("abcd"), std::string::npos);
}

// A save that fails shows its error box and does not claim it saved.
TEST_F(DialogoEmail, SalvarQueFalhaNaoDizQueSalvou) {
    gravar_config({{"pasta_dados", dados.string()}, {"empresas", {{{"nome", "Empresa A"}, {"cnpj", "11111111000111"}}}}});
    auto& a = abrir();
    mostrar();
    tk_.depois(0, [&] {
        std::string top;
        for (const std::string& w : tk_.lista("winfo", "children", "."))
            if (w.find("envio_email") != std::string::npos) top = w;
        ASSERT_FALSE(top.empty());
        // The configuration file cannot be written: a folder holds its name.
        std::filesystem::remove(aplicacao::ARQ_CONFIG());
        // The file is removed first because a folder cannot be created over it. The folder inside
        // makes it non-empty, so it cannot simply be replaced or deleted either. The window has
        // already read its configuration, so it is the save that fails.
        std::filesystem::create_directories(aplicacao::ARQ_CONFIG() / "ocupado");
        tk_(top + ".base.botoes.salvar", "invoke");
    });
    tk_(a.widgets().menus.at("Arquivo"), "invoke", "📧 Envio mensal por e-mail (contador/backup)…");
    // The boxes are searched rather than counted, and the message is compared by its start, since
    // the system's reason follows it.
    bool caixa_de_erro = false;
    for (const auto& c : dialogos.caixas)
        caixa_de_erro = caixa_de_erro ||
                        (c.tipo == "erro" && c.mensagem.rfind("Não foi possível salvar a configuração:", 0) == 0);
    EXPECT_TRUE(caixa_de_erro);
    const std::string log = tk_(a.widgets().txt_log, "get", "1.0", "end");
    EXPECT_EQ(log.find("[E-mail] Configuração de envio salva."), std::string::npos) << log;
}

}  // namespace
