/*
 * Starts child processes with posix_spawn in two ways. `executar` captures both output streams
 * through pipes and stays with the child until it ends or is killed at the deadline. The detached
 * starters share `lancar_destacado`, then pass the pid to `colher`, whose background thread reaps
 * the child and delivers its exit code through a future. The small owner types release descriptors
 * and spawn settings on every return path.
 */
#include "platform/processo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "base/texto.hpp"

extern char** environ;

namespace plataforma {

namespace {

// Sole owner of a descriptor. Closing sets -1, so an early `fechar` followed by the destructor
// closes it once.
struct Descritor {
    int fd = -1;
    Descritor() = default;
    explicit Descritor(int f) : fd(f) {}
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    ~Descritor() { fechar(); }
    void fechar() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Acoes {
    posix_spawn_file_actions_t a;
    Acoes() { posix_spawn_file_actions_init(&a); }
    ~Acoes() { posix_spawn_file_actions_destroy(&a); }
    Acoes(const Acoes&) = delete;
    Acoes& operator=(const Acoes&) = delete;
};

struct Atributos {
    posix_spawnattr_t a;
    Atributos() { posix_spawnattr_init(&a); }
    ~Atributos() { posix_spawnattr_destroy(&a); }
    Atributos(const Atributos&) = delete;
    Atributos& operator=(const Atributos&) = delete;
};

// The pointers borrow from `argv`, which must outlive the result and stay unmodified. The closing
// null is what ends the list for posix_spawn.
std::vector<char*> vetor_c(const std::vector<std::string>& argv) {
    std::vector<char*> v;
    v.reserve(argv.size() + 1);
    for (const std::string& s : argv) v.push_back(const_cast<char*>(s.c_str()));
    v.push_back(nullptr);
    return v;
}

std::string texto_errno(int e) {
    return std::string("não foi possível iniciar o programa: ") + dorvalen::texto::texto_do_errno(e);
}

// A plain exit with 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int codigo_de(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Default signal handling in the child, whatever the parent ignores.
void sinais_padrao(Atributos& at) {
    // Ignored signals stay ignored across an exec, so they are reset explicitly. Both sets take
    // effect only when the caller also sets the SETSIGDEF and SETSIGMASK flags.
    sigset_t todos;
    sigemptyset(&todos);
    sigaddset(&todos, SIGPIPE);
    sigaddset(&todos, SIGINT);
    sigaddset(&todos, SIGTERM);
    sigaddset(&todos, SIGCHLD);
    posix_spawnattr_setsigdefault(&at.a, &todos);
    // A blocked-signal mask is inherited too; the empty one lets the child receive signals that
    // the calling thread had blocked.
    sigset_t vazio;
    sigemptyset(&vazio);
    posix_spawnattr_setsigmask(&at.a, &vazio);
}

}  // namespace

ResultadoProcesso executar(const std::vector<std::string>& argv, std::chrono::milliseconds limite) {
    ResultadoProcesso r;
    if (argv.empty() || argv[0].empty()) {
        r.falha = "nenhum programa indicado";
        return r;
    }
    int p_out[2], p_err[2];
    // Close-on-exec keeps the pipe ends out of the child; the copies dup2 makes on 1 and 2 lose
    // the flag and survive the exec.
    if (::pipe2(p_out, O_CLOEXEC) != 0) {
        r.falha = texto_errno(errno);
        return r;
    }
    // Owned before the second pipe is made, so a failure there still closes these two.
    Descritor out_l(p_out[0]), out_e(p_out[1]);
    if (::pipe2(p_err, O_CLOEXEC) != 0) {
        r.falha = texto_errno(errno);
        return r;
    }
    Descritor err_l(p_err[0]), err_e(p_err[1]);

    Acoes ac;
    posix_spawn_file_actions_addopen(&ac.a, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&ac.a, out_e.fd, 1);
    posix_spawn_file_actions_adddup2(&ac.a, err_e.fd, 2);
    Atributos at;
    sinais_padrao(at);
    posix_spawnattr_setflags(&at.a, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    auto args = vetor_c(argv);
    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, argv[0].c_str(), &ac.a, &at.a, args.data(), environ);
    // The parent must drop its write ends, or the reads below would never see end of file after
    // the child exits.
    out_e.fechar();
    err_e.fechar();
    if (e != 0) {
        r.falha = texto_errno(e);
        return r;
    }
    r.iniciado = true;

    const auto prazo = std::chrono::steady_clock::now() + limite;
    // Both pipes are watched together: draining one first could leave the child blocked on the
    // other once that one filled up.
    pollfd fds[2] = {{out_l.fd, POLLIN, 0}, {err_l.fd, POLLIN, 0}};
    std::string* destino[2] = {&r.saida, &r.erro};
    int abertos = 2;
    char buf[8192];
    while (abertos > 0) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
        if (resta.count() <= 0) {
            r.tempo_esgotado = true;
            break;
        }
        // The one-hour cap keeps the wait within poll's int; a longer limit just takes more
        // rounds, since the remainder is recomputed each time.
        const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(resta.count(), 1000LL * 60 * 60)));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // A hang-up can arrive with data still in the pipe, so it leads to a read as well, and
            // only a read of 0 or a real error ends the stream.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t lidos = ::read(fds[k].fd, buf, sizeof buf);
            if (lidos > 0) {
                destino[k]->append(buf, static_cast<std::size_t>(lidos));
            } else if (lidos == 0 || (errno != EINTR && errno != EAGAIN)) {
                // poll skips negative entries. The descriptor itself stays open until its owner
                // goes out of scope.
                fds[k].fd = -1;
                --abertos;
            }
        }
    }
    // Both streams are closed; the child may still be running (it may have
    // closed them itself), so the time limit holds for its end too.
    int status = 0;
    // Checks without blocking every 5 ms so that the deadline can still interrupt the wait.
    while (!r.tempo_esgotado) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            r.codigo = codigo_de(status);
            return r;
        }
        if (w < 0 && errno != EINTR) {
            r.codigo = 1;
            return r;
        }
        if (std::chrono::steady_clock::now() >= prazo) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached from either loop when time runs out. Output read so far stays in the result.
    r.tempo_esgotado = true;
    ::kill(pid, SIGKILL);
    // SIGKILL can't be caught, so this blocking wait collects the child and leaves no zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.codigo = 1;
    return r;
}

