// The company list, the company dialog and the registry's window actions,
// with real A1 files of the test PKI and the real scheduler tool (its
// crontab mirror pointed at a file of the test).
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <thread>

#include "application/constantes.hpp"
#include "config/arquivo_config.hpp"
#include "fakes/pki_teste.hpp"
#include "janela_teste.hpp"
#include "main_window/dialogo_empresa.hpp"
#include "main_window/empresas.hpp"
#include "scheduling/agenda.hpp"
#include "scheduling/comando.hpp"
#include "scheduling/comando_costura.hpp"
#include "scheduling/tarefas.hpp"
#include "store/busca_xml.hpp"

namespace fs = std::filesystem;
using configuracao::Empresa;
using configuracao::Json;
using janela::DialogEmpresa;

namespace {

// Gives the tests the one shared PKI, so the certificate files, password and company data they
// compare belong together.
const dorvalen::fakes::PkiTeste& pki() { return dorvalen::fakes::PkiTeste::padrao(); }

using teste::gravar_script;

// Covers the registry at two levels. dialogo() opens the company dialog alone, for its rules and
// texts. The window tests write a configuration, call abrir() and run an entry of app->acoes; as
// that call waits for the dialog, ao_abrir() must be given the steps beforehand. Timers run on the
// test clock, while certificate files are decoded on another thread, so a reading needs both the
// clock moved and the event loop run.
class Cadastro : public teste_janela::JanelaTeste {
protected:
    void SetUp() override {
        JanelaTeste::SetUp();
        // A skip in the base's SetUp returns just from that function, so it has to be asked about
        // here before the rest is prepared.
        if (IsSkipped()) return;
        plat.programa = amb.raiz() / "prog";
        const fs::path exe = amb.raiz() / "prog" / "dorvalen";
        // A script that does nothing takes the place of the program that the scheduled tasks are
        // to start.
        gravar_script(exe, "exit 0\n");
        agendador::_definir_executavel_para_teste(exe);
        ::setenv("DORVALEN_SCHTASKS", DORVALEN_FERRAMENTA, 1);
        crontab = amb.raiz() / "crontab-do-usuario";
        // Stands in for the crontab command. With "-l" it prints the test's file, or nothing if
        // there is none yet, and succeeds; otherwise it copies the file it is given over the
        // test's one. Schedules thus pile up in the test's folder and not in the user's own
        // crontab.
        gravar_script(amb.raiz() / "crontab-falso",
                      "f='" + crontab.string() +
                          "'\nif [ \"$1\" = \"-l\" ]; then cat \"$f\" 2>/dev/null; exit 0; fi\n"
                          "cp \"$1\" \"$f\"\n");
        ::setenv("DORVALEN_CRONTAB", (amb.raiz() / "crontab-falso").c_str(), 1);
    }
    // The dialog goes first because it works on the base's interpreter and clock. The executable's
    // override is undone so that it does not outlive the folder it points into.
    void TearDown() override {
        dlg.reset();
        JanelaTeste::TearDown();
        agendador::_definir_executavel_para_teste(std::nullopt);
    }

    // A dialog over the root window, without the main window.
    DialogEmpresa& dialogo(const std::optional<Empresa>& e = std::nullopt, std::vector<std::string> outras = {}) {
        janela::DonoDialogoEmpresa dono;
        dono.dialogos = &dialogos;
        dono.relogio = &relogio;
        // Reads `escolha` when the button is used, not when the dialog opens, so a test can change
        // the choice in between. An empty value means that the user cancelled.
        dono.escolher_cert_windows = [this](const std::string&) { return escolha; };
        dlg = std::make_unique<DialogEmpresa>(tk_, dono, e, std::move(outras));
        return *dlg;
    }
    std::string cor(const std::string& w) { return tk_(w, "cget", "-foreground"); }
    // Key events reach a mapped window with the focus.
    void focar(const DialogEmpresa& d, const std::string& w) {
        tk_.processar_ate([&] { return tk_.booleano("winfo", "viewable", d.top); }, 300);
        tk_("focus", "-force", w);
        tk_.atualizar();
    }
    // The last box shown, or none.
    std::string ultima_caixa() { return dialogos.caixas.empty() ? "" : dialogos.caixas.back().mensagem; }
    // "end-1c" leaves out the line break that a Tk text widget keeps at its end.
    std::string log_pane() { return tk_(app->widgets().txt_log, "get", "1.0", "end-1c"); }
    // What opening the company dialog does next (runs inside its wait).
    void ao_abrir(std::function<void(DialogEmpresa&)> fn) {
        app->cadastro->ao_abrir_dialogo = [this, fn](DialogEmpresa& d) {
            tk_.depois(0, [this, fn, &d] {
                tk_.processar_ate([&] { return tk_.booleano("winfo", "viewable", d.top); }, 300);
                fn(d);
                // A confirmation waiting for the A1 file's reading goes on when it is in.
                tk_.processar_ate([&] { return !d._lendo_a1(); }, 500);
                // Whatever the step left open is cancelled, so the wait ends.
                if (d.aberto()) d._cancelar();
            });
        };
    }
    void preencher_a1(DialogEmpresa& d, const fs::path& pfx, const std::string& senha) {
        d.v_pfx->definir(pfx.string());
        d.v_senha->definir(senha);
        pausa_de_leitura(d);
    }
    // The pause that starts a reading of the A1 file, and the reading's end
    // (it decodes the file away from the Tk thread).
    void pausa_de_leitura(DialogEmpresa& d, int ms = DialogEmpresa::ATRASO_LEITURA_MS) {
        relogio.avancar(ms);
        EXPECT_TRUE(tk_.processar_ate([&] { return !d._lendo_a1(); }, 500));
    }
    // Replaces the current selection rather than adding to it. This matters because opening the
    // window selects every row.
    void selecionar(const std::vector<std::string>& ids) {
        tk_(app->widgets().tree_emp, "selection", "set", visual::Lista(ids));
    }

    fs::path crontab;
    std::optional<certificado::CertificadoInstalado> escolha;
    std::unique_ptr<DialogEmpresa> dlg;
};

// A valid A1 record without a password, although "salvar_senha" is on. Tests that need the
// password put it in senha_mem or type it, and others count on it being unknown.
Json empresa_json(const std::string& nome, const std::string& cnpj) {
    return {{"nome", nome},         {"cnpj", cnpj},          {"cert_tipo", "A1"}, {"pfx", pki().pfx_empresa.string()},
            {"salvar_senha", true}, {"ambiente", "producao"}};
}

}  // namespace

// ---- the table ---------------------------------------------------------------------

TEST_F(Cadastro, ConfigComRepetidaESemChaveAbreAJanela) {
    // Four records but two usable keys: one has no document, and "Repetida" has the same digits as
    // "Primeira" once the mask is taken off.
    gravar_config({{"empresas",
                    {empresa_json("Primeira", "12.345.678/0001-95"), empresa_json("Sem documento", ""),
                     empresa_json("Repetida", "12345678000195"), empresa_json("Pessoa", "123.456.789-09")}},
                   {"pasta_dados", dados.string()}});
    abrir();
    // The bare document is the row's id. Tk refuses a second row with the same id, so the repeated
    // record must be left out before it is inserted.
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "children", ""), (visual::Lista{"12345678000195", "12345678909"}));
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "item", "12345678000195", "-values").at(0), "Primeira");
    const std::string log = log_pane();
    EXPECT_NE(log.find("'Sem documento' está no cadastro sem CNPJ/CPF"), std::string::npos) << log;
    EXPECT_NE(log.find("'Repetida' repete o CNPJ/CPF 12.345.678/0001-95"), std::string::npos) << log;
    // Every row selected; the filter lists every record.
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "selection").size(), 2u);
    // The filter works by name, so the two records that have no row can still be chosen here.
    EXPECT_EQ(tk_.lista(app->widgets().cb_empresa, "cget", "-values"),
              (visual::Lista{"Todas", "Primeira", "Sem documento", "Repetida", "Pessoa"}));
    EXPECT_EQ(app->cadastro->_nome_por_cnpj("123.456.789-09"), "Pessoa");
    // An unknown document is given back as it was passed in, mask included.
    EXPECT_EQ(app->cadastro->_nome_por_cnpj("99.999.999/0001-99"), "99.999.999/0001-99");
}

