// The real scheduler tool (dorvalen-schtasks) with a fake crontab command.
#include "apoio/apoio_testes.hpp"
#include "platform/agendador_tarefas.hpp"
#include "platform/processo.hpp"
#include "scheduling/comando.hpp"
#include "scheduling/comando_costura.hpp"
#include "scheduling/tarefas.hpp"
#include "scheduling/tarefas_interno.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using configuracao::Empresa;
using nlohmann::ordered_json;
using Args = std::vector<std::string>;
namespace at = plataforma::agendador_tarefas;

namespace {

// Runs agendador against the real tool program, with only crontab replaced. Both are chosen
// through environment variables, and the paths lie under the temporary root, so a test's tasks and
// crontab go away with it.
class Ferramenta : public ::testing::Test {
protected:
    void SetUp() override {
        exe = amb.raiz() / "prog" / "dorvalen";
        teste::gravar_script(exe, "exit 0\n");
        agendador::_definir_executavel_para_teste(exe);
        ::setenv("DORVALEN_SCHTASKS", DORVALEN_FERRAMENTA, 1);
        crontab = amb.raiz() / "crontab-do-usuario";
        comando_crontab = amb.raiz() / "crontab-falso";
        // Mimics the two crontab calls the tool makes. With -l it prints the saved file, or fails
        // with the "no crontab for" message while there is none; with a path it copies that file
        // over the saved one. The crontab file therefore exists only after a test or the tool has
        // written it.
        teste::gravar_script(comando_crontab,
                             "f='" + crontab.string() + "'\n"
                             "if [ \"$1\" = \"-l\" ]; then\n"
                             "  if [ -f \"$f\" ]; then cat \"$f\"; exit 0; fi\n"
                             "  echo \"no crontab for teste\" >&2; exit 1\n"
                             "fi\n"
                             "cp \"$1\" \"$f\"\n");
        ::setenv("DORVALEN_CRONTAB", comando_crontab.c_str(), 1);
    }
    // The override lives outside the fixture and would otherwise leak into the next test.
    void TearDown() override { agendador::_definir_executavel_para_teste(std::nullopt); }

    // Builds the expected cron line. horario holds the minute and hour fields, dias the weekday
    // field. Each argument is quoted on its own and output is discarded, so the comparison is byte
    // for byte.
    std::string linha_cron(const std::string& horario, const std::string& dias, const std::string& digitos) const {
        return horario + " * * " + dias + " '" + exe.string() + "' '--auto' '--empresa' '" + digitos + "' >/dev/null 2>&1\n";
    }

    teste::AmbienteTemporario amb;
    fs::path exe, crontab, comando_crontab;
};

// The days are out of order on purpose and count from Monday as 0, so {4, 0, 2} must come out as
// cron's 1,3,5, where Sunday is 0. Every 2 hours from 08:00 to 18:00 gives the hours
// 8,10,12,14,16,18.
const ordered_json PADARIA = {
    {"nome", "Padaria São João Ltda."},
    {"cnpj", "12.345.678/0001-95"},
    {"agenda", {{"ativo", true}, {"dias", {4, 0, 2}}, {"inicio", "08:00"}, {"fim", "18:00"}, {"intervalo_h", 2}}},
};
// A CPF of 11 digits with interval 0 and no end time: one run a day. Day 6 is Sunday and becomes
// cron's 0, so the full week reads 0 to 6.
const ordered_json PESSOA = {
    {"nome", "Ana"},
    {"cnpj", "123.456.789-01"},
    {"agenda", {{"ativo", true}, {"dias", {0, 1, 2, 3, 4, 5, 6}}, {"inicio", "7:30"}, {"intervalo_h", 0}}},
};

}  // namespace

