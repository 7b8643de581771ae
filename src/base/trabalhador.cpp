/*
 * Runs a job on its own thread, which shares a Comum record with the handle, so the record lives
 * until both have let go. The thread clears rodando after the job, runs depois, then sets acabou:
 * em_curso reads the first flag, aguardar waits for the second.
 */
#include "base/trabalhador.hpp"

#include <condition_variable>
#include <mutex>

namespace dorvalen {

struct Trabalhador::Comum {
    std::stop_source parada;
    std::mutex m;
    std::condition_variable terminou;
    bool rodando = true;  // the job itself
    bool acabou = false;  // the job and its `depois`
};

Trabalhador Trabalhador::iniciar(Corpo corpo, std::function<void()> depois) {
    Trabalhador t;
    t.c_ = std::make_shared<Comum>();
    t.t_ = std::thread([c = t.c_, corpo = std::move(corpo), depois = std::move(depois)] {
        try {
            corpo(c->parada.get_token());
        } catch (...) {
            // The job's own failure: it ends here, the process goes on.
        }
        {
            // The lock ends with this block, so depois can call em_curso without deadlock.
            std::lock_guard<std::mutex> g(c->m);
            c->rodando = false;
            c->terminou.notify_all();
        }
        if (depois) {
            try {
                depois();
            } catch (...) {
                // As above: the process goes on.
            }
        }
        std::lock_guard<std::mutex> g(c->m);
        c->acabou = true;
        c->terminou.notify_all();
    });
    return t;
}

Trabalhador::~Trabalhador() {
    if (!t_.joinable()) return;
    // Only the job itself counts here: if depois is still running, the join waits for it.
    if (em_curso())
        t_.detach();
    else
        t_.join();
}

Trabalhador::Trabalhador(Trabalhador&& o) noexcept : c_(std::move(o.c_)), t_(std::move(o.t_)) {}

Trabalhador& Trabalhador::operator=(Trabalhador&& o) noexcept {
    if (this != &o) {
        // Assigning over a joinable std::thread would terminate the process, so the old one moves
        // out first.
        Trabalhador velho(std::move(*this));  // ends as the destructor says
        c_ = std::move(o.c_);
        t_ = std::move(o.t_);
    }
    return *this;
}

bool Trabalhador::em_curso() const {
    if (!c_) return false;
    std::lock_guard<std::mutex> g(c_->m);
    return c_->rodando;
}

bool Trabalhador::parada_pedida() const { return c_ && c_->parada.stop_requested(); }

void Trabalhador::parar() {
    if (c_) c_->parada.request_stop();
}

bool Trabalhador::aguardar(std::chrono::milliseconds limite) const {
    if (!c_) return true;
    std::unique_lock<std::mutex> g(c_->m);
    // The flag is tested under the lock before waiting, so an end that came earlier is not missed.
    return c_->terminou.wait_for(g, limite, [this] { return c_->acabou; });
}

void Trabalhador::soltar() {
    if (t_.joinable()) t_.detach();
    c_.reset();
}

}  // namespace dorvalen
