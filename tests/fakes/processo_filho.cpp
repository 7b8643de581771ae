/*
 * Forks a child whose chosen output stream comes back through one pipe, while a second pipe
 * reports whether exec worked. The start-up then reads the stream until the readiness text turns
 * up, and the paths that give up on a running child go through the same signal-and-reap function
 * callers use, so no zombie stays behind. The wait for a file stands apart and relies on inotify.
 */
#include "fakes/processo_filho.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace dorvalen::fakes {

Filho iniciar_filho(const std::vector<std::string>& argv_dado, const std::string& nome, const OpcoesFilho& o) {
    if (argv_dado.empty()) throw std::runtime_error("não foi possível iniciar " + nome + ": nenhum programa");
    std::vector<std::string> args = argv_dado;
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change before exec. All of it is
    // built before the fork because allocating memory in the child is not async-signal-safe.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // The child writes its errno here when exec fails; exec closes it otherwise.
    int erro_exec[2];
    if (::pipe2(erro_exec, O_CLOEXEC) != 0) {
        ::close(canal[0]);
        ::close(canal[1]);
        throw std::runtime_error("pipe");
    }
    const pid_t pai = ::getpid();
    Filho f;
    f.pid = ::fork();
    if (f.pid == 0) {
        // Only async-signal-safe calls from here to exec: the test may have threads.
        if (o.grupo_proprio) ::setpgid(0, 0);
        // Killed when the test goes, however it goes (a crash, SIGKILL, a
        // time-out); the check covers a test that went before the prctl.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != pai) ::_exit(127);
        // dup2 leaves the copy without close-on-exec, so the chosen stream survives exec while
        // both pipes' own descriptors close.
        if (::dup2(canal[1], o.fluxo) < 0) ::_exit(127);
        ::execve(argv[0], argv.data(), environ);
        const int e = errno;
        (void)!::write(erro_exec[1], &e, sizeof e);
        ::_exit(127);
    }
    // Saved at once, since the closes below may overwrite errno.
    const int erro_fork = errno;
    ::close(canal[1]);
    ::close(erro_exec[1]);
    // Also here, so that a stop right after the start reaches the whole group.
    if (f.pid > 0 && o.grupo_proprio) ::setpgid(f.pid, f.pid);
    int e = 0;
    ssize_t falhou_exec = 0;
    if (f.pid > 0) {
        // Reads 0 bytes once a successful exec closes the last write end, or the child's errno if
        // exec failed. Had the parent kept its own write end open, this would block for as long as
        // it held it.
        do falhou_exec = ::read(erro_exec[0], &e, sizeof e);
        while (falhou_exec < 0 && errno == EINTR);
    }
    ::close(erro_exec[0]);
    if (f.pid < 0 || falhou_exec > 0) {
        ::close(canal[0]);
        if (f.pid > 0) parar_filho(f.pid, SIGKILL);
        throw std::runtime_error("não foi possível iniciar " + nome + ": " +
                                 std::strerror(f.pid < 0 ? erro_fork : e));
    }
    f.saida = canal[0];
    if (o.pronto.empty()) return f;
    // The child's own start-up: its output, not a pause, ends the wait.
    pollfd pf{f.saida, POLLIN, 0};
    // The search covers all text so far, so a readiness text split over two reads ("PRO", then
    // "NTO") is still found. Each poll starts the full wait again.
    while (f.lido.find(o.pronto) == std::string::npos) {
        const int p = ::poll(&pf, 1, static_cast<int>(o.espera.count()));
        if (p < 0 && errno == EINTR) continue;
        if (p <= 0) break;
        char buf[512];
        const ssize_t n = ::read(f.saida, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        f.lido.append(buf, static_cast<std::size_t>(n));
    }
    if (f.lido.find(o.pronto) == std::string::npos) {
        ::close(f.saida);
        parar_filho(f.pid, SIGKILL, o.grupo_proprio);
        throw std::runtime_error(nome + " não ficou pronto: " + f.lido);
    }
    return f;
}

int parar_filho(pid_t pid, int sinal, bool grupo) {
    // kill treats 0 and negative numbers as groups or as every process, so a failed start's -1
    // must not reach it.
    if (pid <= 0) return -1;
    ::kill(grupo ? -pid : pid, sinal);
    int st = 0;
    // Signal 0 sends nothing, which makes this a plain wait for the child's own end.
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return st;
}

bool esperar_arquivo(const std::filesystem::path& arquivo, std::chrono::milliseconds limite) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    // Watching starts before the first existence check, so a file that appears between the two
    // still raises an event.
    const int w = ::inotify_add_watch(fd, arquivo.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
    const auto fim = std::chrono::steady_clock::now() + limite;
    std::error_code ec;
    bool achou = std::filesystem::exists(arquivo, ec);
    while (!achou && w >= 0) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
        if (resta.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // Events only wake the loop and are drained unread; the existence check decides. The
        // remaining time is worked out anew each round, so unrelated files cannot stretch the
        // limit.
        if (::poll(&p, 1, static_cast<int>(resta.count())) > 0) {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
        }
        achou = std::filesystem::exists(arquivo, ec);
    }
    ::close(fd);
    return achou;
}

}  // namespace dorvalen::fakes
