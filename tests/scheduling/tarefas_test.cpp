#include "platform/abrir_costura.hpp"
#include "platform/pacote_costura.hpp"
#include "scheduling/tarefas.hpp"
#include "scheduling/tarefas_costura.hpp"
#include "scheduling/tarefas_interno.hpp"

#include "apoio/apoio_testes.hpp"
#include "config/versao.hpp"
#include "config/versao_costura.hpp"
#include "platform/abrir.hpp"
#include "platform/pacote.hpp"
#include "scheduling/comando.hpp"
#include "scheduling/comando_costura.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using configuracao::Empresa;
using nlohmann::ordered_json;
using Args = std::vector<std::string>;

namespace {

// Stands in for the scheduler tool: records every call and answers from a
// listing and a scripted answer to /Create.
struct FerramentaFalsa {
    std::vector<Args> chamadas;
    std::string listagem;
    std::pair<int, std::string> resposta_criar{0, "ÊXITO: criada."};
    // Exit code for a query about one named task; 0 means that it exists.
    int codigo_consulta = 0;

    // Tells the two queries apart by length: four arguments ask for the whole listing, three for
    // one task by name. Whatever is not a query or a creation, such as /Delete, succeeds.
    std::pair<int, std::string> operator()(const Args& a) {
        chamadas.push_back(a);
        if (a.at(0) == "/Query" && a.size() == 4) return {0, listagem};
        if (a.at(0) == "/Query") return {codigo_consulta, ""};
        if (a.at(0) == "/Create") return resposta_criar;
        return {0, ""};
    }
    // Picks the calls with one action, in the order they were made.
    std::vector<Args> com(const std::string& acao) const {
        std::vector<Args> r;
        for (const Args& c : chamadas)
            if (c.at(0) == acao) r.push_back(c);
        return r;
    }
};

class Tarefas : public ::testing::Test {
protected:
    void SetUp() override {
        exe = amb.raiz() / "prog" / "dorvalen";
        teste::gravar_script(exe, "exit 0\n");
        agendador::_definir_executavel_para_teste(exe);
        // The lambda points into this fixture, so TearDown must clear it before the object goes
        // away.
        agendador::_definir_executor_para_teste([this](const Args& a) { return falsa(a); });
    }
    void TearDown() override {
        agendador::_definir_executor_para_teste({});
        agendador::_definir_executavel_para_teste(std::nullopt);
        plataforma::definir_resposta_pacote_para_teste(std::nullopt);
        // The answer to whether the program is packaged is remembered, so resetting the scripted
        // answer alone would leave the old result for the next test.
        atualizador::_esquecer_empacotado_para_teste();
    }
    // Goes through Empresa::carregar, so the CNPJ and the schedule are read as they would be from
    // stored settings.
    static Empresa empresa(ordered_json agenda, std::string cnpj = "12.345.678/0001-95",
                           std::string nome = "Padaria São João Ltda.") {
        return Empresa::carregar({{"nome", nome}, {"cnpj", cnpj}, {"agenda", std::move(agenda)}});
    }
    // Days count from Monday as 0; n is the interval in hours, and 0 means no repetition.
    static ordered_json ativa(const char* ini, const char* fim, int n, ordered_json dias = {0, 2, 4}) {
        return {{"ativo", true}, {"dias", std::move(dias)}, {"inicio", ini}, {"fim", fim}, {"intervalo_h", n}};
    }
    teste::AmbienteTemporario amb;
    fs::path exe;
    FerramentaFalsa falsa;
};

}  // namespace

TEST_F(Tarefas, CriaATarefaComOsArgumentosExatos) {
    // The days are given out of order and the hour without its leading zero; both must reach the
    // tool in normal form.
    const auto r = agendador::aplicar(empresa(ativa("8:00", "18:00", 2, {4, 0, 2})));
    EXPECT_TRUE(r.ok) << r.mensagem;
    EXPECT_EQ(r.mensagem, "Agendado: Seg,Qua,Sex · 6x/dia (08:00…18:00)");
    ASSERT_EQ(falsa.com("/Create").size(), 1u);
    // From 08:00 to 18:00 is 10 hours, and the duration has one minute more so that the run at
    // 18:00 still falls inside it. That makes the six runs of the message.
    EXPECT_EQ(falsa.com("/Create")[0],
              (Args{"/Create", "/F", "/TN", "Dorvalen\\12345678000195 - Padaria Sao Joao Ltda", "/TR",
                    exe.string() + " --auto --empresa 12345678000195", "/SC", "WEEKLY", "/D", "MON,WED,FRI", "/ST",
                    "08:00", "/RI", "120", "/DU", "0010:01"}));
    // The listing came first, to clear the company's earlier tasks.
    EXPECT_EQ(falsa.chamadas.front(), (Args{"/Query", "/FO", "CSV", "/NH"}));
}

