/*
 * Runs baixar_cli::main inside the test process, with the downloads, the mailbox and the mail
 * routine replaced by hooks and the clock held still. A test writes config.json under a temporary
 * HOME, adjusts the hooks in g if it needs to, calls rodar, and then compares the exit code, the
 * captured output, the hook calls and the day's log. Configuration and hooks must be in place
 * before rodar. Some tests call carregar_config directly to see how the file is interpreted.
 */
#include "base/relogio_costura.hpp"
#include "scheduling/baixar_cli.hpp"

#include "apoio/apoio_testes.hpp"
#include "config/segredos.hpp"
#include "base/relogio.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <regex>

namespace fs = std::filesystem;
using baixar_cli::Empresas;
using baixar_cli::Json;
using Args = std::vector<std::string>;

namespace {

// A final line break adds no empty entry, so counting entries counts log lines.
std::vector<std::string> linhas(const std::string& texto) {
    std::vector<std::string> r;
    std::stringstream ss(texto);
    for (std::string l; std::getline(ss, l);) r.push_back(l);
    return r;
}

// The message part of each log line (after the time and two spaces).
std::vector<std::string> mensagens(const fs::path& arquivo) {
    std::vector<std::string> r;
    // The prefix is 19 characters of date and time plus two blanks, 21 in all. A line no longer
    // than that is kept whole, so a badly formed one shows up in the comparison instead of
    // vanishing.
    for (const std::string& l : linhas(teste::ler_arquivo(arquivo))) r.push_back(l.size() > 21 ? l.substr(21) : l);
    return r;
}

// Fixture for the runs. amb is a member, so the temporary HOME exists before SetUp uses it. The
// hooks and the clock capture this fixture and write to its fields, which the tests then inspect.
class Headless : public ::testing::Test {
protected:
    // UTC makes the times in the log independent of the machine. The two default hooks return 3
    // and 2, so an ordinary run totals 5 documents; a test that replaces one of them changes that
    // sum.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        dados = amb.raiz() / "dados";
        agora = std::chrono::system_clock::from_time_t(1765886400);  // 2025-12-16 12:00:00 UTC
        // The clock reads agora at every call, so a test or a hook can move time during a run by
        // assigning to it.
        dorvalen::relogio::definir_agora([this] { return agora; });
        g.baixar_varias = [this](const Empresas& e, const std::string& p, bool ar, const baixar_cli::Log& log) -> long long {
            chamadas.push_back("nfse " + p + (ar ? " recebidas" : " todas") + " " + std::to_string(e.size()));
            // Kept so that tests can see which companies were selected and in what order. The NF-e
            // hook below records just their number.
            escolhidas = e;
            log("[NFS-e] baixando");
            return 3;
        };
        g.baixar_dfe_varias = [this](const Empresas& e, const std::string& p, const baixar_cli::Log&) -> long long {
            chamadas.push_back("dfe " + p + " " + std::to_string(e.size()));
            return 2;
        };
    }
    // The installed clock holds a pointer to this fixture and must be removed before the fixture
    // is destroyed.
    void TearDown() override { dorvalen::relogio::definir_agora({}); }

    void config(const Json& cfg) { teste::gravar_arquivo(amb.home() / ".dorvalen" / "config.json", cfg.dump(2)); }
    // Writes the bytes untouched, for files that a JSON value could not produce: cut short,
    // wrongly encoded or preceded by a byte-order mark.
    void config_bruto(const std::string& bytes) { teste::gravar_arquivo(amb.home() / ".dorvalen" / "config.json", bytes); }
    void bak(const Json& cfg) { teste::gravar_arquivo(amb.home() / ".dorvalen" / "config.json.bak", cfg.dump()); }

    // Four companies that differ in what matters to a run: a saved password, an empty one, a WIN
    // certificate without a password, and a record with neither name nor password. The second and
    // fourth draw the missing-password line; the WIN one does not. The first CNPJ is masked and
    // the others are plain, so comparisons have to normalise them.
    Json cfg_padrao() const {
        return {{"pasta_dados", dados.string()},
                {"apenas_recebidas", false},
                {"empresas",
                 {{{"nome", "Padaria São João"}, {"cnpj", "12.345.678/0001-95"}, {"senha", "x"}, {"cert_tipo", "A1"}},
                  {{"nome", "Ótica Sol"}, {"cnpj", "98765432000110"}, {"senha", ""}, {"cert_tipo", "A1"}},
                  {{"nome", "Token"}, {"cnpj", "11122233344"}, {"cert_tipo", "WIN"}},
                  {{"cnpj", "55566677788"}}}}};
    }