// The key is made by dropping the mask and raising the letters: "12.abc.345/01de-35" and
// "12ABC34501DE35" are the same company. The table shows the mask with capital letters, however
// the file had it.
TEST_F(Cadastro, CnpjComLetrasGuardadoAMaoEntraNaListaPelaChaveNormalizada) {
    gravar_config({{"empresas",
                    {empresa_json("Letras", "12.abc.345/01de-35"), empresa_json("Repetida", "12ABC34501DE35")}},
                   {"pasta_dados", dados.string()}});
    abrir();
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "children", ""), (visual::Lista{"12ABC34501DE35"}));
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "item", "12ABC34501DE35", "-values").at(1), "12.ABC.345/01DE-35");
    const std::string log = log_pane();
    EXPECT_NE(log.find("'Repetida' repete o CNPJ/CPF 12.ABC.345/01DE-35"), std::string::npos) << log;
    EXPECT_EQ(app->cadastro->_nome_por_cnpj("12ABC34501DE35"), "Letras");
    EXPECT_EQ(app->cadastro->_nome_por_cnpj("12.Abc.345/01dE-35"), "Letras");
    // A document that differs only by its letters is another company.
    EXPECT_EQ(app->cadastro->_nome_por_cnpj("12ABD34501DE35"), "12ABD34501DE35");
}

TEST_F(Cadastro, ListaVaziaEFiltroQueSumiuVoltaParaTodas) {
    abrir();
    EXPECT_TRUE(tk_.lista(app->widgets().tree_emp, "children", "").empty());
    EXPECT_EQ(tk_.lista(app->widgets().cb_empresa, "cget", "-values"), (visual::Lista{"Todas"}));
    // Simulates a filter left over from a company that no longer exists; the refresh must fall
    // back to "Todas", or the list of notes would be filtered by a name no one can choose.
    app->var_f_empresa->definir("Antiga");
    app->cadastro->_refresh_empresas();
    EXPECT_EQ(app->var_f_empresa->valor(), "Todas");
    EXPECT_TRUE(tk_.lista(app->widgets().tree_emp, "selection").empty());
}

// Two rows and no row are both wrong, and the three actions must refuse them with the same text
// before opening a dialog or changing the registry.
TEST_F(Cadastro, AcoesDeUmaEmpresaPedemExatamenteUmaSelecionada) {
    gravar_config({{"empresas", {empresa_json("A", "12345678000195"), empresa_json("B", "12345678909")}},
                   {"pasta_dados", dados.string()}});
    abrir();
    bool abriu = false;
    // Records that a dialog was opened and closes it at once, so a wrongly accepted selection
    // fails the test instead of leaving it waiting.
    app->cadastro->ao_abrir_dialogo = [&](DialogEmpresa& d) {
        abriu = true;
        d._cancelar();
    };
    for (const char* acao : {"_editar_empresa", "_testar_certificado", "_remover_empresa"}) {
        for (const auto& sel : {visual::Lista{"12345678000195", "12345678909"}, visual::Lista{}}) {
            dialogos.caixas.clear();
            tk_(app->widgets().tree_emp, "selection", "set", sel);
            app->acoes.at(acao)();
            ASSERT_EQ(dialogos.caixas.size(), 1u) << acao;
            EXPECT_EQ(dialogos.caixas[0].mensagem, "Selecione exatamente uma empresa na lista.") << acao;
            EXPECT_EQ(dialogos.caixas[0].titulo, std::string(aplicacao::APP_NOME));
        }
    }
    EXPECT_FALSE(abriu);
    EXPECT_EQ(app->estado.config.empresas.size(), 2u);
    // "Selecionar todas" with one company left selected makes editing work.
    selecionar({"12345678909"});
    app->acoes.at("_editar_empresa")();
    EXPECT_TRUE(abriu);
}

// ---- the dialog: first state -----------------------------------------------------------

TEST_F(Cadastro, DialogoNovoMostraOsPadroes) {
    DialogEmpresa& d = dialogo();
    EXPECT_EQ(tk_("wm", "title", d.top), "Empresa");
    EXPECT_EQ(tk_("grab", "current"), d.top);
    // The geometry manager tells which certificate part is placed: "grid" for the one in use and
    // an empty text for the other. This does not require the window to be on the screen.
    EXPECT_EQ(tk_("winfo", "manager", d._fr_a1), "grid");
    EXPECT_EQ(tk_("winfo", "manager", d._fr_win), "");
    EXPECT_EQ(d.v_salvar->valor(), "1");
    EXPECT_EQ(d.v_nfse->valor(), "1");
    EXPECT_EQ(d.v_nfe->valor(), "0");
    EXPECT_EQ(d.v_amb->valor(), "producao");
    EXPECT_EQ(cor(d.w_amb_info), "#15803d");
    EXPECT_EQ(d.v_uf->valor(), "");
    EXPECT_EQ(d.v_ag_info->valor(), "Desativado — só baixa quando você clicar em ▶ Baixar notas.");
    EXPECT_EQ(tk_.lista(d.w_uf, "cget", "-values").size(), 27u);
    EXPECT_EQ(tk_.lista(d.w_uf, "cget", "-values").front(), "AC");
    // Escape cancels without a result.
    focar(d, d.w_cnpj);
    tk_("event", "generate", d.w_cnpj, "<Escape>");
    EXPECT_FALSE(d.aberto());
    EXPECT_FALSE(d.resultado);
}

// A store-certificate record keeps an A1 path from earlier: its field is filled although that part
// is hidden, so switching the kind would show it again. The state is raised to capitals, and the
// restricted environment colours its note amber.
TEST_F(Cadastro, DialogoDeEdicaoMostraORegistro) {
    DialogEmpresa& d = dialogo(Empresa::carregar({{"nome", "Loja"},
                                                  {"cnpj", "12345678000195"},
                                                  {"cert_tipo", "WIN"},
                                                  {"cert_desc", "LOJA:12345678000195 — válido até 01/01/2030"},
                                                  {"pfx", "/tmp/antigo.pfx"},
                                                  {"uf", "sp"},
                                                  {"ambiente", "producao_restrita"}}));
    EXPECT_EQ(tk_("winfo", "manager", d._fr_win), "grid");
    EXPECT_EQ(tk_("winfo", "manager", d._fr_a1), "");
    EXPECT_EQ(d.v_pfx->valor(), "/tmp/antigo.pfx");
    EXPECT_EQ(d.v_uf->valor(), "SP");
    EXPECT_EQ(cor(d.w_amb_info), "#b45309");
    // A record without the key offers "Salvar senha" ticked.
    EXPECT_EQ(d.v_salvar->valor(), "1");
}

// ---- the dialog: validation and result ---------------------------------------------------

