#pragma once
// A child process of the tests (a server, the program itself): started from
// an argument vector with one of its output streams coming back through a
// pipe, optionally in a process group of its own, and awaited until it says
// it is ready, a bounded wait on its own output and never a pause. Stopped
// by its PID (its group's, with `grupo_proprio`: what it started goes too).
// It dies with the test however the test ends: the kernel sends it SIGKILL
// when the thread that started it ends, so start children from the test's
// own thread, never from a helper thread that ends first.
//
//   auto f = dorvalen::fakes::iniciar_filho({"/usr/sbin/servidor", "-F"}, "o servidor de teste",
//                                           {.fluxo = STDERR_FILENO, .grupo_proprio = true, .pronto = "pronto"});
//   ... f.lido holds what it wrote up to "pronto"; f.saida reads the rest ...
//   dorvalen::fakes::parar_filho(f.pid, SIGKILL, true);
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dorvalen::fakes {

struct OpcoesFilho {
    int fluxo = STDOUT_FILENO;    // the child's stream that comes back (STDOUT_FILENO or STDERR_FILENO)
    bool grupo_proprio = false;   // its own process group, so that stopping it stops what it started
    std::string pronto{};         // what the child writes once ready; empty: wait for nothing
    std::chrono::milliseconds espera{30000};  // the longest silence while waiting for it
};

struct Filho {
    pid_t pid = -1;
    int saida = -1;     // the read end of the stream; the caller closes it
    std::string lido;   // what was read while waiting, the readiness text included
};

// Starts argv[0] with `argv`. Throws std::runtime_error naming `nome` when it
// cannot start, or when it ends, falls silent for `espera` or closes the
// stream before writing `pronto` (it is then killed and reaped).
Filho iniciar_filho(const std::vector<std::string>& argv, const std::string& nome, const OpcoesFilho& opcoes = {});

// Sends `sinal` to `pid` (to its process group with `grupo`) and reaps it.
// Returns the wait status; -1 for a pid that is not a child's.
int parar_filho(pid_t pid, int sinal, bool grupo = false);

// Waits, on its folder's change notifications and never a pause, until
// `arquivo` exists (what a detached child leaves behind: it should rename the
// file into place once complete); false after `limite`.
bool esperar_arquivo(const std::filesystem::path& arquivo, std::chrono::milliseconds limite);

}  // namespace dorvalen::fakes