    struct Saida {
        int codigo;
        std::string out, err;
    };
    // The arguments exclude the program's name. Both streams are captured around the call, and
    // fetching each text also ends its capture, so rodar can be called repeatedly in one test.
    Saida rodar(const Args& args) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int c = baixar_cli::main(args, g);
        const std::string out = testing::internal::GetCapturedStdout();
        return {c, out, testing::internal::GetCapturedStderr()};
    }
    // The date is fixed to SetUp's clock. A run started after agora has moved to another day
    // writes elsewhere.
    fs::path log_do_dia() const { return dados / "logs" / "nfse_20251216.log"; }

    teste::AmbienteTemporario amb;
    fs::path dados;
    std::chrono::system_clock::time_point agora;
    baixar_cli::Ganchos g;
    // Grows across the runs of one test, so tests with several runs clear it in between.
    std::vector<std::string> chamadas;
    // Keeps the last selection when a run calls no download, so a refused run is proved by an
    // empty chamadas, not by this field.
    Empresas escolhidas;
};

const char* const NENHUMA = "Nenhuma empresa a processar. Cadastre no app (e salve a senha) ou verifique --empresa.\n";

}  // namespace

TEST_F(Headless, ConfiguracaoComCopiaEFormaAntiga) {
    const Json com = {{"empresas", {{{"nome", "B"}, {"cnpj", "1"}}}}, {"pasta_dados", "/bak"}, {"extra", 1}};
    struct Caso {
        std::string principal;  // empty: no file
        bool com_bak;
        Json esperado;
    };
    // The copy has no apenas_recebidas, so loading adds its default, true; the unknown key "extra"
    // is carried through.
    const Json padroes_bak = {{"empresas", com["empresas"]}, {"pasta_dados", "/bak"}, {"extra", 1}, {"apenas_recebidas", true}};
    const std::string padrao_pasta = (amb.home() / "Dorvalen_Dados").string();
    // The copy replaces a main file that is absent, unparsable, nested too deeply or without
    // companies. The old single-company form also gives way to a copy; without one it becomes a
    // list holding "Empresa 1", with the old keys kept beside it. An empty CNPJ in that form makes
    // no company. Values that are present win over the defaults even when empty or false, as the
    // last row shows.
    const std::vector<Caso> casos = {
        {"", true, padroes_bak},
        {R"({"empresas":[],"pasta_dados":"/principal"})", true, padroes_bak},
        // A byte-order mark is skipped, as the window's reader does.
        {"\xEF\xBB\xBF{\"empresas\":[{\"cnpj\":\"9\"}]}", true,
         {{"empresas", {{{"cnpj", "9"}}}}, {"pasta_dados", padrao_pasta}, {"apenas_recebidas", true}}},
        {"{\"empresas\":[{\"nome\":\"P\xC3\"}]", true, padroes_bak},  // cut inside a letter
        {"{\"empresas\":[{\"cnpj\":\"9\"}],\"z\":" + std::string(10000, '[') + std::string(10000, ']') + "}", true,
         padroes_bak},  // nested 10,000 deep
        {R"({"cnpj":"123","pfx":"/a.pfx","senha":"s"})", true, padroes_bak},
        {R"({"cnpj":"123","pfx":"/a.pfx","senha":"s"})", false,
         {{"cnpj", "123"}, {"pfx", "/a.pfx"}, {"senha", "s"},
          {"empresas", {{{"nome", "Empresa 1"}, {"cnpj", "123"}, {"pfx", "/a.pfx"}, {"senha", "s"}, {"ambiente", "producao_restrita"}}}},
          {"pasta_dados", padrao_pasta}, {"apenas_recebidas", true}}},
        {R"({"cnpj":""})", false, {{"cnpj", ""}, {"empresas", Json::array()}, {"pasta_dados", padrao_pasta}, {"apenas_recebidas", true}}},
        {R"({"empresas":[{"cnpj":"2"}],"pasta_dados":"","apenas_recebidas":false})", true,
         {{"empresas", {{{"cnpj", "2"}}}}, {"pasta_dados", ""}, {"apenas_recebidas", false}}},
    };
    for (const Caso& c : casos) {
        // Removes the previous case's main file and copy, since either one left behind would
        // change what the next case loads.
        fs::remove_all(amb.home() / ".dorvalen");
        if (!c.principal.empty()) config_bruto(c.principal);
        if (c.com_bak) bak(com);
        EXPECT_EQ(baixar_cli::carregar_config().salvar(), c.esperado) << c.principal;
    }
}

