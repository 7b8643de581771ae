/*
 * Checks how a scheduled run is put into words: the quoted command line, the program path with its
 * arguments, and the batch file that starts it. Text is compared byte for byte, since the output
 * mixes CRLF line ends with single-byte cp1252 characters. Tests that need a running program
 * replace its path through a hook, and the `Comando` fixture undoes this after each one. The batch
 * file tests then go from company JSON through `Empresa::carregar` to `gravar_bat`, and read the
 * returned path or its contents.
 */
#include "platform/pacote_costura.hpp"
#include "scheduling/comando.hpp"
#include "scheduling/comando_costura.hpp"
#include "scheduling/comando_interno.hpp"

#include "apoio/apoio_testes.hpp"
#include "platform/agendador_tarefas.hpp"
#include "platform/pacote.hpp"
#include "config/versao.hpp"
#include "config/versao_costura.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using configuracao::Empresa;

namespace {

// A fake installation: an executable "dorvalen" in `pasta`, taken as the
// running program.
fs::path instalar_programa(const fs::path& pasta) {
    const fs::path exe = pasta / "dorvalen";
    teste::gravar_script(exe, "exit 0\n");
    // This override outlives the call, so callers rely on the fixture's `TearDown` to clear it.
    agendador::_definir_executavel_para_teste(exe);
    return exe;
}

// Clears the overrides these tests set, even after a failed assertion. `TearDown` runs before
// `amb` is destroyed, so the override is gone before the temporary environment that held the
// executable.
class Comando : public ::testing::Test {
protected:
    void TearDown() override {
        agendador::_definir_executavel_para_teste(std::nullopt);
        plataforma::definir_resposta_pacote_para_teste(std::nullopt);
        atualizador::_esquecer_empacotado_para_teste();
    }
    teste::AmbienteTemporario amb;
};

}  // namespace

TEST(LinhaDeComando, AspasEBarrasComoOWindowsSepara) {
    // Quotes appear only around an empty argument or one with a space or tab. Backslashes stay
    // single unless a quote follows: `a\"b` becomes `a\\\"b`, one backslash doubled and one more
    // to escape the quote. In `c:\minha pasta\` the last backslash is doubled because the closing
    // quote comes next, while `c:\pasta\` needs no quotes and stays as it is.
    const std::vector<std::pair<std::vector<std::string>, std::string>> casos = {
        {{"/opt/dorvalen", "--auto", "--empresa", "123"}, "/opt/dorvalen --auto --empresa 123"},
        {{"C:\\Program Files\\Dorvalen\\Dorvalen.exe", "--auto"}, "\"C:\\Program Files\\Dorvalen\\Dorvalen.exe\" --auto"},
        {{""}, "\"\""},
        {{"a\tb"}, "\"a\tb\""},
        {{"a\"b"}, "a\\\"b"},
        {{"a\\\"b"}, "a\\\\\\\"b"},
        {{"c:\\pasta\\"}, "c:\\pasta\\"},
        {{"c:\\minha pasta\\"}, "\"c:\\minha pasta\\\\\""},
        {{"a\\\\b"}, "a\\\\b"},
    };
    for (const auto& [args, esperado] : casos) {
        EXPECT_EQ(agendador::linha_de_comando(args), esperado);
        // The scheduler tool splits it back into the same arguments.
        EXPECT_EQ(plataforma::agendador_tarefas::dividir_linha_de_comando(esperado), args) << esperado;
    }
}

TEST(Ascii, DobraAcentosEDescartaOResto) {
    EXPECT_EQ(agendador::_ascii("São João"), "Sao Joao");
    EXPECT_EQ(agendador::_ascii("ﬁno Жук"), "fino ");
    EXPECT_EQ(agendador::_ascii(""), "");
    // Unlike `_ascii`, which expands the ligature to "fi" and drops Cyrillic, this conversion puts
    // one `?` for each character it can't represent, U+0081 included.
    EXPECT_EQ(agendador::para_cp1252("ã€ﬁЖ\u0081"), "\xe3\x80??" "?");
}

