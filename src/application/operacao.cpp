#include "application/operacao.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace aplicacao {

struct OperacaoRastreada::Compartilhado {
    std::shared_ptr<FilaMensagens> fila = std::make_shared<FilaMensagens>();
    mutable std::mutex m;
    std::condition_variable terminou;
    bool rodando = false;
    std::string nome;
};

OperacaoRastreada::OperacaoRastreada() : compartilhado_(std::make_shared<Compartilhado>()) { fila_ = compartilhado_->fila; }

OperacaoRastreada::~OperacaoRastreada() {
    // Never block the window's end on a worker: it owns its share of the state.
    if (thread_.joinable()) {
        thread_.request_stop();
        if (em_curso())
            thread_.detach();
        else
            thread_.join();
    }
}

bool OperacaoRastreada::em_curso() const {
    std::lock_guard<std::mutex> g(compartilhado_->m);
    return compartilhado_->rodando;
}

std::string OperacaoRastreada::nome() const {
    std::lock_guard<std::mutex> g(compartilhado_->m);
    return compartilhado_->rodando ? compartilhado_->nome : std::string();
}

bool OperacaoRastreada::iniciar(std::string nome, Trabalho trabalho) {
    {
        std::lock_guard<std::mutex> g(compartilhado_->m);
        if (compartilhado_->rodando) return false;
        compartilhado_->rodando = true;
        compartilhado_->nome = std::move(nome);
    }
    if (thread_.joinable()) thread_.join();  // the previous worker has ended
    try {
        lancar(std::move(trabalho));
    } catch (...) {
        // No thread could be made: nothing runs, so nothing is busy.
        std::lock_guard<std::mutex> g(compartilhado_->m);
        compartilhado_->rodando = false;
        throw;
    }
    return true;
}

void OperacaoRastreada::lancar(Trabalho trabalho) {
    thread_ = std::jthread([c = compartilhado_, t = std::move(trabalho)](std::stop_token parar) {
        auto postar = [&c](MensagemFila m) { c->fila->postar(std::move(m)); };
        try {
            t(parar, postar);
        } catch (const std::exception& e) {
            postar(MensagemFila::log(std::string("[ERRO] ") + e.what()));
        } catch (...) {
            postar(MensagemFila::log("[ERRO] falha inesperada na operação."));
        }
        postar(MensagemFila::fim());
        std::lock_guard<std::mutex> g(c->m);
        c->rodando = false;
        c->terminou.notify_all();
    });
}

bool OperacaoRastreada::aguardar(std::chrono::milliseconds limite) const {
    std::unique_lock<std::mutex> g(compartilhado_->m);
    return compartilhado_->terminou.wait_for(g, limite, [this] { return !compartilhado_->rodando; });
}

void OperacaoRastreada::parar() {
    if (thread_.joinable()) thread_.request_stop();
}

bool OperacaoRastreada::encerrar(std::chrono::milliseconds limite) {
    if (!thread_.joinable()) return true;
    thread_.request_stop();
    bool acabou = false;
    {
        std::unique_lock<std::mutex> g(compartilhado_->m);
        acabou = compartilhado_->terminou.wait_for(g, limite, [this] { return !compartilhado_->rodando; });
    }
    if (acabou)
        thread_.join();
    else
        thread_.detach();
    return acabou;
}

}  // namespace aplicacao
