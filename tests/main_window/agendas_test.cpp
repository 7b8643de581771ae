// The companies' scheduled tasks from the main window, against the real
// scheduler tool with its tasks in the test's folder, a fake crontab and a
// wrapper that refuses the tasks of chosen companies.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/arquivo_config.hpp"
#include "config/versao.hpp"
#include "janela_teste.hpp"
#include "main_window/agendas.hpp"
#include "platform/processo.hpp"
#include "scheduling/comando.hpp"
#include "scheduling/comando_costura.hpp"
#include "scheduling/tarefas.hpp"

namespace fs = std::filesystem;
using configuracao::Json;
using teste_janela::JanelaTeste;

namespace {

using teste::gravar_script;

// Boxes are compared with this literal and not with the program's constant, so a change of title
// in the code shows up here as a failure.
const char* const APP_TITULO = "Dorvalen — Notas Fiscais (NFS-e / NF-e / CT-e)";
// Compared whole with the box's text, line breaks included, so a changed word in the program's
// question fails the tests that count the questions.
const char* const PERGUNTA_ANTIGA =
    "Existe a tarefa antiga 'DADo-Zovurure-Zuva' que baixa TODAS as empresas juntas (criada pelo "
    "agendar_windows.bat).\n\nRemover para não duplicar as buscas?";

// Days count from Monday as 0. The defaults mean Monday to Friday at 08, 10, 12, 14, 16 and 18 h,
// six runs a day, which the log shows as "Seg-Sex · 6x/dia (08:00…18:00)". An empty end with an
// interval of 0 gives a single run at the start time.
Json ativa(std::vector<int> dias = {0, 1, 2, 3, 4}, const char* ini = "08:00", const char* fim = "18:00", int n = 2) {
    return {{"ativo", true}, {"dias", dias}, {"inicio", ini}, {"fim", fim}, {"intervalo_h", n}};
}

// The schedule may also be a JSON null, which stands for a company that never had one.
Json empresa(const std::string& nome, const std::string& cnpj, Json agenda) {
    return {{"nome", nome}, {"cnpj", cnpj}, {"agenda", std::move(agenda)}};
}

// Fixture that opens the window with the scheduler, the crontab and the program folder all
// redirected into the test's own folder. Tests call the window's methods directly and then look at
// the log pane, the recorded boxes, the tool's task list and the fake crontab.
class Agendas : public JanelaTeste {
protected:
    // All the redirection is in place before a test opens the window, because the start-up repair
    // may already create tasks.
    void SetUp() override {
        JanelaTeste::SetUp();
        if (IsSkipped()) return;
        plat.programa = amb.raiz() / "prog";
        exe = plat.programa / "dorvalen";
        gravar_script(exe, "exit 0\n");
        // Task commands name this executable, so the expected crontab lines can be built from the
        // same path.
        agendador::_definir_executavel_para_teste(exe);
        crontab = amb.raiz() / "crontab-do-usuario";
        // With -l it prints the stored file and succeeds even when there is none yet, as for a
        // user without a crontab. Any other call takes its first argument as a file and copies it
        // over the stored one.
        gravar_script(amb.raiz() / "crontab-falso", "f='" + crontab.string() +
                                                        "'\nif [ \"$1\" = \"-l\" ]; then cat \"$f\" 2>/dev/null; exit 0; fi\n"
                                                        "cp \"$1\" \"$f\"\n");
        ::setenv("DORVALEN_CRONTAB", (amb.raiz() / "crontab-falso").c_str(), 1);
        // The real tool, except that /Create of a company listed in the
        // refusal file fails as the Windows scheduler does.
        recusar = amb.raiz() / "recusar";
        // Empty means that no company is refused. The wrapper reads the file again at each call,
        // so a test can change the refusals while the window is open.
        teste::gravar_arquivo(recusar, "");
        // The refusal looks for "--empresa" and the digits anywhere in the arguments, and only for
        // /Create. Deleting and listing go to the real tool even for a refused company. The list
        // is split at blanks, so it can hold several companies.
        gravar_script(amb.raiz() / "schtasks",
                      "if [ \"$1\" = \"/Create\" ]; then\n"
                      "  for d in $(cat '" + recusar.string() + "'); do\n"
                      "    case \"$*\" in *\"--empresa $d\"*) echo 'ERRO: Acesso negado.' >&2; exit 1;; esac\n"
                      "  done\n"
                      "fi\n"
                      "exec '" DORVALEN_FERRAMENTA "' \"$@\"\n");
        ::setenv("DORVALEN_SCHTASKS", (amb.raiz() / "schtasks").c_str(), 1);
    }
    // The window goes first, while the redirection still holds; only then are the executable and
    // the variables put back.
    void TearDown() override {
        JanelaTeste::TearDown();
        agendador::_definir_executavel_para_teste(std::nullopt);
        ::unsetenv("DORVALEN_SCHTASKS");
        ::setenv("DORVALEN_CRONTAB", "/dev/null", 1);  // the suite's own: never the real crontab
    }
    // With the default version the stored one equals the program's and the start-up repair is not
    // armed, so the log holds just what the test causes. The repair's tests pass another version.
    void abrir_com(const Json& empresas, const std::string& versao = atualizador::VERSAO) {
        gravar_config({{"empresas", empresas}, {"tutorial_visto", true}, {"agendas_versao", versao}});
        abrir();
    }
    // The log pane's lines, without the line end of the last one.
    std::string log() {
        // Tk keeps a newline of its own at the end of a text widget, which "end-1c" leaves out;
        // the one dropped below ends the last log line.
        std::string t = tk_(app->widgets().txt_log, "get", "1.0", "end-1c");
        if (!t.empty() && t.back() == '\n') t.pop_back();
        return t;
    }
    // Calls the tool directly, past the wrapper. A failed ASSERT in here leaves only this helper,
    // and the calling test goes on.
    void criar_tarefa_antiga() {
        ASSERT_EQ(plataforma::executar({DORVALEN_FERRAMENTA, "/Create", "/TN", "DADo-Zovurure-Zuva", "/TR", "x.bat", "/SC",
                                        "WEEKLY", "/D", "MON", "/ST", "08:00"},
                                       std::chrono::seconds(30))
                      .codigo,
                  0);
    }
    // Leaves out the other boxes, such as the totals shown after re-creating every task, so that
    // questions can be counted alone.
    std::vector<std::string> perguntas() {
        std::vector<std::string> r;
        for (const auto& c : dialogos.caixas)
            if (c.tipo == "sim_nao") r.push_back(c.mensagem);
        return r;
    }
    // A reference into the live configuration: a schedule edited in place is what the next call
    // with the same index applies.
    const configuracao::Empresa& emp(std::size_t i) { return app->estado.config.empresas.at(i); }