TEST_F(Cadastro, OkVerificaNaOrdemEMantemODialogoAberto) {
    // A folder named like a certificate file. Its path exists, so it passes the "not found" check
    // and fails later, when it is opened.
    const fs::path pasta = amb.raiz() / "uma-pasta.pfx";
    fs::create_directories(pasta);
    // Each case prepares a new dialog and gives the whole warning. Problems are gathered and shown
    // together, one per line, in the order name, document, certificate, state, schedule. The first
    // case fills in just a ten-digit document, so three lines come out.
    struct Caso {
        const char* nome;
        std::function<void(DialogEmpresa&)> preparar;
        std::string esperado;  // the warning's text (prefix when it ends in "…")
    } casos[] = {
        {"tres problemas", [](DialogEmpresa& d) { d.v_cnpj->definir("1234567890"); },
         "• Informe um nome/apelido.\n• Documento deve ter 14 caracteres (CNPJ) ou 11 dígitos (CPF); foram "
         "informados 10.\n• Certificado não encontrado."},
        {"13 digitos mascarados",
         [](DialogEmpresa& d) {
             d.v_nome->definir("X");
             // Thirteen digits once the mask is removed: the count is made on the bare document,
             // not on the text's length.
             d.v_cnpj->definir("12.345.678/0001-9");
             d.v_pfx->definir(pki().pfx_empresa.string());
         },
         "• Documento deve ter 14 caracteres (CNPJ) ou 11 dígitos (CPF); foram informados 13."},
        {"CNPJ com letras e digito verificador errado",
         [](DialogEmpresa& d) {
             d.v_nome->definir("X");
             // The valid number used elsewhere ends in 35. With the two last digits swapped the
             // form is right and the check digits alone fail.
             d.v_cnpj->definir("12.abc.345/01de-53");
             d.v_pfx->definir(pki().pfx_empresa.string());
         },
         "• CNPJ inválido: o dígito verificador não confere. Confira o número digitado."},
        {"letra no lugar do digito verificador",
         [](DialogEmpresa& d) {
             d.v_nome->definir("X");
             // The first twelve places may hold letters but the last two may not, and this is told
             // apart from a wrong check digit.
             d.v_cnpj->definir("12ABC34501DE3X");
             d.v_pfx->definir(pki().pfx_empresa.string());
         },
         "• CNPJ inválido: os dois últimos caracteres (dígitos verificadores) têm de ser números."},
        {"senha errada",
         [](DialogEmpresa& d) {
             d.v_nome->definir("X");
             d.v_cnpj->definir("12345678000195");
             d.v_pfx->definir(pki().pfx_empresa.string());
             d.v_senha->definir("errada");
         },
         "• Senha do certificado incorreta."},
        {"arquivo que nao e PKCS#12",
         [](DialogEmpresa& d) {
             d.v_nome->definir("X");
             d.v_cnpj->definir("12345678000195");
             // A file that is no PKCS#12 at all gives the same text as a wrong password.
             d.v_pfx->definir(pki().nao_pfx.string());
             d.v_senha->definir("x");
         },
         "• Senha do certificado incorreta."},
        {"sem certificado",
         [](DialogEmpresa& d) {
             d.v_nome->definir("X");
             d.v_cnpj->definir("12345678000195");
             // This file opens with the right password but holds a key without a certificate, so
             // it gets a message of its own.
             d.v_pfx->definir(pki().pfx_so_chave.string());
             d.v_senha->definir(pki().senha);
         },
         "• O arquivo escolhido não contém um certificado."},
        {"pasta no lugar do arquivo",
         [&](DialogEmpresa& d) {
             d.v_nome->definir("X");
             d.v_cnpj->definir("12345678000195");
             d.v_pfx->definir(pasta.string());
             d.v_senha->definir("x");
         },
         "• Não consegui abrir o arquivo do certificado: …"},
        {"loja sem certificado escolhido, NFe sem UF",
         [](DialogEmpresa& d) {
             d.v_nome->definir("X");
             // An eleven-digit CPF is accepted like a CNPJ. With the store kind the empty A1 path
             // is no problem; the missing store certificate is reported instead.
             d.v_cnpj->definir("12345678909");
             d.v_ctipo->definir(certificado::TIPO_WIN);
             d.v_nfe->definir("1");
         },
         "• Escolha o certificado instalado no Windows (botão Escolher…).\n• Para baixar NFe/CTe é preciso "
         "informar a UF."},
        {"agenda ativa sem dias e sem salvar senha",
         [](DialogEmpresa& d) {
             d.v_nome->definir("X");
             d.v_cnpj->definir("12345678000195");
             d.v_pfx->definir(pki().pfx_empresa.string());
             // An active schedule runs with no one there to type, so an A1 password has to be
             // saved for it. The three schedule problems are reported together; 25:00 is refused
             // although it has the right shape.
             d.v_salvar->definir("0");
             d.v_ag_ativo->definir("1");
             for (auto& v : d.v_ag_dias) v->definir("0");
             d.v_ag_ini->definir("25:00");
         },
         "• Agendamento: marque pelo menos um dia da semana.\n• Agendamento: horário inicial inválido (use "
         "HH:MM).\n• Para o agendamento automático é preciso marcar 'Salvar senha'."},
        {"CNPJ de outra empresa",
         [](DialogEmpresa& d) {
             d.v_nome->definir("X");
             // Matches the other company's bare 11222333000181 once its mask is off.
             d.v_cnpj->definir("11.222.333/0001-81");
             d.v_pfx->definir(pki().pfx_empresa.string());
         },
         "• Já existe uma empresa com esse CNPJ."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        dialogos.caixas.clear();
        DialogEmpresa& d = dialogo(std::nullopt, {"11222333000181"});
        c.preparar(d);
        // Taken before the confirmation, to prove that a refused one does not clear the password.
        const std::string antes = d.v_senha->valor();
        tk_(d.w_ok, "invoke");
        // A password to check waits for the file's reading off the Tk thread.
        EXPECT_TRUE(tk_.processar_ate([&] { return !d._lendo_a1(); }, 500));
        ASSERT_EQ(dialogos.caixas.size(), 1u);
        EXPECT_EQ(dialogos.caixas[0].tipo, "aviso");
        EXPECT_EQ(dialogos.caixas[0].titulo, "Empresa");
        // The closing ellipsis is three bytes in UTF-8, hence the 3 cut off here. What follows
        // that point is the system's own reason and is not compared.
        if (c.esperado.ends_with("…"))
            EXPECT_TRUE(dialogos.caixas[0].mensagem.starts_with(c.esperado.substr(0, c.esperado.size() - 3)))
                << dialogos.caixas[0].mensagem;
        else
            EXPECT_EQ(dialogos.caixas[0].mensagem, c.esperado);
        EXPECT_TRUE(d.aberto());
        EXPECT_FALSE(d.resultado);
        EXPECT_EQ(d.v_senha->valor(), antes);
    }
}

// Confirms valid forms and looks at the record handed back. The password travels twice: in
// empresa.senha when it is to be saved, and in _senha_mem for use in this run. The parts of the
// certificate kind not chosen come back empty.
TEST_F(Cadastro, OkDevolveOsCatorzeCamposEASenhaEmMemoria) {
    struct Caso {
        const char* nome;
        std::function<void(DialogEmpresa&)> preparar;
        std::function<void(const janela::ResultadoEmpresa&)> conferir;
        // True just for the A1 case with a password, as the others have nothing to decode before
        // they can close.
        bool decodifica = false;  // the confirmation waits for the file's reading
    } casos[] = {
        {"A1 sem salvar a senha; caminho com espacos",
         [](DialogEmpresa& d) {
             d.v_nome->definir("  Padaria  ");
             d.v_cnpj->definir("12.345.678/0001-95");
             // The outer blanks are cut from the name and the path; without that the file would
             // not be found.
             d.v_pfx->definir("  " + pki().pfx_empresa.string() + " ");
             d.v_senha->definir(pki().senha);
             // With saving off the record's password comes back empty while _senha_mem still has
             // it, so the company can be used until the program ends.
             d.v_salvar->definir("0");
             d.v_uf->definir("sp");
         },
         [](const janela::ResultadoEmpresa& r) {
             EXPECT_EQ(r.empresa.nome, "Padaria");
             EXPECT_EQ(r.empresa.cnpj, "12345678000195");
             EXPECT_EQ(r.empresa.pfx, pki().pfx_empresa.string());
             EXPECT_EQ(r.empresa.cert_tipo, "A1");
             EXPECT_EQ(r.empresa.senha, "");
             EXPECT_EQ(r._senha_mem, pki().senha);
             EXPECT_FALSE(r.empresa.salvar_senha);
             EXPECT_EQ(r.empresa.uf, "SP");  // a UF without NF-e/CT-e is kept
             EXPECT_EQ(r.empresa.ambiente, std::optional<std::string>("producao"));
             EXPECT_TRUE(r.empresa.baixar_nfse);
         },
         true},
        {"CNPJ com letras digitado em minusculas e com mascara",
         [](DialogEmpresa& d) {
             d.v_nome->definir("Letras");
             d.v_cnpj->definir(" 12.abc.345/01de-35 ");
             // This file could not be decoded, yet the form is accepted: with an empty password it
             // is not opened.
             d.v_pfx->definir(pki().nao_pfx.string());
         },
         [](const janela::ResultadoEmpresa& r) { EXPECT_EQ(r.empresa.cnpj, "12ABC34501DE35"); }},
        {"A1 com senha vazia nao abre o arquivo",
         [](DialogEmpresa& d) {
             d.v_nome->definir("P");
             d.v_cnpj->definir("12345678909");
             d.v_pfx->definir(pki().nao_pfx.string());
         },
         [](const janela::ResultadoEmpresa& r) {
             EXPECT_EQ(r.empresa.senha, "");
             EXPECT_EQ(r._senha_mem, "");
             EXPECT_TRUE(r.empresa.salvar_senha);
         }},
        {"loja esquece o A1 digitado antes",
         [](DialogEmpresa& d) {
             d.v_nome->definir("Token");
             d.v_cnpj->definir("12345678000195");
             d.v_pfx->definir(pki().pfx_empresa.string());
             d.v_senha->definir(pki().senha);
             d.v_ctipo->definir(certificado::TIPO_WIN);
             // The thumbprint is a plain string of the dialog, not a Tk variable, as no field
             // shows it.
             d.v_cthumb = "AB12";
             d.v_cdesc->definir("TOKEN:12345678000195 — válido até 01/01/2030");
             d.v_ag_ativo->definir("1");  // no saved password needed for a token
             d.v_salvar->definir("0");
         },
         [](const janela::ResultadoEmpresa& r) {
             EXPECT_EQ(r.empresa.cert_tipo, "WIN");
             EXPECT_EQ(r.empresa.pfx, "");
             EXPECT_EQ(r.empresa.senha, "");
             EXPECT_EQ(r._senha_mem, "");
             EXPECT_EQ(r.empresa.cert_thumb, "AB12");
             EXPECT_TRUE(r.empresa.agenda.ativo);
             EXPECT_EQ(r.empresa.agenda.dias, (std::vector<int>{0, 1, 2, 3, 4}));
             EXPECT_EQ(r.empresa.agenda.intervalo_h, 4);
         }},
        {"A1 esquece o certificado da loja",
         [](DialogEmpresa& d) {
             d.v_nome->definir("Arquivo");
             d.v_cnpj->definir("12345678000195");
             d.v_cthumb = "AB12";
             d.v_cdesc->definir("x");
             d.v_pfx->definir(pki().pfx_empresa.string());
             d.v_ag_ativo->definir("1");  // with "Salvar senha" ticked and no password
             d.v_ag_ini->definir("99:00");
             // Switching the schedule off again ends the checks on it, but the 99:00 is kept in
             // the record.
             d.v_ag_ativo->definir("0");  // inactive: its bad times are no problem
         },
         [](const janela::ResultadoEmpresa& r) {
             EXPECT_EQ(r.empresa.cert_thumb, "");
             EXPECT_EQ(r.empresa.cert_desc, "");
             EXPECT_FALSE(r.empresa.agenda.ativo);
             EXPECT_EQ(r.empresa.agenda.inicio, "99:00");
         }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        dialogos.caixas.clear();
        DialogEmpresa& d = dialogo();
        c.preparar(d);
        // Return is bound on the dialog and needs the focus in one of its fields.
        focar(d, d.w_nome);
        tk_("event", "generate", d.w_nome, "<Return>");
        // An A1 file not read yet is decoded first, away from the Tk thread;
        // the confirmation goes on when its answer comes back.
        if (d._lendo_a1()) {
            EXPECT_TRUE(d.aberto());
        }
        // Asked right after Return, before the event loop runs: later the reading would be over
        // and the answer no longer tell the cases apart.
        EXPECT_EQ(d._lendo_a1(), c.decodifica);
        EXPECT_TRUE(tk_.processar_ate([&] { return !d._lendo_a1(); }, 500));
        EXPECT_TRUE(dialogos.caixas.empty()) << ultima_caixa();
        EXPECT_FALSE(d.aberto());
        // Must stop the test when there is no result, because the next line dereferences it.
        ASSERT_TRUE(d.resultado);
        c.conferir(*d.resultado);
        // Only the 14 fields: nothing else of a record is set.
        const Json j = d.resultado->empresa.salvar();
        EXPECT_FALSE(d.resultado->empresa.envio.ativo);
        // The password held in memory must not find its way into what is written to the file.
        EXPECT_FALSE(j.contains("_senha_mem"));
    }
}

// ---- the dialog: certificate section -------------------------------------------------------

TEST_F(Cadastro, AplicarCertificadoPreencheEColore) {
    using namespace std::chrono;
    // A fixed date keeps the expected texts independent of the day the test runs. Being expired is
    // passed as a separate flag, so the expired case can use this same date.
    const certificado::Instante validade = sys_days{year{2030} / 1 / 31};
    // Longer than the 40 characters the name field receives; the certificate's line still shows it
    // whole.
    const std::string nome60(60, 'N');
    // The rules under test: for a new company the certificate's document replaces what was typed;
    // when editing, a filled document is kept and a different one in the certificate gives a
    // warning, while an empty field is filled. A name already there is kept. The line is green
    // without warnings, amber with one, and red when the certificate is expired, even if its
    // document differs too.
    struct Caso {
        const char* nome;
        bool editando;
        std::string cnpj_antes, nome_antes, titular, doc;
        bool vencido;
        std::string cnpj_depois, nome_depois, texto, cor;
    } casos[] = {
        {"novo troca o documento", false, "99999999000199", "", "EMPRESA", "12345678000195", false, "12345678000195",
         "EMPRESA", "✓ EMPRESA  •  12.345.678/0001-95  •  válido até 31/01/2030", "#15803d"},
        {"edicao com outro documento", true, "99999999000199", "Minha", "EMPRESA", "12345678000195", false,
         "99999999000199", "Minha",
         "✓ EMPRESA  •  12.345.678/0001-95  •  válido até 31/01/2030\n⚠ O certificado é do documento "
         "12.345.678/0001-95, diferente do CNPJ desta empresa. Confira se escolheu o certificado certo.",
         "#b45309"},
        {"edicao com campo vazio", true, "", "", "EMPRESA", "12345678000195", false, "12345678000195", "EMPRESA",
         "✓ EMPRESA  •  12.345.678/0001-95  •  válido até 31/01/2030", "#15803d"},
        {"sem documento", false, "123", "", "PESSOA", "", false, "123", "PESSOA",
         "✓ PESSOA  •  válido até 31/01/2030\n⚠ Não achei o CNPJ/CPF dentro do certificado — digite abaixo.",
         "#b45309"},
        {"nome longo", false, "", "", nome60, "12345678909", false, "12345678909", std::string(40, 'N'),
         "✓ " + nome60 + "  •  123.456.789-09  •  válido até 31/01/2030", "#15803d"},
        {"nome acentuado cortado por caractere", false, "", "", std::string(39, 'A') + "ÇÃO", "12345678909", false,
         "12345678909", std::string(39, 'A') + "Ç",
         "✓ " + std::string(39, 'A') + "ÇÃO  •  123.456.789-09  •  válido até 31/01/2030", "#15803d"},
        {"vencido e diferente", true, "99999999000199", "X", "EMPRESA", "12345678000195", true, "99999999000199", "X",
         "✓ EMPRESA  •  12.345.678/0001-95  •  válido até 31/01/2030\n⚠ CERTIFICADO VENCIDO — o governo não aceita. "
         "Renove com a sua certificadora.\n⚠ O certificado é do documento 12.345.678/0001-95, diferente do CNPJ desta "
         "empresa. Confira se escolheu o certificado certo.",
         "#b91c1c"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Being given a record is what puts the dialog into editing. The two fields are then set
        // again so that new dialogs start from the same values.
        DialogEmpresa& d =
            c.editando ? dialogo(Empresa::carregar({{"cnpj", c.cnpj_antes}, {"nome", c.nome_antes}})) : dialogo();
        d.v_cnpj->definir(c.cnpj_antes);
        d.v_nome->definir(c.nome_antes);
        // Called directly with the data that a reading would bring, so no file or clock is
        // involved.
        d._aplicar_cert(c.titular, c.doc, validade, c.vencido);
        EXPECT_EQ(d.v_cnpj->valor(), c.cnpj_depois);
        EXPECT_EQ(d.v_nome->valor(), c.nome_depois);
        EXPECT_EQ(d.v_cinfo->valor(), c.texto);
        EXPECT_EQ(cor(d.w_cinfo), c.cor);
    }
}

// Follows one dialog through the delayed reading: each change restarts the wait, a reading starts
// once typing has paused, and an answer is shown only if the form still matches it. The steps
// build on each other, as each starts from the line the previous one left.
TEST_F(Cadastro, LeituraDoA1UmaVezDepoisDaRajada) {
    DialogEmpresa& d = dialogo();
    d.v_pfx->definir("  " + pki().pfx_empresa.string() + "  ");
    // Eight keystrokes 100 ms apart: nothing is read until 450 ms after the last.
    std::string senha;
    for (char ch : pki().senha) {
        senha += ch;
        d.v_senha->definir(senha);
        relogio.avancar(100);
        EXPECT_EQ(d.v_cinfo->valor(), "") << senha;
    }
    // One timer is left after the eight keystrokes, so each one replaced the timer before it.
    EXPECT_EQ(relogio.pendentes(), 1u);
    // The loop already moved the clock 100 ms past the last key. With 101 less than the delay, the
    // total is one short of it: 100 + 349 = 449 of 450. The next single step completes it.
    relogio.avancar(DialogEmpresa::ATRASO_LEITURA_MS - 101);
    EXPECT_EQ(d.v_cinfo->valor(), "");
    relogio.avancar(1);
    // The file is decoded away from the Tk thread: its line comes at a later
    // turn of the event loop.
    EXPECT_TRUE(d._lendo_a1());
    EXPECT_EQ(d.v_cinfo->valor(), "");
    // An ASSERT, since the checks below make no sense while the reading is still going on.
    ASSERT_TRUE(tk_.processar_ate([&] { return !d._lendo_a1(); }, 500));
    EXPECT_EQ(d.v_cinfo->valor().rfind("✓ EMPRESA TESTE LTDA  •  12.345.678/0001-95  •  válido até ", 0), 0u)
        << d.v_cinfo->valor();
    EXPECT_EQ(d.v_cnpj->valor(), pki().cnpj);
    EXPECT_EQ(d.v_nome->valor(), pki().nome_empresa);
    EXPECT_EQ(relogio.pendentes(), 0u);
    // A pause after each keystroke reads each time (wrong-password lines between).
    d.v_senha->definir("s");
    pausa_de_leitura(d);
    EXPECT_EQ(d.v_cinfo->valor(), "✗ Senha incorreta para este certificado.");
    EXPECT_EQ(cor(d.w_cinfo), "#b91c1c");
    d.v_senha->definir("");
    // No wait for the event loop here: with an empty password the prompt is set straight from the
    // timer, without decoding the file.
    relogio.avancar(DialogEmpresa::ATRASO_LEITURA_MS);
    EXPECT_EQ(d.v_cinfo->valor(), "Digite a senha do certificado — o CNPJ e o nome serão preenchidos sozinhos.");
    // A reading that comes back after the password changed is not shown.
    d.v_senha->definir("errada");
    relogio.avancar(DialogEmpresa::ATRASO_LEITURA_MS);
    // Changes the password after the reading of "errada" has begun. Its answer must be dropped, so
    // the earlier prompt stays and no wrong-password line appears for a text that is no longer in
    // the field.
    d.v_senha->definir(pki().senha + "!");
    ASSERT_TRUE(tk_.processar_ate([&] { return !d._lendo_a1(); }, 500));
    EXPECT_EQ(d.v_cinfo->valor(), "Digite a senha do certificado — o CNPJ e o nome serão preenchidos sozinhos.");
    // Switching to the store kind while a reading is pending: nothing is shown.
    d.v_senha->definir(pki().senha);
    // Changing the kind empties the line, and the timer that the password had started must not
    // fill it again.
    d.v_ctipo->definir(certificado::TIPO_WIN);
    d._tipo_cert();
    relogio.avancar(DialogEmpresa::ATRASO_LEITURA_MS);
    EXPECT_EQ(d.v_cinfo->valor(), "");
    // Closing with a reading pending: it never runs.
    d.v_ctipo->definir(certificado::TIPO_A1);
    d._tipo_cert();
    // The timer has to go with the dialog. If it fired afterwards it would touch widgets that no
    // longer exist, and the error would show up among the background errors checked below.
    d._cancelar();
    relogio.avancar(DialogEmpresa::ATRASO_LEITURA_MS);
    EXPECT_TRUE(teste_janela::erros_de_fundo().empty());
}

TEST_F(Cadastro, LinhaDoCertificadoParaArquivosRuins) {
    const fs::path pasta = amb.raiz() / "pasta.pfx";
    fs::create_directories(pasta);
    struct Caso {
        fs::path pfx;
        std::string senha, texto;
    } casos[] = {
        {pki().nao_pfx, "x", "✗ Senha incorreta para este certificado."},
        {pki().pfx_so_chave, pki().senha, "✗ Este arquivo não contém um certificado."},
        {pasta, "x", "✗ Não consegui abrir o arquivo: "},
        {amb.raiz() / "nao-existe.pfx", "x", ""},
    };
    // Each file goes through the real reading. A path that does not exist shows no line at all, as
    // it may be one still being typed.
    for (const auto& c : casos) {
        DialogEmpresa& d = dialogo();
        preencher_a1(d, c.pfx, c.senha);
        EXPECT_EQ(d.v_cinfo->valor().substr(0, c.texto.size()), c.texto) << c.pfx;
        // The prefix check above passes for an empty expected text whatever the line says, so
        // emptiness is compared separately.
        EXPECT_EQ(d.v_cinfo->valor().empty(), c.texto.empty());
    }
}

TEST_F(Cadastro, ProcurarPoeOCaminhoEOFocoNaSenha) {
    DialogEmpresa& d = dialogo();
    // No file was queued in dialogos, which counts as closing the file box without a choice.
    d._proc();  // cancelled: nothing changes
    EXPECT_EQ(d.v_pfx->valor(), "");
    dialogos.arquivos.push_back(pki().pfx_empresa.string());
    // Opening the second dialog destroys the first, so `d` must not be used from here on.
    DialogEmpresa& e = dialogo();
    focar(e, e.w_cnpj);
    e._proc();
    EXPECT_EQ(e.v_pfx->valor(), pki().pfx_empresa.string());
    // "-lastfor" gives the field that holds the focus within this window, whether or not the
    // window has it at the moment.
    EXPECT_EQ(tk_("focus", "-lastfor", e.top), e.w_senha);
    relogio.avancar(DialogEmpresa::ATRASO_LEITURA_MS);
    EXPECT_EQ(e.v_cinfo->valor(), "Digite a senha do certificado — o CNPJ e o nome serão preenchidos sozinhos.");
}

TEST_F(Cadastro, EscolherCertificadoDaLojaRetomaOGrab) {
    DialogEmpresa& d = dialogo();
    // `escolha` is still empty, so the selection is cancelled and the form must stay as it was.
    d._escolher_cert_win();  // cancelled
    EXPECT_EQ(d.v_cthumb, "");
    EXPECT_EQ(d.v_cdesc->valor(), "");
    using namespace std::chrono;
    escolha = certificado::CertificadoInstalado{"ABCDEF",      "LOJA DO TOKEN LTDA:12345678000195",
                                                "CN=AC Teste", sys_days{year{2031} / 3 / 9},
                                                false,         "12345678000195"};
    // Plays the part of the selection window, which takes the grab and lets it go when it closes.
    // The dialog has to take it back, or the main window could be used behind it.
    tk_("grab", "release", d.top);
    d._escolher_cert_win();
    EXPECT_EQ(tk_("grab", "current"), d.top);
    EXPECT_EQ(d.v_cthumb, "ABCDEF");
    // The description keeps the certificate's whole name and adds the expiry date, while the
    // company's name receives just the part before the colon.
    EXPECT_EQ(d.v_cdesc->valor(), "LOJA DO TOKEN LTDA:12345678000195 — válido até 09/03/2031");
    EXPECT_EQ(d.v_nome->valor(), "LOJA DO TOKEN LTDA");
    EXPECT_EQ(d.v_cnpj->valor(), "12345678000195");
    EXPECT_EQ(cor(d.w_cinfo), "#15803d");
}

// ---- the window: adding, editing, testing, removing -------------------------------------

namespace {

// Asks the scheduler for its tasks rather than reading the crontab file, so the names come back as
// the program itself sees them.
std::vector<std::string> tarefas() { return agendador::tarefas_existentes(); }

// A file without the key counts as an empty list, so an absent list and an empty one compare
// alike.
Json empresas_gravadas(const Json& cfg) { return cfg.contains("empresas") ? cfg["empresas"] : Json::array(); }

}  // namespace

TEST_F(Cadastro, AdicionarPeloDialogoComArquivoA1) {
    // (The dialog's own tour, whose balloon takes the focus, was seen.)
    gravar_config({{"pasta_dados", dados.string()}, {"tutorial_empresa_visto", true}});
    abrir();
    mostrar();  // a dialog over a withdrawn window is not shown either
    // The dialog is driven inside its wait: keystrokes into the password
    // field, the reading after the pause, the schedule, then Return.
    ao_abrir([this](DialogEmpresa& d) {
        EXPECT_EQ(tk_("grab", "current"), d.top);
        d.v_pfx->definir(pki().pfx_empresa.string());
        focar(d, d.w_senha);
        // Inserted one at a time into the entry itself, so the linked variable changes at each
        // character as it does when someone types.
        for (char ch : pki().senha) tk_(d.w_senha, "insert", "end", std::string(1, ch));
        pausa_de_leitura(d);
        EXPECT_EQ(d.v_nome->valor(), pki().nome_empresa);
        d.v_ag_ativo->definir("1");
        d._ag_atualiza();
        tk_("event", "generate", d.w_senha, "<Return>");
    });
    // Returns only after the steps given to ao_abrir() have run and the dialog has closed, so what
    // follows sees the finished registration.
    app->acoes.at("_add_empresa")();
    EXPECT_TRUE(dialogos.caixas.empty()) << ultima_caixa();
    ASSERT_EQ(app->estado.config.empresas.size(), 1u);
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "children", ""), (visual::Lista{pki().cnpj}));
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "selection"), (visual::Lista{pki().cnpj}));
    // The password is held under the bare document for this run, in plain form; the file below has
    // it protected, as "Salvar senha" is ticked from the start.
    EXPECT_EQ(app->estado.senha_mem.at(pki().cnpj), pki().senha);
    const Json e = empresas_gravadas(config_gravada()).at(0);
    EXPECT_EQ(e["cnpj"], pki().cnpj);
    EXPECT_EQ(e["nome"], pki().nome_empresa);
    EXPECT_TRUE(e["senha"].get<std::string>().starts_with("dpapi:"));
    EXPECT_EQ(e["agenda"]["ativo"], true);
    // A task is named after the document and the company, which is how an edit or a removal can
    // find it again.
    EXPECT_EQ(tarefas(), (std::vector<std::string>{"\\Dorvalen\\12345678000195 - EMPRESA TESTE LTDA"}));
    EXPECT_NE(log_pane().find("[Agenda] EMPRESA TESTE LTDA: Agendado: Seg-Sex · 6x/dia"), std::string::npos)
        << log_pane();
}