TEST_F(Ferramenta, EspelhoNoCrontabAcrescentaTrocaERemoveSoAsNossasLinhas) {
    const std::string do_usuario = "MAILTO=ana\n# minha linha\n*/5 * * * * /usr/local/bin/copia --rapida\n";
    teste::gravar_arquivo(crontab, do_usuario);

    ASSERT_TRUE(agendador::aplicar(Empresa::carregar(PADARIA)).ok);
    const auto r = agendador::aplicar(Empresa::carregar(PESSOA));
    ASSERT_TRUE(r.ok) << r.mensagem;
    EXPECT_EQ(agendador::tarefas_existentes(),
              (Args{"\\Dorvalen\\12345678000195 - Padaria Sao Joao Ltda", "\\Dorvalen\\12345678901 - Ana"}));
    // The block follows the order of the task list and sits between the two markers, each task as
    // a comment with its name and then its cron line.
    const std::string bloco_duas = std::string(at::MARCA_INICIO) + "\n" +
                                   "# \\Dorvalen\\12345678000195 - Padaria Sao Joao Ltda\n" +
                                   linha_cron("0 8,10,12,14,16,18", "1,3,5", "12345678000195") +
                                   "# \\Dorvalen\\12345678901 - Ana\n" +
                                   linha_cron("30 7", "0,1,2,3,4,5,6", "12345678901") + std::string(at::MARCA_FIM) + "\n";
    // The user's own text comes first, unchanged to the byte, and the block follows it.
    EXPECT_EQ(teste::ler_arquivo(crontab), do_usuario + bloco_duas);

    // Applying again replaces, never duplicates.
    ASSERT_TRUE(agendador::aplicar(Empresa::carregar(PADARIA)).ok);
    EXPECT_EQ(teste::ler_arquivo(crontab), do_usuario + bloco_duas);

    // Applying a company whose schedule is off removes its task; the other company's lines must
    // survive in the rebuilt block.
    Empresa desligada = Empresa::carregar(PADARIA);
    desligada.agenda.ativo = false;
    EXPECT_TRUE(agendador::aplicar(desligada).ok);
    EXPECT_EQ(teste::ler_arquivo(crontab), do_usuario + std::string(at::MARCA_INICIO) + "\n" +
                                               "# \\Dorvalen\\12345678901 - Ana\n" +
                                               linha_cron("30 7", "0,1,2,3,4,5,6", "12345678901") +
                                               std::string(at::MARCA_FIM) + "\n");
    agendador::remover("12345678901");
    // With the last task gone the markers go too, and the file is again exactly what the user had.
    EXPECT_EQ(teste::ler_arquivo(crontab), do_usuario);
    EXPECT_TRUE(agendador::tarefas_existentes().empty());
}

TEST_F(Ferramenta, CrontabIlegivelNuncaEReescrito) {
    // This fake fails every call with an error other than the missing-crontab one, so the tool
    // cannot take the crontab for empty.
    teste::gravar_script(comando_crontab, "echo 'crontab: permission denied' >&2\nexit 1\n");
    teste::gravar_arquivo(crontab, "linha do usuario\n");
    const auto r = agendador::aplicar(Empresa::carregar(PADARIA));
    // The crontab is only a mirror: the task is still created and listed when the mirror cannot be
    // updated.
    EXPECT_TRUE(r.ok) << r.mensagem;
    EXPECT_EQ(teste::ler_arquivo(crontab), "linha do usuario\n");
    EXPECT_EQ(agendador::tarefas_existentes().size(), 1u);
}

TEST_F(Ferramenta, SemCrontabAsTarefasFicamSoNaPasta) {
    ::setenv("DORVALEN_CRONTAB", (amb.raiz() / "sem-crontab").c_str(), 1);
    // A crontab command that does not exist is no error either; the task is kept in the tool's own
    // folder, checked below.
    ASSERT_TRUE(agendador::aplicar(Empresa::carregar(PADARIA)).ok);
    EXPECT_EQ(agendador::tarefas_existentes().size(), 1u);
    EXPECT_FALSE(fs::exists(crontab));
    EXPECT_TRUE(fs::is_directory(amb.raiz() / "local" / "dorvalen" / "agendador"));
}

