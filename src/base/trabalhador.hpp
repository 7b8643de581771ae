#pragma once
// The one way work leaves the thread that asks for it: each job on a thread
// of its own that shares a small record with its handle (whether it runs,
// its stop request, its end). The owner may ask it to stop, wait a bounded
// time for its end, and let it go: the job then runs on with its own share
// and touches nothing the owner freed. Whatever the job throws ends the job
// only, never the process. The tracked operation, the background runner and
// the beacons' query are built on it.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace dorvalen {

class Trabalhador {
public:
    using Corpo = std::function<void(std::stop_token parar)>;

    Trabalhador() = default;  // no job
    // Starts `corpo` on a new thread. Throws std::system_error (and nothing
    // runs) when no thread can be made. `depois`, when given, runs on that
    // thread once the job counts as ended, so whoever learns of the end
    // from it finds the runner free for the next job.
    static Trabalhador iniciar(Corpo corpo, std::function<void()> depois = {});
    // Lets a job that has not ended go on alone; one that has is joined.
    ~Trabalhador();
    Trabalhador(Trabalhador&&) noexcept;
    Trabalhador& operator=(Trabalhador&&) noexcept;
    Trabalhador(const Trabalhador&) = delete;
    Trabalhador& operator=(const Trabalhador&) = delete;

    // Whether the job is still running (false for no job).
    bool em_curso() const;
    // Whether it was asked to stop.
    bool parada_pedida() const;
    // Asks the job to stop at its next check of its stop token.
    void parar();
    // Waits at most `limite` for the job's end and for its `depois`; true
    // when both have run (or there is none), so what `depois` tells is
    // already told. Its thread is joined when the handle lets it go.
    bool aguardar(std::chrono::milliseconds limite) const;
    // Lets the job go on alone (waited for no more); the handle holds none.
    void soltar();

    struct Comum;

private:
    std::shared_ptr<Comum> c_;
    std::thread t_;
};

}  // namespace dorvalen