TEST_F(Tarefas, RepeticaoEDuracao) {
    struct Caso {
        const char *ini, *fim;
        int n;
        Args cauda;
    };
    // The duration is the span plus one minute, within two bounds. 08:00 to 09:00 gives 61
    // minutes, less than the interval of 240, so it is raised to 0004:00. 00:00 to 23:59 would
    // give 24 hours and is held at 0023:59. With interval 0 the end time is not looked at, so
    // "lixo" passes.
    const std::vector<Caso> casos = {
        {"08:00", "18:00", 2, {"/RI", "120", "/DU", "0010:01"}},
        {"08:00", "09:00", 4, {"/RI", "240", "/DU", "0004:00"}},
        {"00:00", "23:59", 1, {"/RI", "60", "/DU", "0023:59"}},
        {"00:00", "23:59", 4, {"/RI", "240", "/DU", "0023:59"}},
        {"07:15", "lixo", 0, {"/ST", "07:15"}},
    };
    for (const Caso& c : casos) {
        falsa.chamadas.clear();
        ASSERT_TRUE(agendador::aplicar(empresa(ativa(c.ini, c.fim, c.n))).ok);
        const Args criar = falsa.com("/Create").at(0);
        EXPECT_EQ(Args(criar.end() - static_cast<long>(c.cauda.size()), criar.end()), c.cauda) << c.ini << "-" << c.fim;
        // The repetition adds four arguments, /RI and /DU with their values, to the twelve of a
        // plain weekly task.
        EXPECT_EQ(criar.size(), c.n ? 16u : 12u);
    }
}

TEST_F(Tarefas, RecusasAntesDeCriar) {
    falsa.listagem = "\"\\Dorvalen\\12345678000195 - Antiga\",\"N/A\",\"Pronto\"\n";
    // Three faults at once: the message must list them all, one per line, instead of stopping at
    // the first.
    const ordered_json sem_dias = {{"ativo", true}, {"dias", ordered_json::array()}, {"inicio", "x"}, {"fim", "y"}, {"intervalo_h", 4}};
    // A schedule that is absent or switched off is a success with its own message; the others are
    // errors. In the third case no end time is given and none is asked for, as there is no
    // repetition. The last has 13 digits, which fits neither a CNPJ nor a CPF.
    const std::vector<std::pair<Empresa, dorvalen::Resultado>> casos = {
        {empresa(ordered_json()), {true, "Agendamento desativado."}},
        {empresa({{"ativo", false}}), {true, "Agendamento desativado."}},
        {empresa({{"ativo", true}, {"dias", ordered_json::array()}, {"inicio", "08:00"}}),
         {false, "• Agendamento: marque pelo menos um dia da semana."}},
        {empresa(sem_dias),
         {false, "• Agendamento: marque pelo menos um dia da semana.\n• Agendamento: horário inicial inválido (use HH:MM).\n"
                 "• Agendamento: horário final inválido (use HH:MM)."}},
        {empresa(ativa("08:00", "18:00", 2), "1234567890123"),
         {false, "• Agendamento: o CNPJ/CPF da empresa precisa ter 14 caracteres (CNPJ) ou 11 dígitos (CPF)."}},
    };
    for (const auto& [emp, esperado] : casos) {
        falsa.chamadas.clear();
        const auto r = agendador::aplicar(emp);
        EXPECT_EQ(r.ok, esperado.ok) << emp.salvar().dump();
        EXPECT_EQ(r.mensagem, esperado.mensagem);
        EXPECT_TRUE(falsa.com("/Create").empty());
    }
    // The company's earlier task is gone whatever the outcome.
    falsa.chamadas.clear();
    agendador::aplicar(empresa(sem_dias));
    // The task is found by its CNPJ although its name part differs from the company's present
    // name, and it is deleted under the exact name listed.
    EXPECT_EQ(falsa.com("/Delete"), (std::vector<Args>{{"/Delete", "/TN", "\\Dorvalen\\12345678000195 - Antiga", "/F"}}));
}