// A company whose certificate carries a CNPJ with letters: the dialog fills
// it from the certificate, the table shows its mask with the letters, and the
// password held, the saved record and the scheduled task go under it.
TEST_F(Cadastro, AdicionarEmpresaComLetrasPeloCertificado) {
    gravar_config({{"pasta_dados", dados.string()}, {"tutorial_empresa_visto", true}});
    abrir();
    mostrar();
    ao_abrir([this](DialogEmpresa& d) {
        preencher_a1(d, pki().pfx_empresa_letras, pki().senha);
        // The document field was empty, so this value came from the certificate, letters included.
        EXPECT_EQ(d.v_cnpj->valor(), pki().cnpj_letras);
        EXPECT_EQ(d.v_nome->valor(), pki().nome_empresa_letras);
        d.v_ag_ativo->definir("1");
        d._ag_atualiza();
        tk_(d.w_ok, "invoke");
    });
    app->acoes.at("_add_empresa")();
    EXPECT_TRUE(dialogos.caixas.empty()) << ultima_caixa();
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "children", ""), (visual::Lista{"12ABC34501DE35"}));
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "item", "12ABC34501DE35", "-values").at(1), "12.ABC.345/01DE-35");
    EXPECT_EQ(app->estado.senha_mem.at("12ABC34501DE35"), pki().senha);
    EXPECT_EQ(empresas_gravadas(config_gravada()).at(0)["cnpj"], "12ABC34501DE35");
    EXPECT_EQ(tarefas(), (std::vector<std::string>{"\\Dorvalen\\12ABC34501DE35 - EMPRESA LETRAS LTDA"}));
}

