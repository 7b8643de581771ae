#include "application/operacao.hpp"

#include <exception>
#include <thread>

#include "base/afirmacao.hpp"

namespace aplicacao {

OperacaoRastreada::OperacaoRastreada(std::function<bool()> na_thread_dona)
    : na_thread_dona_(std::move(na_thread_dona)), fila_(std::make_shared<FilaMensagens>()) {
    if (!na_thread_dona_)
        na_thread_dona_ = [dona = std::this_thread::get_id()] { return std::this_thread::get_id() == dona; };
}

bool OperacaoRastreada::na_thread_dona() const { return na_thread_dona_(); }

OperacaoRastreada::Estado OperacaoRastreada::estado() const {
    if (encerrada_) return Estado::encerrada;
    if (!trabalhador_.em_curso()) return Estado::ociosa;
    return trabalhador_.parada_pedida() ? Estado::parando : Estado::rodando;
}

// Never blocks the window's end on a worker: it holds its share of the
// queue, and the runner lets a job that has not ended go on alone.
OperacaoRastreada::~OperacaoRastreada() { trabalhador_.parar(); }

bool OperacaoRastreada::em_curso() const { return trabalhador_.em_curso(); }

std::string OperacaoRastreada::nome() const { return em_curso() ? nome_ : std::string(); }

bool OperacaoRastreada::iniciar(std::string nome, Trabalho trabalho) {
    DORVALEN_ASSERT(na_thread_dona() && "only the owner's thread starts the tracked operation");
    const Estado agora = estado();
    DORVALEN_ASSERT(agora != Estado::encerrada && "the tracked operation started after the window closed");
    if (agora == Estado::rodando || agora == Estado::parando) return false;
    DORVALEN_ASSERT(agora == Estado::ociosa);
    // The previous worker has ended: its thread is joined as the new one
    // takes its place. No thread to be had throws, and nothing is busy.
    // The end's message is posted only once the runner counts the job as
    // ended, so the window that reads it may start the next one at once.
    trabalhador_ = dorvalen::Trabalhador::iniciar(
        [fila = fila_, t = std::move(trabalho)](std::stop_token parar) {
            auto postar = [&fila](MensagemFila m) { fila->postar(std::move(m)); };
            try {
                t(parar, postar);
            } catch (const std::exception& e) {
                postar(MensagemFila::log(std::string("[ERRO] ") + e.what()));
            } catch (...) {
                postar(MensagemFila::log("[ERRO] falha inesperada na operação."));
            }
        },
        [fila = fila_] { fila->postar(MensagemFila::fim()); });
    nome_ = std::move(nome);
    return true;
}

bool OperacaoRastreada::aguardar(std::chrono::milliseconds limite) const { return trabalhador_.aguardar(limite); }

void OperacaoRastreada::parar() {
    DORVALEN_ASSERT(na_thread_dona() && "only the owner's thread stops the tracked operation");
    if (estado() == Estado::rodando) trabalhador_.parar();
}

bool OperacaoRastreada::encerrar(std::chrono::milliseconds limite) {
    DORVALEN_ASSERT(na_thread_dona() && "only the owner's thread closes the tracked operation");
    encerrada_ = true;
    trabalhador_.parar();
    if (trabalhador_.aguardar(limite)) return true;
    trabalhador_.soltar();
    return false;
}

}  // namespace aplicacao
