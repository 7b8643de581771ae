#pragma once
// The screen a window opens on: the part of it windows may use.
#include <string>

namespace visual {

class Tk;

struct AreaUtil {
    int x = 0, y = 0, largura = 0, altura = 0;
    bool do_gerenciador = false;  // the window manager published it (it also draws title bars)
};

// The window manager's work area (the screen without its panels and docks,
// _NET_WORKAREA of the root window) when it publishes one; else the whole
// screen of `janela`.
AreaUtil area_util(Tk& tk, const std::string& janela = ".");

}  // namespace visual
