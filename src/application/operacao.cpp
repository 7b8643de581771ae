#include "application/operacao.hpp"

#include <exception>

namespace aplicacao {

OperacaoRastreada::OperacaoRastreada() : fila_(std::make_shared<FilaMensagens>()) {}

// Never blocks the window's end on a worker: it holds its share of the
// queue, and the runner lets a job that has not ended go on alone.
OperacaoRastreada::~OperacaoRastreada() { trabalhador_.parar(); }

bool OperacaoRastreada::em_curso() const { return trabalhador_.em_curso(); }

std::string OperacaoRastreada::nome() const { return em_curso() ? nome_ : std::string(); }

bool OperacaoRastreada::iniciar(std::string nome, Trabalho trabalho) {
    if (em_curso()) return false;
    // The previous worker has ended: its thread is joined as the new one
    // takes its place. No thread to be had throws, and nothing is busy.
    trabalhador_ = dorvalen::Trabalhador::iniciar([fila = fila_, t = std::move(trabalho)](std::stop_token parar) {
        auto postar = [&fila](MensagemFila m) { fila->postar(std::move(m)); };
        try {
            t(parar, postar);
        } catch (const std::exception& e) {
            postar(MensagemFila::log(std::string("[ERRO] ") + e.what()));
        } catch (...) {
            postar(MensagemFila::log("[ERRO] falha inesperada na operação."));
        }
        postar(MensagemFila::fim());
    });
    nome_ = std::move(nome);
    return true;
}

bool OperacaoRastreada::aguardar(std::chrono::milliseconds limite) const { return trabalhador_.aguardar(limite); }

void OperacaoRastreada::parar() { trabalhador_.parar(); }

bool OperacaoRastreada::encerrar(std::chrono::milliseconds limite) {
    trabalhador_.parar();
    if (trabalhador_.aguardar(limite)) return true;
    trabalhador_.soltar();
    return false;
}

}  // namespace aplicacao
