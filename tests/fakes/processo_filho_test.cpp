// Starting a test's child process and waiting until it says it is ready.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>

#include "fakes/processo_filho.hpp"

namespace {

using dorvalen::fakes::iniciar_filho;
using dorvalen::fakes::OpcoesFilho;
using dorvalen::fakes::parar_filho;

// The children wait for their stop on a read that never ends, not a pause.
TEST(ProcessoFilho, ProntoPeloFluxoEscolhidoEParadoPeloPid) {
    struct Caso {
        const char* nome;
        std::string script;
        OpcoesFilho opcoes;
        std::string lido;
    };
    const Caso casos[] = {
        {"saída padrão", "echo 'PRONTO 1 2'; exec tail -f /dev/null", {.pronto = "\n"}, "PRONTO 1 2\n"},
        {"erros, em grupo", "echo antes; echo 'x starting up' >&2; exec tail -f /dev/null",
         {.fluxo = STDERR_FILENO, .grupo_proprio = true, .pronto = "starting up"}, "x starting up\n"},
    };
    for (const auto& c : casos) {
        const auto f = iniciar_filho({"/bin/sh", "-c", c.script}, "o filho", c.opcoes);
        EXPECT_EQ(f.lido, c.lido) << c.nome;
        ::close(f.saida);
        const int st = parar_filho(f.pid, SIGTERM, c.opcoes.grupo_proprio);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << c.nome;
        EXPECT_EQ(parar_filho(f.pid, SIGTERM), -1) << c.nome << ": reaped once";
    }
}

TEST(ProcessoFilho, SemProntoRecusaComOQueDisse) {
    try {
        iniciar_filho({"/bin/sh", "-c", "echo porta ocupada; exit 3"}, "o servidor de teste", {.pronto = "PRONTO"});
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "o servidor de teste não ficou pronto: porta ocupada\n");
    }
    EXPECT_THROW(iniciar_filho({"/nao/existe"}, "o servidor de teste"), std::runtime_error);
    // Without a readiness text the stream is handed over as it is.
    const auto f = iniciar_filho({"/bin/echo", "linha"}, "o programa");
    char buf[16] = {};
    EXPECT_EQ(::read(f.saida, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "linha\n");
    ::close(f.saida);
    EXPECT_TRUE(WIFEXITED(parar_filho(f.pid, 0)));
}

// A test that dies without stopping its children (a crash, SIGKILL, a
// time-out) takes them along: here the "test" is a forked process that
// starts a child and ends at once.
TEST(ProcessoFilho, MorreComQuemOIniciou) {
    for (const bool grupo : {false, true}) {
        int canal[2];
        ASSERT_EQ(::pipe(canal), 0);
        const pid_t teste = ::fork();
        ASSERT_GE(teste, 0);
        if (teste == 0) {
            ::close(canal[0]);
            try {
                // Readiness on stderr: tail ends by itself once its stdout is a closed pipe.
                const auto f = iniciar_filho({"/bin/sh", "-c", "echo pronto >&2; exec tail -f /dev/null"}, "o filho",
                                             {.fluxo = STDERR_FILENO, .grupo_proprio = grupo, .pronto = "pronto"});
                (void)!::write(canal[1], &f.pid, sizeof f.pid);
            } catch (...) {
            }
            ::_exit(0);
        }
        ::close(canal[1]);
        pid_t neto = -1;
        const ssize_t n = ::read(canal[0], &neto, sizeof neto);
        ::close(canal[0]);
        int st = 0;
        ::waitpid(teste, &st, 0);
        ASSERT_EQ(n, static_cast<ssize_t>(sizeof neto)) << "grupo " << grupo;
        // Not our child: its end is watched through a pidfd (gone already: ESRCH).
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, neto, 0));
        if (pidfd < 0) {
            EXPECT_EQ(errno, ESRCH) << "grupo " << grupo;
            continue;
        }
        pollfd p{pidfd, POLLIN, 0};
        const int r = ::poll(&p, 1, 30000);
        ::close(pidfd);
        EXPECT_EQ(r, 1) << "grupo " << grupo << ": the child outlived the test";
        if (r != 1) ::kill(neto, SIGKILL);
    }
}

}  // namespace