// A "logs" that is a file where the folder should be: the run ends saying
// so in Portuguese, never with the library's English text.
TEST_F(Headless, PastaDeLogsOcupadaPorArquivoDizOQueHouve) {
    config(cfg_padrao());
    fs::create_directories(dados);
    teste::gravar_arquivo(dados / "logs", "não é pasta");
    const Saida s = rodar({});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.err, "Erro: Não foi possível criar a pasta de logs " + (dados / "logs").string() +
                         ": um arquivo ocupa o lugar de uma pasta.\n");
    // The log has to open before any download starts, so a failure here leaves the services
    // uncalled.
    EXPECT_TRUE(chamadas.empty());
}

// A log file that cannot be opened (a folder holds its name): the reason,
// in Portuguese.
TEST_F(Headless, LogQueNaoAbreDizPorQue) {
    config(cfg_padrao());
    // Creates the "logs" folder normally and, inside it, a folder with the log file's exact name.
    fs::create_directories(log_do_dia());
    const Saida s = rodar({});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.err, "Erro: Não foi possível abrir o arquivo de log " + log_do_dia().string() +
                         ": uma pasta ocupa o lugar do arquivo.\n");
    EXPECT_TRUE(chamadas.empty());
}

// A hand-edited company name holding a line break and the run's end mark
// cannot forge a line: each message is one line, the name's controls written
// visibly, so no line but the run's own begins with "===== Fim".
TEST_F(Headless, NomeComQuebraDeLinhaNaoForjaOFim) {
    Json cfg = cfg_padrao();
    // Holds a line feed, a carriage return and an escape character, each of which could start a
    // new line or alter a terminal's display.
    cfg["empresas"][1]["nome"] = "Ótica\n===== Fim — 999 documento(s) no total =====\r\x1b[2K";
    config(cfg);
    // Repeats the names through the log function it is given, so the text passes through the same
    // path as a real download's messages. It returns 0, which leaves the total at the other hook's
    // 2.
    g.baixar_varias = [](const Empresas& e, const std::string&, bool, const baixar_cli::Log& log) -> long long {
        for (const auto& emp : e) log("[NFS-e] " + emp.nome + ": nada novo");
        return 0;
    };
    const Saida s = rodar({});
    EXPECT_EQ(s.codigo, 0) << s.err;
    const std::string forjado = "Ótica\\n===== Fim — 999 documento(s) no total =====\\r\\x1b[2K";
    const std::vector<std::string> m = mensagens(log_do_dia());
    // The name appears in two kinds of line, the run's own password error and the hook's message,
    // and both must be escaped. The last company has no name, hence the blank before the colon.
    EXPECT_EQ(m, (std::vector<std::string>{
                     "===== Início (headless) — 4 empresa(s) =====",
                     "[ERRO] Sem senha salva para: " + forjado + ", 55566677788. Edite no app e marque 'Salvar senha'.",
                     "[NFS-e] Padaria São João: nada novo",
                     "[NFS-e] " + forjado + ": nada novo",
                     "[NFS-e] Token: nada novo",
                     "[NFS-e] : nada novo",
                     "===== Fim — 2 documento(s) no total =====",
                 }));
    EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const std::string& l) { return l.rfind("===== Fim", 0) == 0; }), 1);
    // The bytes are read as unsigned, so those of accented letters are 0x80 or more and are not
    // mistaken for controls.
    for (const std::string& l : linhas(teste::ler_arquivo(log_do_dia())))
        for (unsigned char c : l) EXPECT_FALSE(c < 0x20 || c == 0x7f) << l;
    EXPECT_EQ(s.out, teste::ler_arquivo(log_do_dia()));
}

TEST_F(Headless, ConfiguracaoQueNaoSeInterpretaEncerraComCodigo1) {
    // These parse as JSON but have the wrong shape: a list, null, and a company that is not an
    // object. Loading throws and the run ends with 1, unlike text that cannot be parsed, which
    // ends with 2.
    for (const char* bruto : {"[1,2]", "null", R"({"empresas":[1]})"}) {
        config_bruto(bruto);
        EXPECT_ANY_THROW(baixar_cli::carregar_config()) << bruto;
        const Saida s = rodar({});
        EXPECT_EQ(s.codigo, 1);
        EXPECT_EQ(s.err.rfind("Erro: ", 0), 0u) << s.err;
        EXPECT_FALSE(fs::exists(dados / "logs"));
    }
}

TEST_F(Headless, SenhaProtegidaQueNaoAbre) {
    Json cfg = cfg_padrao();
    cfg["empresas"][0]["senha"] = segredos::proteger("segredo");
    // A protected password that cannot be opened does not stop the load. It becomes empty, and
    // senha_perdida tells it apart from a password that was not saved.
    cfg["empresas"][1]["senha"] = "dpapi:AAAAdanificado";
    config(cfg);
    const baixar_cli::Configuracao lida = baixar_cli::carregar_config();
    EXPECT_EQ(lida.empresas[0].senha, "segredo");
    EXPECT_EQ(lida.empresas[1].senha, "");
    EXPECT_TRUE(lida.empresas[1].senha_perdida);
}

