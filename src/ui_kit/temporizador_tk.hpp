#pragma once
// The timer seam over Tk's `after` / `after cancel` (ids "after#N", shared by
// the application). Windows take an `aplicacao::Temporizador`; this is the
// one they get outside tests.
#include "base/temporizador.hpp"

namespace visual {

class Tk;

using aplicacao::Temporizador;
using aplicacao::TemporizadorManual;

class TemporizadorTk : public Temporizador {
public:
    explicit TemporizadorTk(Tk& tk) : tk_(tk) {}
    std::string depois(int ms, std::function<void()> fn) override;
    void cancelar(const std::string& id) override;

private:
    Tk& tk_;
};

}  // namespace visual
