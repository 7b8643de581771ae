#pragma once
// The window's one tracked operation at a time (a download, a folder import,
// a manifestation batch, a mailbox import) on a worker of the runner
// (base/trabalhador.hpp). The worker reports through the shared message
// queue and ends with the end message; the stop button asks it to stop
// through its stop token.
//
// The queue is shared with the worker, so a worker still running when the
// window closes touches nothing that the window has freed: `encerrar` waits
// a bounded time and then lets it go.
//
// States, as the owner's thread (the window's) sees them, and the steps
// that move between them; each step asserts where it may be taken:
//   ociosa    no worker: none started yet, or the last one has ended
//   rodando   a worker runs; `iniciar` refuses another
//   parando   the worker was asked to stop and has not ended yet
//   encerrada the window closed: nothing starts any more
//   iniciar:  ociosa -> rodando   (refused, false, in rodando and parando)
//   parar:    rodando -> parando  (nothing in the others)
//   the worker's end: rodando | parando -> ociosa
//   encerrar: any -> encerrada
// Only the owner's thread takes a step (and reads the name).
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "application/fila.hpp"
#include "base/trabalhador.hpp"

namespace aplicacao {

class OperacaoRastreada {
public:
    // The work: polls `parar` before each company, page or file and posts
    // its log lines with `postar`. An exception that escapes it becomes an
    // "[ERRO] " line; the end message follows in every case.
    using Trabalho = std::function<void(std::stop_token parar, const std::function<void(MensagemFila)>& postar)>;

    enum class Estado { ociosa, rodando, parando, encerrada };

    // `na_thread_dona`: whether the caller is on the owner's thread (the
    // window passes the Tk thread's check); none: the thread that made it.
    explicit OperacaoRastreada(std::function<bool()> na_thread_dona = {});
    ~OperacaoRastreada();
    OperacaoRastreada(const OperacaoRastreada&) = delete;
    OperacaoRastreada& operator=(const OperacaoRastreada&) = delete;

    // The queue every worker of the window posts to (tracked or not).
    FilaMensagens& fila() { return *fila_; }
    std::shared_ptr<FilaMensagens> fila_compartilhada() { return fila_; }

    Estado estado() const;
    // Whether a tracked worker is still running (rodando or parando).
    bool em_curso() const;
    // The name the busy display shows ("Baixando…"), empty when idle.
    std::string nome() const;
    // Starts `trabalho` unless one is running; false (and nothing started)
    // when one is. Throws (and stays idle) when no thread can be made.
    bool iniciar(std::string nome, Trabalho trabalho);
    // Waits, at most `limite`, until the worker has ended (without asking it
    // to stop) and its end message is in the queue; true when none runs.
    bool aguardar(std::chrono::milliseconds limite) const;
    // Asks the running worker to stop at its next check.
    void parar();
    // At exit: asks the worker to stop, waits at most `limite` for it, and
    // lets it go when it has not ended. True when no worker is left running.
    bool encerrar(std::chrono::milliseconds limite);

private:
    bool na_thread_dona() const;

    std::function<bool()> na_thread_dona_;
    std::shared_ptr<FilaMensagens> fila_;
    bool encerrada_ = false;
    std::string nome_;
    dorvalen::Trabalhador trabalhador_;
};

}  // namespace aplicacao