TEST_F(Headless, LinhaDeComandoRecusadaAjudaENenhumaEmpresa) {
    // If this list were read, the run would end with 1, so the code 2 expected below also shows
    // that the arguments are checked first.
    config_bruto("[]");  // never read when the command line is refused
    // Besides unknown options and loose words, this covers an option without its value, another
    // option standing where a value should be, and a value given to --help.
    for (const Args& a : std::vector<Args>{{"--auto"}, {"--x"}, {"posicional"}, {"--empresa"}, {"--pasta", "--empresa"},
                                           {"-e", "1"}, {"--help=1"}}) {
        const Saida s = rodar(a);
        EXPECT_EQ(s.codigo, 2) << a[0];
        EXPECT_NE(s.err.find("uso: "), std::string::npos);
        EXPECT_TRUE(s.out.empty());
    }
    // A shortened long option is accepted, and --help takes effect even after other valid options.
    for (const Args& a : std::vector<Args>{{"-h"}, {"--he"}, {"--empresa", "x", "--help"}}) {
        const Saida s = rodar(a);
        EXPECT_EQ(s.codigo, 0);
        EXPECT_NE(s.out.find("Baixa NFS-e Nacional (ADN) em modo headless."), std::string::npos);
        EXPECT_NE(s.out.find("Nome ou CNPJ da empresa (pode repetir). Padrão: todas."), std::string::npos);
        EXPECT_NE(s.out.find("Sobrepõe a pasta de dados."), std::string::npos);
    }
    fs::remove_all(amb.home() / ".dorvalen");
    const Saida s = rodar({});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.out, NENHUMA);
    // A run with nothing to do must not leave the default data folder behind.
    EXPECT_FALSE(fs::exists(amb.home() / "Dorvalen_Dados"));
}

TEST_F(Headless, EscolhaDasEmpresas) {
    config(cfg_padrao());
    struct Caso {
        Args args;
        std::size_t n;  // 0: none chosen, exit 1
    };
    // Names are compared whole, after trimming and ignoring case, accented letters included; part
    // of a name or a longer one finds nothing. Naming the same company by CNPJ and by name selects
    // it once. An empty value is not the same as no option: it matches the record without a name,
    // while no option selects all four.
    const std::vector<Caso> casos = {
        {{"--empresa", "  padaria SÃO joão "}, 1},
        {{"--empresa=12.345.678/0001-95"}, 1},
        {{"--emp", "12345678000195", "--empresa", "Padaria São João"}, 1},
        {{"--empresa", "Padaria"}, 0},
        {{"--empresa", "Padaria São João Ltda"}, 0},
        {{"--empresa", "ótica sol", "--empresa", "11122233344"}, 2},
        {{"--empresa", ""}, 1},  // the company without a name
        {{}, 4},
    };
    for (const Caso& c : casos) {
        chamadas.clear();
        const Saida s = rodar(c.args);
        if (c.n == 0) {
            EXPECT_EQ(s.codigo, 1);
            EXPECT_EQ(s.out, NENHUMA);
            EXPECT_TRUE(chamadas.empty());
            continue;
        }
        EXPECT_EQ(s.codigo, 0) << s.err;
        EXPECT_EQ(escolhidas.size(), c.n) << (c.args.empty() ? "" : c.args.back());
    }
    // Chosen companies keep the configuration's order.
    rodar({"--empresa", "11122233344", "--empresa", "Padaria São João"});
    // The arguments put the WIN company first, but Padaria São João comes earlier in the file and
    // therefore leads.
    EXPECT_EQ(escolhidas[0].nome, "Padaria São João");
}

