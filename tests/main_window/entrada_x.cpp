/*
 * Sends pointer and key events to the X server through XTest functions looked up at run time. The
 * constructor either leaves `falta_` empty, with the function pointers and `display_` set, or
 * records a reason that makes mover, clicar and tecla return at once. Events go out on Tk's own
 * connection, and entregar lets Tk handle them before the call returns.
 */
#include "entrada_x.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <tk.h>

namespace teste_janela {

namespace {

// The library stays loaded for the whole program.
void* biblioteca_xtst() {
    static void* h = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    return h;
}

Display* tela(void* d) { return static_cast<Display*>(d); }

}  // namespace

EntradaX::EntradaX(visual::Tk& tk) : tk_(tk) {
    void* h = biblioteca_xtst();
    if (!h) {
        falta_ = "libXtst.so.6 não carregou";
        return;
    }
    movimento_ = reinterpret_cast<decltype(movimento_)>(::dlsym(h, "XTestFakeMotionEvent"));
    botao_ = reinterpret_cast<decltype(botao_)>(::dlsym(h, "XTestFakeButtonEvent"));
    tecla_ = reinterpret_cast<decltype(tecla_)>(::dlsym(h, "XTestFakeKeyEvent"));
    auto consulta = reinterpret_cast<int (*)(void*, int*, int*, int*, int*)>(::dlsym(h, "XTestQueryExtension"));
    if (!movimento_ || !botao_ || !tecla_ || !consulta) {
        falta_ = "libXtst.so.6 sem as funções do XTest";
        return;
    }
    display_ = Tk_Display(Tk_MainWindow(tk_.interp()));
    int evento = 0, erro = 0, maior = 0, menor = 0;
    if (!consulta(display_, &evento, &erro, &maior, &menor)) falta_ = "o servidor X não tem a extensão XTest";
}

void EntradaX::entregar() {
    XSync(tela(display_), False);
    for (int i = 0; i < 3; ++i) tk_.atualizar();
}

void EntradaX::mover(int x, int y) {
    if (!disponivel()) return;
    // Screen -1 means the one the pointer is on; the final 0 is no delay.
    movimento_(display_, -1, x, y, 0);
    entregar();
}

void EntradaX::mover_para(const std::string& widget) {
    // Root position plus half the size: rootx 100 and width 51 give 125.
    mover(static_cast<int>(tk_.inteiro("winfo", "rootx", widget) + tk_.inteiro("winfo", "width", widget) / 2),
          static_cast<int>(tk_.inteiro("winfo", "rooty", widget) + tk_.inteiro("winfo", "height", widget) / 2));
}

void EntradaX::clicar() {
    if (!disponivel()) return;
    botao_(display_, 1, True, 0);
    botao_(display_, 1, False, 0);
    entregar();
}

void EntradaX::tecla(const std::string& keysym) {
    if (!disponivel()) return;
    const KeySym ks = XStringToKeysym(keysym.c_str());
    const unsigned codigo = XKeysymToKeycode(tela(display_), ks);
    // An unknown name gives NoSymbol and a symbol missing from the keyboard map gives code 0;
    // neither sends a key.
    if (ks == NoSymbol || codigo == 0) return;
    tecla_(display_, codigo, True, 0);
    tecla_(display_, codigo, False, 0);
    entregar();
}

void EntradaX::digitar(std::string_view texto) {
    // Works where the character is its own keysym name; a space is named "space", so " " would
    // send nothing.
    for (const char c : texto) tecla(std::string(1, c));
}

}  // namespace teste_janela