TEST_F(Cadastro, AdicionarCnpjRepetidoFicaNoDialogo) {
    gravar_config({{"empresas", {empresa_json("Existente", "12.345.678/0001-95")}}, {"pasta_dados", dados.string()}});
    abrir();
    // The whole file is kept for comparison: a refused registration must not rewrite a single
    // field of it.
    const Json antes = config_gravada();
    ao_abrir([this](DialogEmpresa& d) {
        d.v_nome->definir("Outra");
        d.v_cnpj->definir("12345678000195");
        d.v_pfx->definir(pki().pfx_empresa.string());
        tk_(d.w_ok, "invoke");
        // Still open with what was typed.
        EXPECT_TRUE(d.aberto());
        EXPECT_EQ(d.v_nome->valor(), "Outra");
    });
    app->acoes.at("_add_empresa")();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "• Já existe uma empresa com esse CNPJ.");
    EXPECT_EQ(app->estado.config.empresas.size(), 1u);
    EXPECT_EQ(config_gravada(), antes);
    EXPECT_TRUE(tarefas().empty());
}

// Changing the document changes the key that everything hangs on. The record must keep its place
// and its e-mail settings, the old key's task must go and one for the new key appear, and the
// password held in memory must move along.
TEST_F(Cadastro, EditarMantemEnvioETrocaAsTarefasDoCnpjAntigo) {
    Json a = empresa_json("Loja", "12345678000195");
    a["envio"] = {{"ativo", true}, {"dia", 5}, {"contador", "contador@exemplo.com.br"}};
    a["agenda"] = {{"ativo", true}, {"dias", {0}}, {"inicio", "08:00"}, {"intervalo_h", 0}};
    a["senha"] = "";
    gravar_config({{"empresas", {empresa_json("Primeira", "12345678909"), a}}, {"pasta_dados", dados.string()}});
    abrir();
    // The task of the old key exists before the edit.
    ASSERT_TRUE(agendador::aplicar(app->estado.config.empresas[1]).ok);
    ASSERT_EQ(tarefas().size(), 1u);
    // The password typed in this run (not saved) reaches the dialog.
    app->estado.senha_mem[pki().cnpj] = pki().senha;
    // Opening selected both rows, and editing demands exactly one.
    selecionar({pki().cnpj});
    ao_abrir([this](DialogEmpresa& d) {
        EXPECT_EQ(d.v_senha->valor(), pki().senha);
        EXPECT_EQ(d.v_ag_ini->valor(), "08:00");
        // The record's interval of 0 is shown as once a day.
        EXPECT_EQ(d.v_ag_freq->valor(), "1 vez por dia");
        d.v_cnpj->definir("11.222.333/0001-81");
        d.v_nome->definir("Loja Nova");
        tk_(d.w_ok, "invoke");
    });
    app->acoes.at("_editar_empresa")();
    EXPECT_TRUE(dialogos.caixas.empty()) << ultima_caixa();
    ASSERT_EQ(app->estado.config.empresas.size(), 2u);
    EXPECT_EQ(app->estado.config.empresas[1].cnpj, "11222333000181");  // same position
    const Json e = empresas_gravadas(config_gravada()).at(1);
    EXPECT_EQ(e["nome"], "Loja Nova");
    // The company dialog has no e-mail fields, so its result carries default settings; these
    // values have to be taken over from the record being edited.
    EXPECT_EQ(e["envio"]["contador"], "contador@exemplo.com.br");
    EXPECT_EQ(e["envio"]["dia"], 5);
    // One task, not two: had the old one stayed, it would go on running for a document no longer
    // registered.
    EXPECT_EQ(tarefas(), (std::vector<std::string>{"\\Dorvalen\\11222333000181 - Loja Nova"}));
    // Refreshing the table after the save selects every row again.
    EXPECT_EQ(tk_.lista(app->widgets().tree_emp, "selection").size(), 2u);
    EXPECT_EQ(app->estado.senha_mem.at("11222333000181"), pki().senha);
}