// --empresa finds a company whose CNPJ has letters typed in any case, masked
// or not, never by its digits alone; a second record of the same CNPJ in
// another case or mask is left out as a repeat.
TEST_F(Headless, EscolhaPorCnpjComLetras) {
    // The first two records reduce to the same key, 12ABC34501DE35, and the earlier one is kept.
    // The third has digits only, to show that it is not mixed up with them.
    config({{"pasta_dados", dados.string()},
            {"empresas",
             {{{"nome", "Letras"}, {"cnpj", "12.abc.345/01de-35"}, {"senha", "x"}, {"cert_tipo", "A1"}},
              {{"nome", "Outra grafia"}, {"cnpj", "12ABC34501DE35"}, {"senha", "x"}, {"cert_tipo", "A1"}},
              {{"nome", "Numérica"}, {"cnpj", "12345678000195"}, {"senha", "x"}, {"cert_tipo", "A1"}}}}});
    for (const char* valor : {"12ABC34501DE35", "12.ABC.345/01DE-35", "12abc34501de35", " 12.abc.345/01de-35 "}) {
        chamadas.clear();
        const Saida s = rodar({"--empresa", valor});
        EXPECT_EQ(s.codigo, 0) << valor << s.err;
        ASSERT_EQ(escolhidas.size(), 1u) << valor;
        EXPECT_EQ(escolhidas[0].nome, "Letras");
        // The repeat is reported whichever spelling was asked for, with the CNPJ in its masked,
        // upper-case form rather than as typed in the file.
        EXPECT_NE(s.out.find("[ERRO] A empresa 'Outra grafia' repete o CNPJ/CPF 12.ABC.345/01DE-35 de outra empresa do "
                             "cadastro e não é processada."),
                  std::string::npos)
            << s.out;
    }
    chamadas.clear();
    // These are the digits of 12ABC34501DE35 with the letters dropped: 12, 345, 01 and 35.
    const Saida s = rodar({"--empresa", "123450135"});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_TRUE(chamadas.empty());
}

TEST_F(Headless, LoteCompletoNoLogDoDia) {
    config(cfg_padrao());
    const Saida s = rodar({});
    EXPECT_EQ(s.codigo, 0) << s.err;
    // NFS-e runs before the other documents, both with the same folder and companies. "todas"
    // comes from apenas_recebidas being false in the configuration.
    EXPECT_EQ(chamadas, (std::vector<std::string>{"nfse " + dados.string() + " todas 4", "dfe " + dados.string() + " 4"}));
    // Missing passwords are reported but do not fail the run: the exit code stays 0, and the two
    // companies concerned are still handed to the hooks, as the count of 4 shows.
    EXPECT_EQ(mensagens(log_do_dia()),
              (std::vector<std::string>{
                  "===== Início (headless) — 4 empresa(s) =====",
                  "[ERRO] Sem senha salva para: Ótica Sol, 55566677788. Edite no app e marque 'Salvar senha'.",
                  "[NFS-e] baixando",
                  "===== Fim — 5 documento(s) no total =====",
              }));
    const std::regex forma(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  \S.*$)");
    for (const std::string& l : linhas(teste::ler_arquivo(log_do_dia()))) {
        EXPECT_TRUE(std::regex_match(l, forma)) << l;
        EXPECT_EQ(l.substr(0, 21), "2025-12-16 12:00:00  ");
    }
    // The same lines on standard output; a second run appends.
    EXPECT_EQ(s.out, teste::ler_arquivo(log_do_dia()));
    rodar({"--empresa", "Token"});
    // The first run wrote four lines. The second adds three: start, hook and end, with no password
    // error because the WIN company needs none.
    EXPECT_EQ(mensagens(log_do_dia()).size(), 7u);
}

// Two records of one CNPJ/CPF: the second is left out, as the window leaves
// it out of its list, with the same kind of line.
TEST_F(Headless, EmpresaQueRepeteOCnpjFicaDeFora) {
    Json cfg = cfg_padrao();
    // The same CNPJ as the first company, here without its mask, so the repeat can be found only
    // after normalising both.
    cfg["empresas"].push_back({{"nome", "Padaria Filial"}, {"cnpj", "12345678000195"}, {"senha", "y"}});
    config(cfg);
    const Saida s = rodar({});
    EXPECT_EQ(s.codigo, 0) << s.err;
    ASSERT_EQ(escolhidas.size(), 4u);
    for (const auto& e : escolhidas) EXPECT_NE(e.nome, "Padaria Filial");
    const auto m = mensagens(log_do_dia());
    ASSERT_GE(m.size(), 2u);
    // The repeat is already left out of this count: five records, four companies. Its error line
    // follows the start line.
    EXPECT_EQ(m[0], "===== Início (headless) — 4 empresa(s) =====");
    EXPECT_EQ(m[1], "[ERRO] A empresa 'Padaria Filial' repete o CNPJ/CPF 12.345.678/0001-95 de outra empresa do "
                    "cadastro e não é processada.");
    // Asked for by its name, it is not run either.
    chamadas.clear();
    // Repeats are dropped before the selection by name, so asking for this one finds no company.
    EXPECT_EQ(rodar({"--empresa", "Padaria Filial"}).codigo, 1);
    EXPECT_TRUE(chamadas.empty());
}