TEST_F(Comando, ProgramaDaExecucao) {
    const fs::path pasta = amb.raiz() / "inst";
    fs::create_directories(pasta);
    const fs::path outro = pasta / "teste-bin";
    teste::gravar_script(outro, "exit 0\n");
    agendador::_definir_executavel_para_teste(outro);
    // Only the running executable qualifies.
    EXPECT_EQ(agendador::_exe_programa(), outro.string());
    // "dorvalen" beside it wins when it is an executable file.
    teste::gravar_script(pasta / "dorvalen", "exit 0\n");
    EXPECT_EQ(agendador::_exe_programa(), (pasta / "dorvalen").string());
    // Neither is executable: the path beside the executable all the same.
    fs::permissions(pasta / "dorvalen", fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(outro);
    EXPECT_EQ(agendador::_exe_programa(), (pasta / "dorvalen").string());

    // The CNPJ is passed as digits only, so its punctuation never reaches the command line.
    const agendador::Comando c = agendador::comando_execucao("12.345.678/0001-95");
    EXPECT_EQ(c.programa, (pasta / "dorvalen").string());
    EXPECT_EQ(c.argumentos, (std::vector<std::string>{"--auto", "--empresa", "12345678000195"}));
}

TEST_F(Comando, PacoteDaLojaUsaOAtalhoDoAplicativo) {
    plataforma::definir_resposta_pacote_para_teste(122);
    atualizador::_esquecer_empacotado_para_teste();
    ::setenv("LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local", 1);
    EXPECT_EQ(agendador::comando_execucao("123").programa, "C:\\Users\\ana\\AppData\\Local\\Microsoft\\WindowsApps\\dorvalen.exe");
    ::unsetenv("LOCALAPPDATA");
    // Without the variable the result is a relative path, not an error.
    EXPECT_EQ(agendador::comando_execucao("123").programa, "Microsoft\\WindowsApps\\dorvalen.exe");
}

TEST_F(Comando, ArquivoDeComandosByteABytes) {
    const fs::path exe = instalar_programa(amb.raiz() / "Meu Programa");
    // Day 0 is Monday, so 0 to 4 prints as `Seg-Sex`; `8:00` is padded to `08:00`, and an interval
    // of 0 adds nothing to the agenda line.
    const Empresa empresa = Empresa::carregar({
        {"nome", "Padaria São João Ltda."},
        {"cnpj", "12.345.678/0001-95"},
        {"agenda", {{"ativo", true}, {"dias", {0, 1, 2, 3, 4}}, {"inicio", "8:00"}, {"intervalo_h", 0}}},
    });
    const fs::path arq = agendador::gravar_bat(empresa, amb.raiz() / "base");
    EXPECT_EQ(arq, amb.raiz() / "base" / "agendamentos" / "12345678000195_Padaria_Sao_Joao_Ltda_.bat");
    // The empty `""` after `start` is the window title. Without it, `start` would take the quoted
    // program path as the title. The path needs its quotes because the folder name has a space.
    const std::string esperado =
        "@echo off\r\n"
        "REM Busca automatica da empresa Padaria S\xe3o Jo\xe3o Ltda. (12.345.678/0001-95)\r\n"
        "REM Agenda: Seg-Sex \xb7 08:00\r\n"
        "REM O log fica em <pasta de dados>\\logs\\nfse_AAAAMMDD.log\r\n"
        "start \"\" /wait \"" + exe.string() + "\" --auto --empresa 12345678000195\r\n";
    EXPECT_EQ(teste::ler_arquivo(arq), esperado);

    // Rewritten in place, never appended to.
    agendador::gravar_bat(empresa, amb.raiz() / "base");
    EXPECT_EQ(teste::ler_arquivo(arq), esperado);
}

TEST_F(Comando, NomesForaDoCodigoEQuebrasDeLinha) {
    instalar_programa(amb.raiz() / "prog");
    // The same name takes two forms. In the file name the ligature becomes `fi`, the Cyrillic
    // vanishes and the space, CR and LF left in a row collapse into one underscore. In the REM
    // line, CR and LF each become a space, hence the two spaces before `echo`.
    const Empresa empresa = Empresa::carregar({{"nome", "ﬁna Жар\r\necho ruim"}, {"cnpj", "12345678901"}});
    const fs::path arq = agendador::gravar_bat(empresa, amb.raiz());
    EXPECT_EQ(arq.filename(), "12345678901_fina_echo_ruim.bat");
    const std::string bytes = teste::ler_arquivo(arq);
    EXPECT_NE(bytes.find("REM Busca automatica da empresa ?na ???  echo ruim (12345678901)\r\nREM Agenda: \x97\r\n"), std::string::npos)
        << bytes;
    // Exactly five lines: the name could not start a line of its own.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 5);
}

TEST_F(Comando, ParteDoNomeDoArquivo) {
    instalar_programa(amb.raiz() / "prog");
    // The name part is cut at 40 characters after each run of other characters becomes one
    // underscore: 38 letters plus `_b` fit, but 39 plus `_` leave no room for the `b`. Only a
    // missing or empty name falls back to `empresa`; one that folds away entirely leaves nothing
    // after the first underscore.
    const std::vector<std::pair<ordered_json, std::string>> casos = {
        {{{"nome", "@@ @@"}, {"cnpj", "1"}}, "1__.bat"},
        {{{"nome", "Жук"}, {"cnpj", "1"}}, "1_.bat"},
        {{{"cnpj", "1"}}, "1_empresa.bat"},
        {{{"nome", ""}, {"cnpj", "1"}}, "1_empresa.bat"},
        {{{"nome", std::string(38, 'a') + " bc"}, {"cnpj", "1"}}, "1_" + std::string(38, 'a') + "_b.bat"},
        {{{"nome", std::string(39, 'a') + " b"}, {"cnpj", "1"}}, "1_" + std::string(39, 'a') + "_.bat"},
    };
    for (const auto& [empresa, nome] : casos)
        EXPECT_EQ(agendador::gravar_bat(Empresa::carregar(empresa), amb.raiz()).filename().string(), nome) << empresa.dump();
}

TEST_F(Comando, PastaQueNaoPodeSerCriadaFalhaParaOChamador) {
    instalar_programa(amb.raiz() / "prog");
    // A regular file already holds the folder's name, so the folder can't be created whatever
    // permissions the test runs with.
    teste::gravar_arquivo(amb.raiz() / "base" / "agendamentos", "um arquivo no lugar da pasta");
    EXPECT_ANY_THROW(agendador::gravar_bat(Empresa::carregar({{"cnpj", "1"}}), amb.raiz() / "base"));
}