TEST_F(Ferramenta, FormasDeChamadaERecusas) {
    const auto chamar = [](const Args& a) { return agendador::_schtasks(a); };
    // Later lines change this list by position: 2 is the task name and 4 the command.
    const Args criar = {"/Create", "/TN", "Dorvalen\\1", "/TR", "/bin/true", "/SC", "WEEKLY", "/D", "MON", "/ST", "08:00"};
    EXPECT_EQ(chamar(criar).first, 0);
    // Without /F an existing task is refused; the name is matched in any case.
    Args de_novo = criar;
    de_novo[2] = "dorvalen\\1";
    EXPECT_EQ(chamar(de_novo).first, 1);
    EXPECT_EQ(chamar({"/Query", "/TN", "\\DORVALEN\\1"}).first, 0);
    // This is the name existe_tarefa_antiga asks for, so its answer below must be false as well.
    EXPECT_EQ(chamar({"/Query", "/TN", "DADo-Zovurure-Zuva"}).first, 1);
    EXPECT_FALSE(agendador::existe_tarefa_antiga());

    // Near misses of valid calls: an hour without its leading zero, an unknown day, a schedule
    // other than WEEKLY, a repetition of 240 minutes inside a duration of one hour, /RI without
    // /DU, a command of 262 characters, a line break in the name. The deletions name a missing
    // task or lack /F.
    const std::vector<Args> recusas = {
        {"/Create", "/F", "/TN", "x", "/TR", "/bin/true", "/SC", "WEEKLY", "/D", "MON", "/ST", "8:00"},
        {"/Create", "/F", "/TN", "x", "/TR", "/bin/true", "/SC", "WEEKLY", "/D", "XYZ", "/ST", "08:00"},
        {"/Create", "/F", "/TN", "x", "/TR", "/bin/true", "/SC", "DAILY", "/D", "MON", "/ST", "08:00"},
        {"/Create", "/F", "/TN", "x", "/TR", "/bin/true", "/SC", "WEEKLY", "/D", "MON", "/ST", "08:00", "/RI", "240", "/DU", "0001:00"},
        {"/Create", "/F", "/TN", "x", "/TR", "/bin/true", "/SC", "WEEKLY", "/D", "MON", "/ST", "08:00", "/RI", "60"},
        {"/Create", "/F", "/TN", "x", "/TR", std::string(262, 'a'), "/SC", "WEEKLY", "/D", "MON", "/ST", "08:00"},
        {"/Create", "/F", "/TN", "x\ny", "/TR", "/bin/true", "/SC", "WEEKLY", "/D", "MON", "/ST", "08:00"},
        {"/Delete", "/TN", "nao-existe", "/F"},
        {"/Delete", "/TN", "Dorvalen\\1"},
        {"/Bogus"},
        {},
    };
    for (const Args& a : recusas) {
        const auto [codigo, texto] = chamar(a);
        EXPECT_EQ(codigo, 1) << (a.empty() ? "" : a.back());
        // Callers show this text to the user, so a refusal must carry the error prefix as well as
        // code 1.
        EXPECT_EQ(texto.rfind("ERRO: ", 0), 0u) << texto;
    }
    // The /Delete without /F left the task in place. Names are listed with a leading backslash
    // even when created without one.
    EXPECT_EQ(agendador::tarefas_existentes(), (Args{"\\Dorvalen\\1"}));

    // Running a task needs its program by an absolute path that can start.
    for (const char* tr : {"relativo --auto", "/nao/existe --auto"}) {
        Args outra = criar;
        outra[2] = "Dorvalen\\rodar";
        outra[4] = tr;
        // Inserted last, because it shifts the positions used just above. The second round needs
        // /F, since the task from the first round still exists.
        outra.insert(outra.begin() + 1, "/F");
        ASSERT_EQ(chamar(outra).first, 0);
        // Creation accepts both commands; the fault shows only when the task is run.
        EXPECT_EQ(chamar({"/Run", "/TN", "Dorvalen\\rodar"}).first, 1) << tr;
    }
    EXPECT_EQ(chamar({"/Delete", "/TN", "Dorvalen\\rodar", "/F"}).first, 0);
    const auto [codigo, texto] = chamar({"/Delete", "/TN", "\\Dorvalen\\1", "/F"});
    EXPECT_EQ(codigo, 0);
    EXPECT_NE(texto.find("ÊXITO"), std::string::npos);
    EXPECT_TRUE(agendador::tarefas_existentes().empty());
}