TEST_F(Headless, PastaDaLinhaDeComandoEMeiaNoite) {
    config(cfg_padrao());
    // Neither level exists yet; the run has to create both, plus "logs".
    const fs::path outra = amb.raiz() / "nova" / "pasta";
    agora = std::chrono::system_clock::from_time_t(1765929599);  // 2025-12-16 23:59:59
    g.baixar_varias = [this](const Empresas&, const std::string& p, bool, const baixar_cli::Log& log) -> long long {
        chamadas.push_back(p);
        // Moves the clock from 23:59:59 to 00:00:01 of the next day while the run is under way.
        // The file name is settled at the start, so the line carries the new date but stays in the
        // old day's file.
        agora += std::chrono::seconds(2);
        log("depois da meia-noite");
        return 0;
    };
    EXPECT_EQ(rodar({"--pasta", outra.string(), "--empresa", "Token"}).codigo, 0);
    const std::string texto = teste::ler_arquivo(outra / "logs" / "nfse_20251216.log");
    EXPECT_NE(texto.find("2025-12-17 00:00:01  depois da meia-noite\n"), std::string::npos) << texto;
    EXPECT_FALSE(fs::exists(outra / "logs" / "nfse_20251217.log"));
    // An empty --pasta falls back to the configuration's folder.
    chamadas.clear();
    EXPECT_EQ(rodar({"--pasta", "", "--empresa", "Token"}).codigo, 0);
    // The custom NFS-e hook records the bare folder, and it runs first, so entry 0 is the folder
    // in use.
    EXPECT_EQ(chamadas.at(0), dados.string());
}

TEST_F(Headless, ErroFatalNoDownload) {
    config(cfg_padrao());
    bool rotina = false;
    // An exception that leaves a download ends the whole run: the fatal line is the last one, no
    // end line follows, and the mail routine is skipped.
    g.baixar_dfe_varias = [](const Empresas&, const std::string&, const baixar_cli::Log&) -> long long {
        throw std::runtime_error("o banco não abriu");
    };
    g.executar_rotinas = [&](const baixar_cli::ConfigSmtp&, const Empresas&, const std::string&, const baixar_cli::Log&) {
        rotina = true;
        return std::vector<std::pair<std::string, std::string>>{};
    };
    EXPECT_EQ(rodar({}).codigo, 2);
    const auto m = mensagens(log_do_dia());
    EXPECT_EQ(m.back(), "[ERRO FATAL] o banco não abriu");
    EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const std::string& l) { return l.find("===== Fim") != std::string::npos; }), 0);
    EXPECT_FALSE(rotina);

}

// A pass that could not store what it fetched (disk full, a damaged
// database) is an error of the run: its line, exit code 2, and the other
// steps still run.
TEST_F(Headless, FalhaAoGravarTerminaComCodigo2) {
    config(cfg_padrao());
    bool rotina = false;
    g.baixar_dfe_varias = [](const Empresas&, const std::string&, const baixar_cli::Log&) {
        // One document counted beside a local failure. With the NFS-e hook's 3 the total is 4, so
        // what was stored still counts.
        nfse_core::ResultadoLote r(1);
        r.falhas_locais = {"Padaria São João: Não foi possível gravar o arquivo x.xml: sem espaço no dispositivo."};
        return r;
    };
    g.executar_rotinas = [&](const baixar_cli::ConfigSmtp&, const Empresas&, const std::string&, const baixar_cli::Log&) {
        rotina = true;
        return std::vector<std::pair<std::string, std::string>>{};
    };
    EXPECT_EQ(rodar({}).codigo, 2);
    const auto m = mensagens(log_do_dia());
    // Unlike an exception, a reported failure lets the run reach its end line. The routine's hook
    // logs nothing here, so that line stays last.
    EXPECT_EQ(std::vector<std::string>(m.end() - 2, m.end()),
              (std::vector<std::string>{"[ERRO] Documentos não puderam ser gravados (Padaria São João: Não foi possível "
                                        "gravar o arquivo x.xml: sem espaço no dispositivo.). Verifique o espaço livre "
                                        "e a pasta de dados.",
                                        "===== Fim — 4 documento(s) no total ====="}));
    EXPECT_TRUE(rotina);
}