TEST_F(Tarefas, ProgramaAusenteEAtalhoDaLoja) {
    // Without the program file a task would be created that could never run, so aplicar must
    // refuse and name the path.
    fs::remove(exe);
    auto r = agendador::aplicar(empresa(ativa("08:00", "18:00", 2)));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mensagem, "Não encontrei o programa em:\n" + exe.string() +
                              "\n\nReinstale o Dorvalen pelo instalador do site e salve a empresa de novo.");

    // With this answer the program counts as packaged. The command then uses the alias under
    // WindowsApps, and the executable removed above no longer matters.
    plataforma::definir_resposta_pacote_para_teste(122);
    atualizador::_esquecer_empacotado_para_teste();
    ::setenv("LOCALAPPDATA", "C:\\Users\\Ana Lu\\AppData\\Local", 1);
    r = agendador::aplicar(empresa(ativa("08:00", "18:00", 2)));
    EXPECT_TRUE(r.ok) << r.mensagem;
    // Position 5 is the value of /TR. The blank in the user's folder calls for quotes round the
    // path, but not round the arguments.
    EXPECT_EQ(falsa.com("/Create").at(0).at(5),
              "\"C:\\Users\\Ana Lu\\AppData\\Local\\Microsoft\\WindowsApps\\dorvalen.exe\" --auto --empresa 12345678000195");
}

TEST_F(Tarefas, LinhaDeComandoAte261Caracteres) {
    // " --auto --empresa " and 14 digits take 32 characters; the quotes round
    // a path with a blank count too.
    for (const std::size_t total : {261u, 262u}) {
        const fs::path base = amb.raiz() / "l";
        // quotes + base + "/" + "x " + "/dorvalen" + arguments
        const std::size_t fixo = 2 + base.string().size() + 1 + 2 + 9 + 32;
        // Pads the folder name until the whole command has exactly total characters. The blank
        // after "x" forces the quotes that fixo counts. The subtraction is unsigned, so base may
        // take at most 215 characters: the other parts add up to 46, and 261 less 46 is 215.
        const fs::path prog = base / ("x " + std::string(total - fixo, 'p')) / "dorvalen";
        teste::gravar_script(prog, "exit 0\n");
        agendador::_definir_executavel_para_teste(prog);
        falsa.chamadas.clear();
        const auto r = agendador::aplicar(empresa(ativa("08:00", "18:00", 2)));
        if (total == 261) {
            EXPECT_TRUE(r.ok) << r.mensagem;
            EXPECT_EQ(falsa.com("/Create").at(0).at(5).size(), 261u);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.mensagem, "O caminho do programa é longo demais para o Agendador do Windows (262 caracteres; "
                                  "máx. 261). Mova o programa para uma pasta mais curta.");
            // The length is checked before the tool is asked to create anything.
            EXPECT_TRUE(falsa.com("/Create").empty());
        }
        fs::remove_all(base);
    }
}

TEST_F(Tarefas, RecusaDaFerramentaEArquivoDeComandos) {
    const fs::path base = amb.raiz() / "base";
    // The blank space round the tool's answer is trimmed before it goes into the message.
    falsa.resposta_criar = {1, "\n  ERRO: Acesso negado.  \n"};
    auto r = agendador::aplicar(empresa(ativa("08:00", "18:00", 2)), base);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mensagem, "O Windows recusou criar a tarefa:\nERRO: Acesso negado.");
    // The command file is written only after the task was created, so a refusal leaves none
    // behind.
    EXPECT_FALSE(fs::exists(base / "agendamentos"));

    falsa.resposta_criar = {0, "ok"};
    // An empty base path means that no command file is wanted.
    EXPECT_TRUE(agendador::aplicar(empresa(ativa("08:00", "18:00", 2)), fs::path()).ok);
    EXPECT_FALSE(fs::exists(base / "agendamentos"));
    EXPECT_TRUE(agendador::aplicar(empresa(ativa("08:00", "18:00", 2)), base).ok);
    // In the file name blanks and the final period become underscores, while the task name drops
    // the period.
    EXPECT_TRUE(fs::exists(base / "agendamentos" / "12345678000195_Padaria_Sao_Joao_Ltda_.bat"));

    // A folder the command file cannot go into leaves the result ok.
    teste::gravar_arquivo(amb.raiz() / "arquivo", "x");
    // The base is a plain file here, so the folder below it cannot be made. The command file is an
    // extra, and the task already exists.
    r = agendador::aplicar(empresa(ativa("08:00", "18:00", 2)), amb.raiz() / "arquivo");
    EXPECT_TRUE(r.ok) << r.mensagem;
}