namespace {

// Spawns `argv` detached: its own session, every stream on /dev/null.
// The pid, or -1 with `falha` set.
pid_t lancar_destacado(const std::vector<std::string>& argv, std::string& falha) {
    if (argv.empty() || argv[0].empty()) {
        falha = "nenhum programa indicado";
        return -1;
    }
    Acoes ac;
    posix_spawn_file_actions_addopen(&ac.a, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&ac.a, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&ac.a, 2, "/dev/null", O_WRONLY, 0);
    Atributos at;
    sinais_padrao(at);
    posix_spawnattr_setflags(&at.a, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    auto args = vetor_c(argv);
    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, argv[0].c_str(), &ac.a, &at.a, args.data(), environ);
    if (e != 0) {
        falha = texto_errno(e);
        return -1;
    }
    return pid;
}

// Waits for `pid` on a thread of its own and hands its exit code over.
std::shared_future<int> colher(pid_t pid) {
    // Shared with the thread, because this function returns while the thread still needs the
    // promise.
    auto fim = std::make_shared<std::promise<int>>();
    std::shared_future<int> f = fim->get_future().share();
    // A future from a promise doesn't block when destroyed, unlike one from std::async, so
    // `iniciar_destacado` can discard it and return at once.
    std::thread([pid, fim] {
        int st = 0;
        pid_t w;
        while ((w = ::waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
        }
        fim->set_value(w == pid ? codigo_de(st) : 1);
    }).detach();
    return f;
}

}  // namespace

bool iniciar_destacado(const std::vector<std::string>& argv, std::string* falha) {
    std::string f;
    const pid_t pid = lancar_destacado(argv, f);
    if (pid < 0) {
        if (falha) *falha = f;
        return false;
    }
    colher(pid);
    return true;
}

ResultadoInicio iniciar_e_aguardar(const std::vector<std::string>& argv, std::chrono::milliseconds limite) {
    ResultadoInicio r;
    const pid_t pid = lancar_destacado(argv, r.falha);
    if (pid < 0) return r;
    r.iniciado = true;
    const std::shared_future<int> fim = colher(pid);
    // On a timeout `codigo` stays empty and the child keeps running; the thread in `colher` still
    // reaps it later.
    if (fim.wait_for(limite) == std::future_status::ready) r.codigo = fim.get();
    return r;
}

}  // namespace plataforma