TEST_F(Cadastro, EditarParaOCnpjDeOutraFicaNoDialogoESemMudarNada) {
    gravar_config({{"empresas", {empresa_json("A", "12345678909"), empresa_json("B", "12345678000195")}},
                   {"pasta_dados", dados.string()}});
    abrir();
    selecionar({"12345678909"});
    ao_abrir([this](DialogEmpresa& d) {
        // The masked form of B's document, so the comparison must be made on the bare one.
        d.v_cnpj->definir("12.345.678/0001-95");
        tk_(d.w_ok, "invoke");
    });
    app->acoes.at("_editar_empresa")();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "• Já existe uma empresa com esse CNPJ.");
    EXPECT_EQ(app->estado.config.empresas[0].cnpj, "12345678909");
    // Editing without a change saves and applies the schedule again.
    selecionar({"12345678909"});
    ao_abrir([this](DialogEmpresa& d) { tk_(d.w_ok, "invoke"); });
    // With the file gone, the one read below can only have been written by the second edit, even
    // though nothing in it changed.
    fs::remove(configuracao::ARQ_CONFIG());
    app->acoes.at("_editar_empresa")();
    EXPECT_EQ(empresas_gravadas(config_gravada()).size(), 2u);
    EXPECT_NE(log_pane().find("[Agenda] A: Agendamento desativado."), std::string::npos) << log_pane();
}

