/*
 * Asks Tk for the screen's size first, then replaces it with the window manager's area if X11
 * yields a usable one, so each early return still hands back a full screen at 0,0.
 */
#include "ui_kit/tela.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <tk.h>

#include "ui_kit/tk.hpp"

namespace visual {

AreaUtil area_util(Tk& tk, const std::string& janela) {
    AreaUtil a;
    a.largura = static_cast<int>(tk.inteiro("winfo", "screenwidth", janela));
    a.altura = static_cast<int>(tk.inteiro("winfo", "screenheight", janela));
    Tk_Window w = Tk_NameToWindow(tk.interp(), janela.c_str(), Tk_MainWindow(tk.interp()));
    if (!w) return a;
    Display* d = Tk_Display(w);
    // True means look up only: a display where nobody has named this property gives None.
    const Atom prop = XInternAtom(d, "_NET_WORKAREA", True);
    if (prop == None) return a;
    Atom tipo = None;
    int formato = 0;
    unsigned long n = 0, resto = 0;
    unsigned char* dados = nullptr;
    // The first desktop's area: four cardinals (x, y, width, height).
    if (XGetWindowProperty(d, RootWindow(d, Tk_ScreenNumber(w)), prop, 0, 4, False, XA_CARDINAL, &tipo, &formato, &n,
                           &resto, &dados) == Success &&
        tipo == XA_CARDINAL && formato == 32 && n >= 4) {
        // Xlib hands 32-bit items over as an array of long, even where long has 64 bits.
        const long* v = reinterpret_cast<const long*>(dados);
        if (v[2] > 0 && v[3] > 0) {
            a = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]), true};
        }
    }
    if (dados) XFree(dados);
    return a;
}

}  // namespace visual
