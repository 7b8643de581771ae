// The program's entry, run as a process with no display.
#include "apoio/apoio_testes.hpp"
#include "platform/processo.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

plataforma::ResultadoProcesso programa(Args args) {
    args.insert(args.begin(), DORVALEN_PROGRAMA);
    return plataforma::executar(args, std::chrono::seconds(60));
}

}  // namespace

TEST(Entrada, AutoEmQualquerPosicaoSemTela) {
    teste::AmbienteTemporario amb;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const char* v : {"DORVALEN_NFSE_PRODUCAO", "DORVALEN_NFSE_PRODUCAO_RESTRITA", "DORVALEN_DFE_PRODUCAO",
                          "DORVALEN_DFE_PRODUCAO_RESTRITA", "DORVALEN_API"})
        ::setenv(v, "https://127.0.0.1:9/", 1);

    auto r = programa({"--auto"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.saida, "Nenhuma empresa a processar. Cadastre no app (e salve a senha) ou verifique --empresa.\n");
    EXPECT_EQ(programa({"--auto", "--auto"}).codigo, 2);
    EXPECT_EQ(programa({"--auto", "--nada"}).codigo, 2);

    // Not "--auto": the window path, which ignores the arguments.
    for (const Args& a : std::vector<Args>{{}, {"--AUTO"}, {"--auto=1", "--empresa", "x"}}) {
        r = programa(a);
        EXPECT_EQ(r.codigo, 1);
        EXPECT_NE(r.erro.find("janela principal"), std::string::npos);
    }

    const fs::path dados = amb.raiz() / "dados";
    teste::gravar_arquivo(amb.home() / ".dorvalen" / "config.json",
                          R"({"pasta_dados":")" + dados.string() + R"(","empresas":[{"nome":"Token","cnpj":"11.122.233/0001-44","cert_tipo":"WIN"}]})");
    r = programa({"--empresa", "11122233000144", "--auto", "--pasta", (amb.raiz() / "outra").string()});
    // The store certificate is not configured: the downloads log and skip the company.
    EXPECT_EQ(r.codigo, 0) << r.erro;
    EXPECT_NE(r.saida.find("===== Início (headless) — 1 empresa(s) ====="), std::string::npos);
    EXPECT_NE(r.saida.find("===== Fim — 0 documento(s) no total ====="), std::string::npos) << r.saida;
    // The monthly routine runs on every run, after the end line, and says why it did nothing.
    const auto fim = r.saida.find("===== Fim");
    const auto rotina = r.saida.find("[E-mail] conta de envio não configurada (servidor/usuário); rotina ignorada.");
    EXPECT_NE(rotina, std::string::npos) << r.saida;
    EXPECT_GT(rotina, fim);
    ASSERT_TRUE(fs::is_directory(amb.raiz() / "outra" / "logs"));
    EXPECT_FALSE(fs::exists(dados));
}

// The program holds certificate passwords in clear: it never leaves a core
// dump. Seen from outside while the run waits on its configuration (a pipe
// that nobody writes yet).
TEST(Entrada, SemDespejoDeMemoria) {
    teste::AmbienteTemporario amb;
    const fs::path cfg = amb.home() / ".dorvalen" / "config.json";
    fs::create_directories(cfg.parent_path());
    ASSERT_EQ(::mkfifo(cfg.c_str(), 0600), 0);
    // Let the program inherit core dumps switched on, as a shell may give.
    rlimit antes{};
    ::getrlimit(RLIMIT_CORE, &antes);
    rlimit com_core = antes;
    com_core.rlim_cur = antes.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : antes.rlim_max;
    ::setrlimit(RLIMIT_CORE, &com_core);
    const char* argv[] = {DORVALEN_PROGRAMA, "--auto", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, DORVALEN_PROGRAMA, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ::setrlimit(RLIMIT_CORE, &antes);
    // Opening the pipe for writing returns once the program has opened it.
    const int fd = ::open(cfg.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::ifstream limites("/proc/" + std::to_string(pid) + "/limits");
    std::string linha, core;
    while (std::getline(limites, linha))
        if (linha.rfind("Max core file size", 0) == 0) core = linha;
    std::istringstream campos(core.substr(std::string("Max core file size").size()));
    std::string flexivel, rigido;
    campos >> flexivel >> rigido;
    EXPECT_EQ(flexivel, "0") << core;
    EXPECT_EQ(rigido, "0") << core;
    ASSERT_EQ(::write(fd, "{}", 2), 2);
    ::close(fd);
    int estado = 0;
    ASSERT_EQ(::waitpid(pid, &estado, 0), pid);
    EXPECT_EQ(WEXITSTATUS(estado), 1);  // no company: the usual end
}