// No row is selected by hand: there is one company, and opening the window selects it.
TEST_F(Cadastro, TestarCertificadoComASenhaDaMemoria) {
    gravar_config({{"empresas", {empresa_json("Loja", "12345678000195")}}, {"pasta_dados", dados.string()}});
    abrir();
    // No password known: the test fails with the reason.
    app->acoes.at("_testar_certificado")();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "erro");
    EXPECT_TRUE(dialogos.caixas[0].mensagem.starts_with("Loja:\n\nFalha ao abrir o certificado (senha errada?): "))
        << dialogos.caixas[0].mensagem;
    // The password of this run is looked up by the bare document, so the same test now opens the
    // file.
    app->estado.senha_mem[pki().cnpj] = pki().senha;
    app->acoes.at("_testar_certificado")();
    ASSERT_EQ(dialogos.caixas.size(), 2u);
    EXPECT_EQ(dialogos.caixas[1].tipo, "info");
    EXPECT_TRUE(dialogos.caixas[1].mensagem.starts_with("Loja:\n\nCertificado OK.\nTitular: EMPRESA TESTE LTDA"))
        << dialogos.caixas[1].mensagem;
    EXPECT_EQ(dialogos.caixas[1].titulo, std::string(aplicacao::APP_NOME));
}

TEST_F(Cadastro, RemoverSemEComOsDados) {
    gravar_config({{"empresas", {empresa_json("Loja", "12345678000195"), empresa_json("Pessoa", "12345678909")}},
                   {"pasta_dados", dados.string()}});
    abrir();
    // Both companies get a real task, so that removing one can be seen to leave the other's alone.
    for (auto& e : app->estado.config.empresas) {
        e.agenda = configuracao::Agenda::carregar({{"ativo", true}, {"dias", {1}}, {"inicio", "09:00"}});
        ASSERT_TRUE(agendador::aplicar(e).ok);
    }
    ASSERT_EQ(tarefas().size(), 2u);
    nfse_core::MetaDocumento m;
    m.tipo = "NFSe";
    // Fifty characters: the prefix of three and 47 digits.
    m.chave = "NFS" + std::string(47, '1');
    m.numero = "1";
    m.cnpj_tomador = pki().cnpj;
    m.papel = nfse_core::Papel::recebida;
    // Stored under the company's document, so the removal finds one note to offer for deletion.
    app->arm->inserir_nota(1, m, "<NFSe/>", pki().cnpj);
    // The filter is put on the company about to go, to see it return to "Todas" at the end.
    app->var_f_empresa->definir("Loja");

    // "Não" to the first question: nothing changes.
    selecionar({pki().cnpj});
    // Answers are handed out in the order the questions are asked; this one declines the first.
    dialogos.respostas = {false};
    app->acoes.at("_remover_empresa")();
    EXPECT_EQ(app->estado.config.empresas.size(), 2u);

    // Removal with the data while an operation runs: refused after both questions.
    selecionar({pki().cnpj});
    dialogos.respostas = {true, true};
    dialogos.caixas.clear();
    // Shared between the test and the operation's thread, hence atomic. The operation turns in
    // place until it is set, so it is certain to be running when the removal is asked for.
    std::atomic<bool> soltar{false};
    ASSERT_TRUE(app->operacao.iniciar("Baixando…", [&](std::stop_token, const auto&) {
        while (!soltar) std::this_thread::yield();
    }));
    app->acoes.at("_remover_empresa")();
    // Released before encerrar(), which would otherwise wait out its limit for an operation that
    // cannot end.
    soltar = true;
    app->operacao.encerrar(std::chrono::seconds(5));
    // Two questions and then the refusal. The list was cleared above, so the positions used below
    // are fixed.
    ASSERT_EQ(dialogos.caixas.size(), 3u);
    EXPECT_TRUE(dialogos.caixas[1].mensagem.starts_with("Apagar também as 1 nota(s) baixadas de 'Loja', os arquivos"));
    EXPECT_EQ(dialogos.caixas[2].mensagem, "Aguarde a operação atual terminar.");
    EXPECT_EQ(app->estado.config.empresas.size(), 2u);

    // Now with the data.
    selecionar({pki().cnpj});
    dialogos.respostas = {true, true};
    app->acoes.at("_remover_empresa")();
    ASSERT_EQ(app->estado.config.empresas.size(), 1u);
    EXPECT_EQ(app->arm->contar_notas_empresa(pki().cnpj), 0);
    const std::string log = log_pane();
    const auto dados_apagados = log.find("Dados de 'Loja' apagados: 1 nota(s), 1 arquivo(s).");
    const auto agenda_removida = log.find("Agendamento de 'Loja' removido (se existia).");
    // Both positions must be real before they are compared: a text not found gives the largest
    // value, which could make the order look right or wrong by accident.
    ASSERT_NE(dados_apagados, std::string::npos) << log;
    ASSERT_NE(agenda_removida, std::string::npos) << log;
    EXPECT_LT(dados_apagados, agenda_removida);
    EXPECT_EQ(tarefas(), (std::vector<std::string>{"\\Dorvalen\\12345678909 - Pessoa"}));
    EXPECT_EQ(empresas_gravadas(config_gravada()).size(), 1u);
    EXPECT_EQ(app->var_f_empresa->valor(), "Todas");
    EXPECT_FALSE(app->estado.senha_mem.contains(pki().cnpj));

    // The last company, without data: only the first question; the empty list is saved.
    selecionar({"12345678909"});
    dialogos.caixas.clear();
    dialogos.respostas = {true};
    app->acoes.at("_remover_empresa")();
    // Without notes there is nothing to ask about, so a single answer is queued and a single box
    // appears.
    EXPECT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_TRUE(app->estado.config.empresas.empty());
    EXPECT_TRUE(empresas_gravadas(config_gravada()).empty());
    EXPECT_TRUE(tarefas().empty());
    EXPECT_TRUE(tk_.lista(app->widgets().tree_emp, "children", "").empty());
}