    fs::path exe, crontab, recusar;
};

}  // namespace

TEST_F(Agendas, AplicarCriaSubstituiERemoveATarefa) {
    abrir_com(Json::array({empresa("Padaria", "12.345.678/0001-95", ativa())}));
    // The CNPJ is configured with punctuation, but the task, the crontab line and the command file
    // all carry its 14 digits. Days 0 to 4 become 1 to 5 in cron, where Sunday is 0.
    ASSERT_TRUE(app->_aplicar_agenda(emp(0)));
    EXPECT_EQ(log(), "[Agenda] Padaria: Agendado: Seg-Sex · 6x/dia (08:00…18:00)");
    EXPECT_EQ(agendador::tarefas_existentes(), (std::vector<std::string>{"\\Dorvalen\\12345678000195 - Padaria"}));
    EXPECT_NE(teste::ler_arquivo(crontab).find("0 8,10,12,14,16,18 * * 1,2,3,4,5 '" + exe.string() +
                                               "' '--auto' '--empresa' '12345678000195'"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(plat.programa / "agendamentos" / "12345678000195_Padaria.bat"));
    EXPECT_TRUE(dialogos.caixas.empty());

    // Switched off: the task goes, no box and no question (also with the legacy task present).
    criar_tarefa_antiga();
    app->estado.config.empresas[0].agenda.ativo = false;
    ASSERT_TRUE(app->_aplicar_agenda(emp(0)));
    EXPECT_EQ(log(), "[Agenda] Padaria: Agendado: Seg-Sex · 6x/dia (08:00…18:00)\n"
                     "[Agenda] Padaria: Agendamento desativado.");
    // The legacy task still exists at this point, so the list being empty also shows that it is
    // not counted among the companies' tasks.
    EXPECT_TRUE(agendador::tarefas_existentes().empty());
    EXPECT_EQ(teste::ler_arquivo(crontab).find("12345678000195"), std::string::npos);
    EXPECT_TRUE(dialogos.caixas.empty());
}

TEST_F(Agendas, RecusaDoAgendadorAvisaSoQuandoPedido) {
    teste::gravar_arquivo(recusar, "12345678000195\n");
    abrir_com(Json::array({empresa("Padaria", "12345678000195", ativa())}));
    const std::string motivo = "O Windows recusou criar a tarefa:\nERRO: Acesso negado.";
    EXPECT_FALSE(app->_aplicar_agenda(emp(0)));
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "aviso");
    EXPECT_EQ(dialogos.caixas[0].titulo, APP_TITULO);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Agendamento de 'Padaria':\n" + motivo);
    // The second argument set to false silences the box only: the result is still false and the
    // reason is logged again, hence one box but two log lines.
    EXPECT_FALSE(app->_aplicar_agenda(emp(0), false));
    EXPECT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(log(), "[Agenda] Padaria: " + motivo + "\n[Agenda] Padaria: " + motivo);
    EXPECT_TRUE(agendador::tarefas_existentes().empty());  // the old task went first

    // An invalid schedule is refused with the scheduler's own lines.
    app->estado.config.empresas[0].agenda.dias.clear();
    // The company is still in the refusal file, yet the message is about the days and not about
    // denied access: the schedule is checked before the tool's answer counts.
    EXPECT_FALSE(app->_aplicar_agenda(emp(0)));
    EXPECT_EQ(dialogos.caixas.back().mensagem,
              "Agendamento de 'Padaria':\n• Agendamento: marque pelo menos um dia da semana.");
}