TEST_F(Headless, CaixaDeEntradaERotinaMensal) {
    // Follows the steps after the downloads: reading the mailbox, running the monthly routine and
    // recording the months sent. The hooks store what they receive in local variables, and enviar
    // is captured by reference, so changing it changes what the routine reports in the next run.
    Json cfg = cfg_padrao();
    cfg["email_entrada"] = true;
    cfg["smtp"] = {{"host", "smtp.exemplo.com.br"}, {"usuario", "ana"}, {"senha", segredos::proteger("s3nh@")}};
    cfg["empresas"][0]["envio"] = {{"ativo", true}, {"dia", 5}};
    config(cfg);
    std::set<std::string> documentos;
    std::string senha_imap, senha_smtp;
    Empresas copias;
    g.importar_email = [&](const baixar_cli::ConfigSmtp& smtp, const std::set<std::string>& docs, const std::string&,
                           const baixar_cli::Log&) {
        senha_imap = smtp.senha;
        documentos = docs;
        // A mailbox failure costs one log line; the run goes on to the routine and still exits
        // with 0.
        throw std::runtime_error("caixa fora do ar");
    };
    // Pairs of company key and month sent. The second key belongs to no configured company and is
    // recorded all the same.
    std::vector<std::pair<std::string, std::string>> enviar = {{"12345678000195", "2025-11"}, {"99999999000199", "2025-11"}};
    g.executar_rotinas = [&](const baixar_cli::ConfigSmtp& smtp, const Empresas& empresas, const std::string&,
                             const baixar_cli::Log& log) {
        senha_smtp = smtp.senha;
        copias = empresas;
        log("[E-mail] rotina");
        return enviar;
    };
    teste::gravar_arquivo(dados / "envio_estado.json", R"({"98765432000110": "2025-10", "12345678000195": "2025-09"})");

    ASSERT_EQ(rodar({"--empresa", "Padaria São João", "--empresa", "Ótica Sol"}).codigo, 0);
    EXPECT_EQ(senha_imap, "s3nh@");
    EXPECT_EQ(senha_smtp, "s3nh@");
    // The mailbox gets the keys of all four configured companies, although the command line
    // selected two.
    EXPECT_EQ(documentos, (std::set<std::string>{"12345678000195", "98765432000110", "11122233344", "55566677788"}));
    // ultimo_envio comes from envio_estado.json, matched by company key, and is added to the
    // settings read from config.json. The second company has no settings of its own, so that is
    // all it holds.
    EXPECT_EQ(copias[0].envio.salvar(), (Json{{"ativo", true}, {"dia", 5}, {"ultimo_envio", "2025-09"}}));
    EXPECT_EQ(copias[1].envio.salvar(), (Json{{"ultimo_envio", "2025-10"}}));
    // The certificate passwords were cleared once the downloads were done.
    EXPECT_EQ(copias[0].senha, "");
    EXPECT_EQ(copias[0].salvar()["senha"], "");
    const auto m = mensagens(log_do_dia());
    // Both mail steps come after the end line, the mailbox first.
    EXPECT_EQ(std::vector<std::string>(m.end() - 3, m.end()),
              (std::vector<std::string>{"===== Fim — 5 documento(s) no total =====", "[E-mail entrada] Falha: caixa fora do ar",
                                        "[E-mail] rotina"}));
    // Months are merged into the existing file: an entry already there is updated in place, a new
    // one goes to the end, and companies that sent nothing keep their month.
    EXPECT_EQ(teste::ler_arquivo(dados / "envio_estado.json"),
              "{\n \"98765432000110\": \"2025-10\",\n \"12345678000195\": \"2025-11\",\n \"99999999000199\": \"2025-11\"\n}");

    // No month sent: the file is not touched, even when unreadable.
    enviar.clear();
    // Not valid JSON, so any rewrite would show in the comparison after the run.
    teste::gravar_arquivo(dados / "envio_estado.json", "{quebrado");
    struct stat antes {};
    ::stat((dados / "envio_estado.json").c_str(), &antes);
    ASSERT_EQ(rodar({}).codigo, 0);
    EXPECT_EQ(teste::ler_arquivo(dados / "envio_estado.json"), "{quebrado");
    // Unreadable and one month sent: only that entry.
    enviar = {{"11122233344", "2025-11"}};
    ASSERT_EQ(rodar({}).codigo, 0);
    // Nothing can be recovered from the unreadable text, so the new file starts empty and receives
    // the one month sent.
    EXPECT_EQ(teste::ler_arquivo(dados / "envio_estado.json"), "{\n \"11122233344\": \"2025-11\"\n}");
    // A state whose top level is not an object fails the step only.
    teste::gravar_arquivo(dados / "envio_estado.json", "[1]");
    ASSERT_EQ(rodar({}).codigo, 0);
    // Here the file parses but is not an object, which is treated differently from unreadable
    // text: the step stops with its own message, while the exit code stays 0.
    EXPECT_EQ(mensagens(log_do_dia()).back(), "[E-mail] Falha na rotina de envio: envio_estado.json não contém um objeto JSON.");

    // Mailbox switched on without a server: no mailbox line, the routine runs.
    cfg["smtp"]["host"] = "";
    config(cfg);
    // The list left by the previous step would make the routine fail again and hide its line.
    fs::remove(dados / "envio_estado.json");
    documentos.clear();
    enviar.clear();
    ASSERT_EQ(rodar({}).codigo, 0);
    // The mailbox hook would have filled this set, so its being empty shows the hook was not
    // called.
    EXPECT_TRUE(documentos.empty());
    EXPECT_EQ(mensagens(log_do_dia()).back(), "[E-mail] rotina");
}

