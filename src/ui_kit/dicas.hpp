#pragma once
// Delayed tips: a registered widget shows a small dark borderless window
// with its text after the pointer has rested 450 ms on it (while tips are
// switched on); leaving or pressing a mouse button closes it. One `Dicas`
// serves a whole application.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui_kit/temporizador_tk.hpp"
#include "ui_kit/tk.hpp"

namespace visual {

class Dicas {
public:
    static constexpr int ATRASO_MS = 450;

    // `root`: the window whose timers are used. A tip is a child of its
    // widget's toplevel (it goes with a dialog that closes) and never takes
    // the keyboard. `ativo`: asked each time a tip is to be scheduled.
    // `relogio`: the timers (Tk's `after` when null; tests pass a manual one).
    Dicas(Tk& tk, std::string root, std::function<bool()> ativo, Temporizador* relogio = nullptr);
    ~Dicas();
    Dicas(const Dicas&) = delete;
    Dicas& operator=(const Dicas&) = delete;

    // Adds <Enter>, <Leave> and <ButtonPress> handlers to `widget` (its own
    // handlers stay) and returns `widget`.
    std::string add(const std::string& widget, const std::string& texto);

    void _agendar(const std::string& w, const std::string& texto);
    // Shows the tip for `w` now; nothing (and no error) when `w` is gone.
    void _mostrar(const std::string& w, const std::string& texto);
    // Cancels the pending timer and closes the shown tip; any time, any number of times.
    void _fechar();

    // The timers this object cancels through. A caller that schedules its
    // own tips (the header's beacon labels) arms them here and stores the id
    // in `_job`, so that the next `_fechar()` cancels it.
    Temporizador& relogio() { return *relogio_; }

    std::string root;
    std::function<bool()> ativo;
    std::optional<std::string> _tip;  // the tip window shown, if any
    std::optional<std::string> _job;  // the pending timer, if any

private:
    Tk& tk_;
    std::unique_ptr<Temporizador> proprio_;
    Temporizador* relogio_;
    std::shared_ptr<Dicas*> eu_;
};

}  // namespace visual