TEST_F(Agendas, NomeHostilSoChegaComoArgumentoSemControles) {
    const fs::path marca = amb.raiz() / "invadido";
    // Line breaks try to start a line of their own in the command file, and both forms of command
    // substitution would create the marker file if a shell ever expanded the name.
    const std::string nome = "Loja\r\nREM x\t$(touch " + marca.string() + ") `touch " + marca.string() + "`; \"a\"";
    abrir_com(Json::array({empresa(nome, "12345678000195", ativa({0}, "07:30", "", 0))}));
    ASSERT_TRUE(app->_aplicar_agenda(emp(0)));
    EXPECT_FALSE(fs::exists(marca));
    const auto tarefas = agendador::tarefas_existentes();
    ASSERT_EQ(tarefas.size(), 1u);
    // Bytes of accented UTF-8 text are negative where char is signed, so without the cast they
    // would fail the comparison.
    for (char c : tarefas[0]) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << tarefas[0];
    // The command the task runs carries only the digits.
    const std::string cron = teste::ler_arquivo(crontab);
    EXPECT_NE(cron.find("'" + exe.string() + "' '--auto' '--empresa' '12345678000195' >/dev/null"), std::string::npos);
    std::istringstream linhas(cron);
    // The name may stand in a crontab comment, which runs nothing; a line that does not start with
    // # must hold no part of its commands.
    for (std::string l; std::getline(linhas, l);)
        EXPECT_TRUE(l.starts_with("#") || l.find("touch") == std::string::npos) << l;
    // The command file beside the program: no line of its own for the name.
    for (const auto& f : fs::directory_iterator(plat.programa / "agendamentos")) {
        const std::string bat = teste::ler_arquivo(f.path());
        EXPECT_EQ(bat.find("\nREM x"), std::string::npos) << bat;
        EXPECT_EQ(bat.find("\r\r"), std::string::npos) << bat;
    }
}