TEST_F(Tarefas, NomeDaTarefa) {
    // Accents are folded, other signs dropped, and each line break character turned into a blank,
    // which leaves two blanks in "Pao  Cia". A name with nothing left loses the " - " as well. The
    // last case is cut at 40 characters, and the blank then at the end is trimmed, leaving 39.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"Padaria São João Ltda.", "Dorvalen\\D - Padaria Sao Joao Ltda"},
        {"@@@!!", "Dorvalen\\D"},
        {"", "Dorvalen\\D"},
        {"Pão & Cia", "Dorvalen\\D - Pao  Cia"},
        {"Pão\r\nCia", "Dorvalen\\D - Pao  Cia"},
        {"  Ótica  ", "Dorvalen\\D - Otica"},
        {std::string(39, 'a') + " bcd", "Dorvalen\\D - " + std::string(39, 'a')},
    };
    for (const auto& [nome, esperado] : casos) {
        std::string e = esperado;
        // D stands for the digits. The search includes the backslash because "Dorvalen" itself
        // begins with a D.
        e.replace(e.find("\\D") + 1, 1, "12345678901");
        EXPECT_EQ(agendador::_nome_tarefa(Empresa::carregar({{"nome", nome}, {"cnpj", "123.456.789-01"}})), e) << nome;
    }
    EXPECT_EQ(agendador::_nome_tarefa(Empresa::carregar({{"cnpj", "123.456.789-01"}})), "Dorvalen\\12345678901");
}

TEST_F(Tarefas, ListagemDasTarefasDoPrograma) {
    // Only names directly in the program's folder count, whatever their case. The repeated line is
    // listed once, and lines without a quoted name or with an empty one are skipped.
    falsa.listagem =
        "\"\\Dorvalen\\22222222000122 - B\",\"N/A\",\"Pronto\"\n"
        "  \"\\DORVALEN\\11111111000111\",\"N/A\",\"Pronto\"\n"
        "\"\\Dorvalen\\22222222000122 - B\",\"N/A\",\"Pronto\"\n"
        "\"\\DADo-Zovurure-Zuva\",\"N/A\",\"Pronto\"\n"
        "\"\\Outro\\Dorvalen\\x\",\"N/A\",\"Pronto\"\n"
        "\\Dorvalen\\sem aspas,\"N/A\"\n"
        "\"\",\"vazio\"\n"
        "\n";
    // The result is sorted and keeps each name's own case.
    EXPECT_EQ(agendador::tarefas_existentes(),
              (Args{"\\DORVALEN\\11111111000111", "\\Dorvalen\\22222222000122 - B"}));
}

TEST_F(Tarefas, RemoverSoAsTarefasDaEmpresa) {
    // The number must match as a whole: a longer one that begins or ends with the same 11 digits
    // belongs to another company.
    falsa.listagem =
        "\"\\Dorvalen\\12345678901 - Pessoa\",\"N/A\",\"Pronto\"\n"
        "\"\\Dorvalen\\12345678901\",\"N/A\",\"Pronto\"\n"
        "\"\\Dorvalen\\12345678901234 - Firma\",\"N/A\",\"Pronto\"\n"
        "\"\\Dorvalen\\99912345678901\",\"N/A\",\"Pronto\"\n";
    agendador::remover("123.456.789-01");
    EXPECT_EQ(falsa.com("/Delete"), (std::vector<Args>{{"/Delete", "/TN", "\\Dorvalen\\12345678901", "/F"},
                                                       {"/Delete", "/TN", "\\Dorvalen\\12345678901 - Pessoa", "/F"}}));
    falsa.chamadas.clear();
    // Text that yields no CNPJ or CPF ends the call before even the listing is asked for, so it
    // can never match a task.
    agendador::remover("sem dígitos");
    EXPECT_TRUE(falsa.chamadas.empty());
}