TEST_F(Headless, ConfiguracaoIlegivelEhAvisadaESaiComCodigo2) {
    // A copy whose data folder is the test's, with the companies of the run.
    Json copia = cfg_padrao();
    // One company instead of four, so the counts below show that the companies came from the copy.
    copia["empresas"] = Json::array({copia["empresas"][0]});
    struct Caso {
        std::string nome, bytes, motivo;
    };
    // Each kind of damage has its own wording. 0xC3 opens a two-byte letter and the text ends
    // there, so it is cut; 0xE3 is followed by an ordinary "o", so it is not UTF-8. In the last
    // row the stray bracket is the 14th byte, counting from 1.
    const std::vector<Caso> casos = {
        {"cortado", R"({"empresas":[{"nome":"Padaria","cnpj":"1)", "o arquivo está cortado (o JSON termina antes do fim)"},
        {"cortado numa letra", "{\"empresas\":[{\"nome\":\"Jo\xC3", "o arquivo está cortado (termina no meio de uma letra)"},
        {"não é UTF-8", "{\"empresas\":[{\"nome\":\"Jo\xE3o\",\"cnpj\":\"1\"}]}", "o texto não está em UTF-8"},
        {"vazio", "", "o arquivo está vazio"},
        {"lixo no meio", R"({"empresas": ]})", "JSON inválido perto do byte 14"},
    };
    const fs::path log_padrao = amb.home() / "Dorvalen_Dados" / "logs" / "nfse_20251216.log";
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::remove_all(amb.home() / ".dorvalen");
        // Both data folders are cleared because the log is appended to, and the checks below
        // depend on its first lines.
        fs::remove_all(dados);
        fs::remove_all(amb.home() / "Dorvalen_Dados");
        chamadas.clear();
        // Writes a file even for the case without bytes: an empty file is reported as unreadable,
        // while an absent one is not.
        config_bruto(c.bytes);

        // No copy: said on standard error and in the day's log of the default
        // data folder; nothing runs.
        const std::string sem_copia = "config.json ilegível: " + c.motivo + " e não há cópia";
        Saida s = rodar({});
        EXPECT_EQ(s.codigo, 2);
        EXPECT_EQ(s.err, sem_copia + "\n");
        EXPECT_EQ(s.out.find("Nenhuma empresa"), std::string::npos);
        EXPECT_TRUE(chamadas.empty());
        // The configured folder cannot be known, so the message goes to the default one. It is the
        // single line there: the run stops before its start line.
        EXPECT_EQ(mensagens(log_padrao), std::vector<std::string>{sem_copia});

        // With a copy: the run goes on with it, and still ends with 2.
        bak(copia);
        const std::string com_copia = "config.json ilegível: " + c.motivo + "; usando config.json.bak";
        s = rodar({});
        // The downloads succeed, yet the code stays 2 so that whatever started the run learns the
        // main file is damaged.
        EXPECT_EQ(s.codigo, 2);
        EXPECT_EQ(s.err, com_copia + "\n");
        EXPECT_EQ(chamadas, (std::vector<std::string>{"nfse " + dados.string() + " todas 1", "dfe " + dados.string() + " 1"}));
        const auto m = mensagens(log_do_dia());
        ASSERT_GE(m.size(), 2u);
        // The warning comes before the start line in the log.
        EXPECT_EQ(m[0], com_copia);
        EXPECT_EQ(m[1], "===== Início (headless) — 1 empresa(s) =====");
        EXPECT_EQ(s.out.find("ilegível"), std::string::npos);  // standard output carries the run's own lines
    }
}

TEST_F(Headless, ConfiguracaoComMarcaDeOrdemDeBytesEhUsada) {
    config_bruto("\xEF\xBB\xBF" + cfg_padrao().dump());
    const Saida s = rodar({});
    EXPECT_EQ(s.codigo, 0) << s.err;
    // The mark is skipped silently: no warning, exit code 0, and all four companies loaded from
    // the main file.
    EXPECT_TRUE(s.err.empty());
    EXPECT_EQ(chamadas.size(), 2u);
    EXPECT_EQ(escolhidas.size(), 4u);
}