TEST_F(Agendas, TarefaAntigaPerguntadaUmaVezPorAplicacaoEPorLote) {
    criar_tarefa_antiga();
    abrir_com(Json::array({empresa("A", "11111111000111", ativa()), empresa("B", "22222222000122", ativa()),
               empresa("C", "33333333000133", ativa()), empresa("Parada", "44444444000144", {{"ativo", false}})}));
    // One application asks once; "Não" keeps the task and the next one asks again.
    ASSERT_TRUE(app->_aplicar_agenda(emp(0)));
    ASSERT_TRUE(app->_aplicar_agenda(emp(3)));  // inactive: never asked
    ASSERT_TRUE(app->_aplicar_agenda(emp(0), false));  // asked in silent runs too
    // Two questions from three calls: one for each application of the active company and none for
    // the inactive one. No answer was queued, and the task stays as after "Não".
    EXPECT_EQ(perguntas(), (std::vector<std::string>{PERGUNTA_ANTIGA, PERGUNTA_ANTIGA}));
    EXPECT_EQ(dialogos.caixas[0].titulo, APP_TITULO);
    EXPECT_TRUE(agendador::existe_tarefa_antiga());

    // A re-creation of every company asks once, not once per company.
    dialogos.caixas.clear();
    app->agendas->_reaplicar_agendas();
    EXPECT_EQ(perguntas(), (std::vector<std::string>{PERGUNTA_ANTIGA}));
    EXPECT_TRUE(agendador::existe_tarefa_antiga());

    // "Sim" removes it; nothing more is asked.
    dialogos.caixas.clear();
    // One queued answer is enough, since the whole batch asks a single time.
    dialogos.respostas = {true};
    app->agendas->_reaplicar_agendas();
    EXPECT_EQ(perguntas().size(), 1u);
    EXPECT_FALSE(agendador::existe_tarefa_antiga());
    // The removal is logged between A and B: the question comes after the first active company's
    // task is made, not before the batch or at its end.
    EXPECT_NE(log().find("[Agenda] A: Agendado: Seg-Sex · 6x/dia (08:00…18:00)\n[Agenda] Tarefa antiga removida.\n"
                         "[Agenda] B: "),
              std::string::npos);
    ASSERT_TRUE(app->_aplicar_agenda(emp(1)));
    EXPECT_EQ(perguntas().size(), 1u);
}

TEST_F(Agendas, RecriarTodasContaEMostraOsTotais) {
    struct Caso {
        Json empresas;
        std::string recusar;
        std::string caixa;
    };
    const std::vector<Caso> casos = {
        {Json::array(), "", "Agendamentos recriados: 0 ok, 0 com erro.\nDetalhes no Log."},
        {Json::array({empresa("A", "11111111000111", ativa()), empresa("B", "22222222000122", {{"ativo", false}}),
                      empresa("C", "33333333000133", ativa())}),
         "33333333000133", "Agendamentos recriados: 2 ok, 1 com erro.\nDetalhes no Log."},
    };
    for (const Caso& c : casos) {
        desmontar();
        dialogos.caixas.clear();
        teste::gravar_arquivo(recusar, c.recusar);
        abrir_com(c.empresas);
        // Read after the window has opened, so that anything start-up writes is not taken for a
        // save by the re-creation.
        const std::string antes = teste::ler_arquivo(configuracao::ARQ_CONFIG());
        app->agendas->_reaplicar_agendas();
        ASSERT_EQ(dialogos.caixas.size(), 1u);
        EXPECT_EQ(dialogos.caixas[0].tipo, "info");
        EXPECT_EQ(dialogos.caixas[0].titulo, APP_TITULO);
        EXPECT_EQ(dialogos.caixas[0].mensagem, c.caixa);
        EXPECT_EQ(teste::ler_arquivo(configuracao::ARQ_CONFIG()), antes);  // nothing saved
    }
    EXPECT_EQ(log(),
              "[Agenda] A: Agendado: Seg-Sex · 6x/dia (08:00…18:00)\n"
              "[Agenda] B: Agendamento desativado.\n"
              "[Agenda] C: O Windows recusou criar a tarefa:\nERRO: Acesso negado.");
}

TEST_F(Agendas, RelatorioDeAgendasETarefas) {
    abrir_com(Json::array({empresa("Zeta", "99999999000199", ativa({0, 2, 4}, "07:30", "", 0)), empresa("Alfa", "11111111000111", ativa()),
               empresa("Sem agenda", "22222222000122", Json()), empresa("Parada", "33333333000133", {{"ativo", false}})}));
    ASSERT_TRUE(app->_aplicar_agenda(emp(0)));
    ASSERT_TRUE(app->_aplicar_agenda(emp(1)));
    dialogos.caixas.clear();
    // Companies come in the order of the configuration, Zeta first, while the tasks come sorted by
    // name, 111… before 999…. A null schedule and an inactive one both show a dash.
    app->agendas->_ver_agendas();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "info");
    EXPECT_EQ(dialogos.caixas[0].mensagem,
              "Agenda cadastrada por empresa:\n"
              "• Zeta: Seg,Qua,Sex · 07:30\n"
              "• Alfa: Seg-Sex · 6x/dia (08:00…18:00)\n"
              "• Sem agenda: —\n"
              "• Parada: —\n\n"
              "Tarefas no Agendador do Windows (2):\n"
              "\\Dorvalen\\11111111000111 - Alfa\n"
              "\\Dorvalen\\99999999000199 - Zeta");

    // A scheduler that cannot be asked shows none.
    gravar_script(amb.raiz() / "schtasks", "echo 'ERRO: serviço parado' >&2\nexit 1\n");
    dialogos.caixas.clear();
    app->agendas->_ver_agendas();
    EXPECT_NE(dialogos.caixas.at(0).mensagem.find("\n\nTarefas no Agendador do Windows (0):\n(nenhuma)"), std::string::npos);
}