// A company whose CNPJ has letters (stored masked, in lower case): its task,
// command line and command file carry the CNPJ in upper case, letters and
// digits only; removing a CPF's tasks leaves a CNPJ that begins with the
// same 11 digits alone.
TEST_F(Tarefas, EmpresaComLetrasNoCnpj) {
    const fs::path base = amb.raiz() / "base";
    const auto r = agendador::aplicar(empresa(ativa("08:00", "18:00", 2), "12.abc.345/01de-35", "Letras"), base);
    EXPECT_TRUE(r.ok) << r.mensagem;
    const Args criar = falsa.com("/Create").at(0);
    EXPECT_EQ(criar.at(3), "Dorvalen\\12ABC34501DE35 - Letras");
    EXPECT_EQ(criar.at(5), exe.string() + " --auto --empresa 12ABC34501DE35");
    EXPECT_TRUE(fs::exists(base / "agendamentos" / "12ABC34501DE35_Letras.bat"));

    falsa.listagem =
        "\"\\Dorvalen\\12345678909 - Pessoa\",\"N/A\",\"Pronto\"\n"
        "\"\\Dorvalen\\12345678909A49 - Firma\",\"N/A\",\"Pronto\"\n"
        "\"\\Dorvalen\\12abc34501de35 - Letras\",\"N/A\",\"Pronto\"\n";
    falsa.chamadas.clear();
    agendador::remover("123.456.789-09");
    // The CNPJ 12345678909A49 begins with the CPF's 11 digits, so comparing prefixes would delete
    // the other company's task.
    EXPECT_EQ(falsa.com("/Delete"), (std::vector<Args>{{"/Delete", "/TN", "\\Dorvalen\\12345678909 - Pessoa", "/F"}}));
    falsa.chamadas.clear();
    agendador::remover("12ABC34501DE35");
    // The match ignores case, but the deletion passes the name on as listed.
    EXPECT_EQ(falsa.com("/Delete"),
              (std::vector<Args>{{"/Delete", "/TN", "\\Dorvalen\\12abc34501de35 - Letras", "/F"}}));
}

TEST_F(Tarefas, TarefaAntigaEConsole) {
    EXPECT_TRUE(agendador::existe_tarefa_antiga());
    falsa.codigo_consulta = 1;
    EXPECT_FALSE(agendador::existe_tarefa_antiga());
    // The deletion is sent without asking first whether the task exists; its exit code decides the
    // answer.
    EXPECT_TRUE(agendador::remover_tarefa_antiga());
    EXPECT_EQ(falsa.chamadas, (std::vector<Args>{{"/Query", "/TN", "DADo-Zovurure-Zuva"},
                                                 {"/Query", "/TN", "DADo-Zovurure-Zuva"},
                                                 {"/Delete", "/TN", "DADo-Zovurure-Zuva", "/F"}}));
    std::vector<std::string> abertos;
    plataforma::definir_abridor_para_teste([&](const std::string& a) {
        abertos.push_back(a);
        return true;
    });
    agendador::abrir_agendador();
    // Reset here and not in TearDown, because the opener refers to a local variable of this test.
    plataforma::definir_abridor_para_teste({});
    ASSERT_EQ(abertos.size(), 1u);
    // What gets opened must be a folder that already exists by then.
    EXPECT_TRUE(fs::is_directory(abertos[0]));
}

TEST_F(Tarefas, FerramentaAusente) {
    agendador::_definir_executor_para_teste({});
    ::setenv("DORVALEN_SCHTASKS", (amb.raiz() / "nao-existe").c_str(), 1);
    // A tool that cannot start looks like one that failed: code 1 with a text, so callers need no
    // separate case.
    const auto [codigo, texto] = agendador::_schtasks({"/Query", "/FO", "CSV", "/NH"});
    EXPECT_EQ(codigo, 1);
    EXPECT_FALSE(texto.empty());
    // No listing reads as no tasks, and the queries about the old task answer false.
    EXPECT_TRUE(agendador::tarefas_existentes().empty());
    EXPECT_FALSE(agendador::existe_tarefa_antiga());
    EXPECT_FALSE(agendador::remover_tarefa_antiga());
    const auto r = agendador::aplicar(empresa(ativa("08:00", "18:00", 2)));
    EXPECT_FALSE(r.ok);
    // Only the beginning is compared, since what follows is the text of the failed start.
    EXPECT_EQ(r.mensagem.rfind("O Windows recusou criar a tarefa:\n", 0), 0u) << r.mensagem;
    ::setenv("DORVALEN_SCHTASKS", "dorvalen-schtasks", 1);
    EXPECT_EQ(agendador::_schtasks({"/Query"}).first, 1);
}
