/*
 * Passes messages between threads through a mutex-guarded deque and empties it on a repeating
 * timer. Posting and taking each lock the deque for one message, while the drain owns at most one
 * pending timer, whose id sits in `job_`; an empty id means none is armed.
 */
#include "application/fila.hpp"

namespace aplicacao {

void FilaMensagens::postar(MensagemFila m) {
    std::lock_guard<std::mutex> g(m_);
    itens_.push_back(std::move(m));
}

std::optional<MensagemFila> FilaMensagens::retirar() {
    std::lock_guard<std::mutex> g(m_);
    if (itens_.empty()) return std::nullopt;
    MensagemFila m = std::move(itens_.front());
    itens_.pop_front();
    return m;
}

bool FilaMensagens::vazia() const {
    std::lock_guard<std::mutex> g(m_);
    return itens_.empty();
}

DrenoFila::DrenoFila(Temporizador& relogio, FilaMensagens& fila, std::function<void(const MensagemFila&)> tratar,
                     int intervalo_ms)
    : relogio_(relogio), fila_(fila), tratar_(std::move(tratar)), intervalo_(intervalo_ms) {}

DrenoFila::~DrenoFila() { parar(); }

void DrenoFila::iniciar() {
    if (ativo_) return;
    ativo_ = true;
    armar();
}

void DrenoFila::parar() {
    ativo_ = false;
    if (!job_.empty()) relogio_.cancelar(job_);
    job_.clear();
}

void DrenoFila::armar() {
    job_ = relogio_.depois(intervalo_, [this] {
        // This timer has fired, so its id is dropped first; otherwise `tique` would take it for a
        // pending one and not re-arm.
        job_.clear();
        if (ativo_) tique();
    });
}

void DrenoFila::tique() {
    ativo_ = true;
    // Re-armed first, so a handler that throws does not stop the drain; the
    // messages after it stay queued for the next tick.
    if (job_.empty()) armar();
    drenar();
}

// The queue's lock is released before each handler call, so a handler may post; that message is
// handled in this same drain.
void DrenoFila::drenar() {
    while (auto m = fila_.retirar()) tratar_(*m);
}

}  // namespace aplicacao
