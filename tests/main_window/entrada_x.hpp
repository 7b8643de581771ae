#pragma once
// Real input through the X server, as a person gives it: pointer moves,
// clicks and keys made by the XTest extension (libXtst, which the X
// utilities of the window tests depend on). A key goes where the X server
// and Tk send it, so a test sees what a person's typing reaches, not what
// an `event generate` aimed at a widget would.
#include <string>
#include <string_view>

#include "ui_kit/tk.hpp"

namespace teste_janela {

class EntradaX {
public:
    explicit EntradaX(visual::Tk& tk);
    // False when the library or the server's extension is missing (the
    // reason in `falta()`); the other calls then do nothing.
    bool disponivel() const { return falta_.empty(); }
    const std::string& falta() const { return falta_; }
    // To the middle of `widget`, which must be on screen.
    void mover_para(const std::string& widget);
    void mover(int x, int y);
    void clicar();
    // One key by its keysym name ("Escape", "Tab", "a").
    void tecla(const std::string& keysym);
    // Lower-case letters and digits, one key each.
    void digitar(std::string_view texto);

private:
    // Waits until the server has made the events and Tk has handled them.
    void entregar();

    visual::Tk& tk_;
    void* display_ = nullptr;
    std::string falta_;
    int (*movimento_)(void*, int, int, int, unsigned long) = nullptr;
    int (*botao_)(void*, unsigned, int, unsigned long) = nullptr;
    int (*tecla_)(void*, unsigned, int, unsigned long) = nullptr;
};

}  // namespace teste_janela