TEST(Processo, SaidasSeparadasCodigoEPrazo) {
    auto r = plataforma::executar({"/bin/sh", "-c", "echo um; echo dois >&2; exit 3"}, std::chrono::seconds(30));
    EXPECT_TRUE(r.iniciado);
    EXPECT_EQ(r.codigo, 3);
    EXPECT_EQ(r.saida, "um\n");
    // The two streams must stay apart, with their line breaks kept.
    EXPECT_EQ(r.erro, "dois\n");

    r = plataforma::executar({"/nao/existe/programa"}, std::chrono::seconds(30));
    // A program that cannot start is reported through iniciado and falha, which sets it apart from
    // one that ran and failed.
    EXPECT_FALSE(r.iniciado);
    EXPECT_FALSE(r.falha.empty());

    // The arguments reach the program as they are: no shell sees them.
    r = plataforma::executar({"/bin/echo", "$(id)", "a;b", "'c'"}, std::chrono::seconds(30));
    EXPECT_EQ(r.saida, "$(id) a;b 'c'\n");

    // A limit of zero expires at once; the result then has code 1 and the flag set.
    r = plataforma::executar({"/bin/sleep", "30"}, std::chrono::milliseconds(0));
    EXPECT_TRUE(r.tempo_esgotado);
    EXPECT_EQ(r.codigo, 1);
    // A child that closes its streams and lives on is still bound by the limit.
    r = plataforma::executar({"/bin/sh", "-c", "exec >&- 2>&-; sleep 30"}, std::chrono::milliseconds(20));
    EXPECT_TRUE(r.tempo_esgotado);
}

TEST(Crontab, MesclarGuardaAsOutrasLinhas) {
    const std::string bloco = std::string(at::MARCA_INICIO) + "\nnovo\n" + std::string(at::MARCA_FIM) + "\n";
    const std::string velho = std::string(at::MARCA_INICIO) + "\nvelho\n" + std::string(at::MARCA_FIM) + "\n";
    EXPECT_EQ(at::mesclar_crontab("", bloco), bloco);
    // A last line without a line break gets one, or the start marker would be glued to it.
    EXPECT_EQ(at::mesclar_crontab("a\nb", bloco), "a\nb\n" + bloco);
    // The old block is cut out where it stands and the new one goes to the end, so "b" moves up
    // behind "a".
    EXPECT_EQ(at::mesclar_crontab("a\n" + velho + "b\n", bloco), "a\nb\n" + bloco);
    EXPECT_EQ(at::mesclar_crontab("a\n" + velho + "b\n", ""), "a\nb\n");
    // With no block to remove or add, blank lines stay as they are.
    EXPECT_EQ(at::mesclar_crontab("a\n\n  \n", ""), "a\n\n  \n");
}

TEST(Crontab, HorariosPercentEAspas) {
    // Repeats every 60 minutes for 300 from 22:15. The runs at 22:15 and 23:15 are kept; the next
    // would be 00:15 on the following day, so the hour field stops at 22,23.
    at::Tarefa t{"\\Dorvalen\\1", "\"/opt/a b/50%/it's\" --auto", {"SUN", "SAT"}, "22:15", 60, 300};
    // cron reads a bare percent sign as a line break, hence the backslash. The apostrophe closes
    // the quotes, is escaped, and opens them again.
    EXPECT_EQ(at::bloco_crontab({t}), std::string(at::MARCA_INICIO) + "\n# \\Dorvalen\\1\n" +
                                          "15 22,23 * * 0,6 '/opt/a b/50\\%/it'\\''s' '--auto' >/dev/null 2>&1\n" +
                                          std::string(at::MARCA_FIM) + "\n");
    EXPECT_EQ(at::bloco_crontab({}), "");
}