TEST_F(Agendas, ReparoNaPartidaGuardaAVersaoSoSemErros) {
    const Json empresas = Json::array({empresa("A", "11111111000111", ativa()), empresa("B", "22222222000122", ativa()),
                           empresa("C", "33333333000133", ativa()), empresa("Parada", "44444444000144", {{"ativo", false}})});
    // The inactive company's leftover task is not touched by the repair.
    ASSERT_EQ(plataforma::executar({DORVALEN_FERRAMENTA, "/Create", "/TN", "Dorvalen\\44444444000144 - Parada", "/TR", "x",
                                    "/SC", "WEEKLY", "/D", "MON", "/ST", "08:00"},
                                   std::chrono::seconds(30))
                  .codigo,
              0);
    teste::gravar_arquivo(recusar, "22222222000122");
    abrir_com(empresas, "1.0.3");
    EXPECT_EQ(app->temporizadores_armados().front(), "_reparar_agendas");
    // The repair is due 2500 ms after start-up: nothing may be logged at 2499, and the next
    // millisecond runs it.
    relogio.avancar(2499);
    EXPECT_EQ(log(), "");
    relogio.avancar(1);
    const std::string v = atualizador::VERSAO;
    // B's refusal does not stop C. The inactive company is left out of the totals, 2 ok and 1
    // error for three active ones, unlike in the re-creation of all tasks, which counts it.
    EXPECT_EQ(log(), "[Agenda] A: Agendado: Seg-Sex · 6x/dia (08:00…18:00)\n"
                     "[Agenda] B: O Windows recusou criar a tarefa:\nERRO: Acesso negado.\n"
                     "[Agenda] C: Agendado: Seg-Sex · 6x/dia (08:00…18:00)\n"
                     "[Agenda] Tarefas do Windows conferidas/recriadas para a v" + v + ": 2 ok, 1 com erro (veja acima).");
    EXPECT_TRUE(dialogos.caixas.empty());
    // One error keeps the old version both on disk and in memory, and that is what makes the next
    // start repair again.
    EXPECT_EQ(config_gravada()["agendas_versao"], "1.0.3");
    EXPECT_EQ(app->estado.config.agendas_versao, "1.0.3");

    // The next start tries again; all good, the version is stored.
    desmontar();
    teste::gravar_arquivo(recusar, "");
    // Opened without writing a configuration, so this start reads the file that the first one
    // left, still at 1.0.3.
    abrir();
    relogio.avancar(2500);
    EXPECT_EQ(log().substr(log().rfind('\n') + 1),
              "[Agenda] Tarefas do Windows conferidas/recriadas para a v" + v + ": 3 ok.");
    EXPECT_EQ(config_gravada()["agendas_versao"], v);
    // The fourth task is the inactive company's leftover, made by the test itself and still there
    // after both repairs.
    EXPECT_EQ(agendador::tarefas_existentes(),
              (std::vector<std::string>{"\\Dorvalen\\11111111000111 - A", "\\Dorvalen\\22222222000122 - B",
                                        "\\Dorvalen\\33333333000133 - C", "\\Dorvalen\\44444444000144 - Parada"}));

    // Same version: not armed at all.
    desmontar();
    abrir();
    EXPECT_EQ(std::count(app->temporizadores_armados().begin(), app->temporizadores_armados().end(), "_reparar_agendas"), 0);
}

TEST_F(Agendas, ReparoSemEmpresaAtivaSoGuardaAVersao) {
    // An empty stored version also differs from the program's, so the repair is armed; with no
    // active company it logs nothing and has no error to hold the version back.
    abrir_com(Json::array({empresa("Parada", "44444444000144", {{"ativo", false}})}), "");
    relogio.avancar(3000);
    EXPECT_EQ(log(), "");
    EXPECT_EQ(config_gravada()["agendas_versao"], atualizador::VERSAO);
}
