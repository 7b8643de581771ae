#pragma once
// Worker threads never touch Tk: they post `MensagemFila` messages into one
// locked first-in-first-out queue, and the Tk thread drains it every 150 ms.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/temporizador.hpp"

namespace aplicacao {

// A message from a worker to the Tk thread: a log line, how far a long step
// is (for the status line, not the log) or the end of the operation (whose
// text, if any, the window may show).
struct MensagemFila {
    enum class Tipo { log, fim, progresso };
    Tipo tipo = Tipo::log;
    std::string texto;

    static MensagemFila log(std::string texto) { return {Tipo::log, std::move(texto)}; }
    static MensagemFila fim(std::string texto = {}) { return {Tipo::fim, std::move(texto)}; }
    static MensagemFila progresso(std::string texto) { return {Tipo::progresso, std::move(texto)}; }
    bool operator==(const MensagemFila&) const = default;
};

// The locked queue; any thread may post, the Tk thread takes.
class FilaMensagens {
public:
    void postar(MensagemFila m);
    std::optional<MensagemFila> retirar();
    bool vazia() const;

private:
    mutable std::mutex m_;
    std::deque<MensagemFila> itens_;
};

// The Tk thread's drain: every `intervalo_ms` (150 by default) it hands each
// waiting message, in order, to `tratar`, then arms itself again.
class DrenoFila {
public:
    static constexpr int INTERVALO_MS = 150;

    DrenoFila(Temporizador& relogio, FilaMensagens& fila, std::function<void(const MensagemFila&)> tratar,
              int intervalo_ms = INTERVALO_MS);
    ~DrenoFila();
    DrenoFila(const DrenoFila&) = delete;
    DrenoFila& operator=(const DrenoFila&) = delete;

    void iniciar();
    void parar();
    // One tick of the drain: arms the next one, then drains. `iniciar`'s
    // timer runs this; a timer table that arms the first tick itself calls it.
    void tique();
    // One drain now (also what each timer tick does).
    void drenar();

private:
    void armar();

    Temporizador& relogio_;
    FilaMensagens& fila_;
    std::function<void(const MensagemFila&)> tratar_;
    int intervalo_;
    std::string job_;
    bool ativo_ = false;
};

}  // namespace aplicacao