// ---- tips and tour -------------------------------------------------------------------------

TEST_F(Cadastro, DicasDeOitoCamposPeloObjetoDaJanela) {
    // The tips ask for this through the lambda each time, so changing it later takes effect on a
    // dialog that is already open.
    bool ligadas = true;
    visual::Dicas dicas(
        tk_, ".", [&] { return ligadas; }, &relogio);
    janela::DonoDialogoEmpresa dono;
    dono.dialogos = &dialogos;
    dono.relogio = &relogio;
    dono.dicas = &dicas;
    dlg = std::make_unique<DialogEmpresa>(tk_, dono);
    DialogEmpresa& d = *dlg;
    // A tip hangs on the <Enter> binding, so its presence tells which widgets have one without
    // showing them in turn.
    for (const std::string* w :
         {&d.w_nome, &d.w_cnpj, &d.w_amb, &d.w_proc, &d.w_senha, &d.w_escolher, &d.w_uf, &d.w_ok})
        EXPECT_FALSE(tk_("bind", *w, "<Enter>").empty()) << *w;
    for (const std::string* w : {&d.w_tipo, &d.w_cinfo, &d.w_docs, &d.w_agenda})
        EXPECT_TRUE(tk_("bind", *w, "<Enter>").empty()) << *w;
    tk_("event", "generate", d.w_uf, "<Enter>");
    // The tip appears after a delay on the test clock; without this step there would be no window
    // to look into.
    relogio.avancar(visual::Dicas::ATRASO_MS);
    ASSERT_TRUE(dicas._tip);
    // Looks for the first non-empty text in a widget and then in its children, as the tip's inner
    // layout is not fixed here. A widget without a "-text" option makes Tk raise an error, which
    // just means to go on downwards. It calls itself, hence the std::function.
    std::function<std::string(const std::string&)> texto = [&](const std::string& w) -> std::string {
        try {
            return tk_(w, "cget", "-text");
        } catch (const visual::ErroTk&) {
        }
        for (const auto& f : tk_.lista("winfo", "children", w))
            if (auto t = texto(f); !t.empty()) return t;
        return "";
    };
    EXPECT_EQ(texto(*dicas._tip), "Estado da empresa — necessário para baixar NF-e e CT-e.");
    // Closed first, so that the last check cannot be met by the tip already showing.
    dicas._fechar();
    ligadas = false;  // the window's switch governs these tips too
    tk_("event", "generate", d.w_nome, "<Enter>");
    relogio.avancar(visual::Dicas::ATRASO_MS);
    EXPECT_FALSE(dicas._tip);
}

TEST_F(Cadastro, TourDoDialogoComSeusAlvos) {
    std::vector<bool> fins;
    janela::DonoDialogoEmpresa dono;
    dono.dialogos = &dialogos;
    dono.relogio = &relogio;
    dono.quer_tutorial_empresa = [] { return true; };
    // Keeps one entry per report, so both the flag and the number of reports are checked.
    dono.fim_tutorial_empresa = [&](bool pulou) { fins.push_back(pulou); };
    dlg = std::make_unique<DialogEmpresa>(tk_, dono);
    DialogEmpresa& d = *dlg;
    // One millisecond short of the delay, so the tour is seen to start exactly when it is due.
    relogio.avancar(DialogEmpresa::ATRASO_TUTORIAL_MS - 1);
    // The dialog holds the tour weakly: lock() gives null both before it starts and after it has
    // gone.
    EXPECT_EQ(d.tour.lock(), nullptr);
    relogio.avancar(1);
    auto t = d.tour.lock();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->titulo_geral, "Cadastro da empresa");
    EXPECT_EQ(t->i, 0);
    std::vector<std::string> titulos;
    for (const auto& p : t->passos) titulos.push_back(p.titulo);
    EXPECT_EQ(titulos,
              (std::vector<std::string>{"1. Tipo de certificado", "2. Escolha o certificado", "3. Senha do certificado",
                                        "4. Conferência automática", "5. CNPJ ou CPF", "6. Nome da empresa",
                                        "7. Ambiente: deixe em PRODUÇÃO", "8. Estado (UF)", "9. O que baixar",
                                        "10. Busca automática (opcional)", "11. Salvar"}));
    using Alvo = std::optional<std::string>;
    // Asks each step for its target again at every call. A step may have no target, which is kept
    // as an empty value in the list.
    auto alvos = [&] {
        std::vector<Alvo> r;
        for (const auto& p : t->passos) r.push_back(p.alvo ? p.alvo() : std::nullopt);
        return r;
    };
    // Step 4 points at the document field while the certificate's line is still empty, which is
    // why that field appears twice in a row.
    EXPECT_EQ(alvos(), (std::vector<Alvo>{d.w_tipo, d.w_proc, d.w_senha, d.w_cnpj, d.w_cnpj, d.w_nome, d.w_amb, d.w_uf,
                                          d.w_docs, d.w_agenda, d.w_ok}));
    // The targets follow the dialog's state at each placement.
    d.v_ctipo->definir(certificado::TIPO_WIN);
    d.v_cinfo->definir("✓ algo");
    const auto depois = alvos();
    // With the store kind, step 2 moves to the button that picks an installed certificate and step
    // 3 has no target, as there is no password to type. Step 4 now has a line to point at.
    EXPECT_EQ(depois[1], Alvo(d.w_escolher));
    EXPECT_EQ(depois[2], std::nullopt);
    EXPECT_EQ(depois[3], Alvo(d.w_cinfo));
    // Ending it as skipped reports true, once.
    t->_encerrar(true);
    EXPECT_EQ(fins, (std::vector<bool>{true}));
}

// Case 0 gives no callbacks at all, case 1 answers no and case 2 answers yes. The tour may start
// in the last one alone, and a dialog without callbacks must cope with their absence.
TEST_F(Cadastro, SemTourQuandoODonoNaoQuerOuFechaAntes) {
    for (int caso = 0; caso < 3; ++caso) {
        SCOPED_TRACE(caso);
        int fins = 0;
        janela::DonoDialogoEmpresa dono;
        dono.dialogos = &dialogos;
        dono.relogio = &relogio;
        if (caso == 1) dono.quer_tutorial_empresa = [] { return false; };
        if (caso == 2) {
            dono.quer_tutorial_empresa = [] { return true; };
            dono.fim_tutorial_empresa = [&](bool) { ++fins; };
        }
        dlg = std::make_unique<DialogEmpresa>(tk_, dono);
        relogio.avancar(DialogEmpresa::ATRASO_TUTORIAL_MS);
        EXPECT_EQ(dlg->tour.lock() != nullptr, caso == 2);
        // Closing the dialog with the tour showing ends it without a report.
        dlg->_cancelar();
        tk_.atualizar();
        EXPECT_EQ(dlg->tour.lock(), nullptr);
        EXPECT_EQ(fins, 0);
    }
}

TEST_F(Cadastro, TourDoDialogoMarcaVistoPelaJanela) {
    // The window's own tour is marked as seen so that it stays away, while the company dialog's
    // has no mark yet and is therefore offered.
    gravar_config({{"tutorial_visto", true}, {"pasta_dados", dados.string()}});
    abrir();
    ao_abrir([this](DialogEmpresa& d) {
        relogio.avancar(DialogEmpresa::ATRASO_TUTORIAL_MS);
        auto t = d.tour.lock();
        ASSERT_NE(t, nullptr);
        // Ended without skipping; the mark must then be both in memory and in the file.
        t->_encerrar(false);
    });
    app->acoes.at("_add_empresa")();
    EXPECT_TRUE(app->estado.config.tutorial_empresa_visto);
    EXPECT_EQ(config_gravada()["tutorial_empresa_visto"], true);
}
