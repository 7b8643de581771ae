/*
 * Turns the palette into ttk styles and Tk option-database entries, which widgets built afterwards
 * pick up by style name or widget class. Font descriptions are resolved first, through a cache
 * that asks the toolkit once for each family name, and then shared by the styles. Plain Tk widgets
 * are outside ttk's reach, so they get their look from the option database or from a direct
 * configure call. The colour arithmetic at the end works on text alone and needs no running
 * toolkit.
 */
#include "ui_kit/tema.hpp"
#include "ui_kit/tema_interno.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace visual {

std::string familia(Tk& tk, std::string_view nome) {
    static std::map<std::string, std::string, std::less<>> cache;
    if (auto it = cache.find(nome); it != cache.end()) return it->second;
    std::string escolhida(nome);
    bool tem = false;
    for (const auto& f : tk.lista("font", "families")) {
        if (f == nome) {
            tem = true;
            break;
        }
    }
    if (!tem) escolhida = (nome == FONTE_MONO) ? "DejaVu Sans Mono" : "DejaVu Sans";
    cache.emplace(std::string(nome), escolhida);
    return escolhida;
}

// The size goes in as positive text, which Tk reads as points rather than pixels. For example,
// size 10 in bold gives three words: the resolved family, "10" and "bold".
Lista fonte(Tk& tk, int tamanho, bool negrito, std::string_view nome) {
    Lista f{familia(tk, nome), std::to_string(tamanho)};
    if (negrito) f.emplace_back("bold");
    return f;
}

namespace {

using Opcoes = std::vector<std::pair<std::string, Arg>>;
using Mapa = std::vector<std::pair<std::string, Lista>>;  // option -> {state value ...}

// An empty list skips its half of the work, so a style can be given state maps alone without
// touching its plain options. In a map, ttk takes the first state that matches, so order matters:
// a pressed button under the pointer is both "pressed" and "active", and "pressed" has to come
// first to win.
void estilo(Tk& tk, const std::string& nome, const Opcoes& opcoes, const Mapa& mapas = {}) {
    if (!opcoes.empty()) {
        std::vector<Arg> w{"ttk::style", "configure", nome};
        for (const auto& [opt, val] : opcoes) {
            w.emplace_back("-" + opt);
            w.push_back(val);
        }
        tk.chamar(w);
    }
    if (!mapas.empty()) {
        std::vector<Arg> w{"ttk::style", "map", nome};
        for (const auto& [opt, estados] : mapas) {
            w.emplace_back("-" + opt);
            w.emplace_back(estados);
        }
        tk.chamar(w);
    }
}

}  // namespace

// The theme has to be chosen before anything else, because ttk stores styles in the theme in
// force; styles set earlier would stay behind in the old one.
void aplicar_tema(Tk& tk, const std::string& root, const std::string& tema) {
    try {
        tk("ttk::style", "theme", "use", tema);
    } catch (const ErroTk&) {
        // Theme missing: the styles go onto the theme in force.
    }
    tk(root, "configure", "-background", FUNDO);

    const Lista f10 = fonte(tk, 10);
    const Lista f10b = fonte(tk, 10, true);
    tk("option", "add", "*Font", f10);
    tk("option", "add", "*Menu.font", f10);
    // The drop-down list of a combobox is a plain Tk listbox, so its font and selection colour
    // come from the option database. These entries act only on widgets created after them.
    tk("option", "add", "*TCombobox*Listbox.font", f10);
    tk("option", "add", "*TCombobox*Listbox.selectBackground", AZUL);
    tk("option", "add", "*Toplevel.background", FUNDO);
    // A themed label's own -font option would take "*Font" and hide the
    // font of its style (a "Titulo.TLabel" would show 10 normal); empty, it
    // follows the style.
    tk("option", "add", "*TLabel.font", "");

    const std::string branco = "#ffffff";
    // The root style: an option that a named style leaves out is looked up here last.
    estilo(tk, ".",
           {{"background", FUNDO},
            {"foreground", TEXTO},
            {"font", f10},
            {"bordercolor", BORDA},
            {"lightcolor", BORDA},
            {"darkcolor", BORDA},
            {"focuscolor", AZUL},
            {"troughcolor", SUAVE},
            {"selectbackground", AZUL},
            {"selectforeground", branco}});
    estilo(tk, "TFrame", {{"background", FUNDO}});
    // A style name falls back on the part after its first dot, so the variants state only what
    // differs. "Cartao.TLabel" sets a background here and takes its foreground from "TLabel".
    estilo(tk, "Cartao.TFrame", {{"background", CARTAO}});
    estilo(tk, "TLabel", {{"background", FUNDO}, {"foreground", TEXTO}});
    estilo(tk, "Cartao.TLabel", {{"background", CARTAO}});
    estilo(tk, "Suave.TLabel", {{"foreground", TEXTO2}});
    estilo(tk, "Titulo.TLabel", {{"font", fonte(tk, 13, true)}, {"foreground", AZUL_ESCURO}});
    estilo(tk, "TLabelframe",
           {{"background", FUNDO}, {"bordercolor", BORDA}, {"relief", "solid"}, {"borderwidth", 1}});
    estilo(tk, "TLabelframe.Label", {{"background", FUNDO}, {"foreground", AZUL_ESCURO}, {"font", f10b}});
    estilo(tk, "TButton",
           {{"background", CARTAO},
            {"foreground", TEXTO},
            {"bordercolor", BORDA},
            {"lightcolor", CARTAO},
            {"darkcolor", CARTAO},
            {"padding", Lista{"10", "5"}},
            {"relief", "flat"},
            {"font", f10}},
           {{"background", {"disabled", "#f1f5f9", "pressed", SELECAO, "active", SUAVE}},
            {"foreground", {"disabled", "#94a3b8"}},
            {"bordercolor", {"active", AZUL, "focus", AZUL}}});
    estilo(tk, "Primario.TButton",
           {{"background", AZUL},
            {"foreground", branco},
            {"bordercolor", AZUL},
            {"lightcolor", AZUL},
            {"darkcolor", AZUL},
            {"font", f10b},
            {"padding", Lista{"14", "6"}}},
           {{"background", {"disabled", "#93c5fd", "pressed", AZUL_ESCURO, "active", "#2563eb"}},
            {"foreground", {"disabled", "#eff6ff"}},
            {"bordercolor", {"active", AZUL_ESCURO}}});
    for (const char* campo : {"TEntry", "TCombobox", "TSpinbox"}) {
        estilo(tk, campo,
               {{"fieldbackground", branco},
                {"background", CARTAO},
                {"bordercolor", BORDA},
                {"lightcolor", BORDA},
                {"darkcolor", BORDA},
                {"padding", 4},
                {"arrowcolor", AZUL}},
               {{"bordercolor", {"focus", AZUL}}, {"lightcolor", {"focus", AZUL}}});
    }
    // The fields of a window that holds many rows of controls: as high as
    // its lower buttons.
    for (const char* campo : {"Compacto.TEntry", "Compacto.TCombobox", "Compacto.TSpinbox"})
        estilo(tk, campo, {{"padding", Lista{"4", "2"}}});
    // Adds to the map given in the loop above, whose focus colours stay, since ttk replaces only
    // the options named. In a readonly box the selection takes the field's own colours, so a value
    // just picked does not look highlighted.
    estilo(tk, "TCombobox", {},
           {{"fieldbackground", {"readonly", branco}},
            {"selectbackground", {"readonly", branco}},
            {"selectforeground", {"readonly", TEXTO}}});
    // The "active" background repeats the normal one, so the box does not change colour under the
    // pointer.
    estilo(tk, "TCheckbutton",
           {{"background", FUNDO}, {"foreground", TEXTO}, {"indicatorcolor", branco}, {"indicatorbackground", branco}},
           {{"indicatorcolor", {"selected", AZUL}}, {"background", {"active", FUNDO}}});
    estilo(tk, "Cartao.TCheckbutton", {{"background", CARTAO}}, {{"background", {"active", CARTAO}}});
    estilo(tk, "TRadiobutton", {{"background", FUNDO}, {"indicatorcolor", branco}},
           {{"indicatorcolor", {"selected", AZUL}}, {"background", {"active", FUNDO}}});
    // The row height is in pixels and does not follow the font; a larger font needs a larger value
    // here and in the compact variant.
    estilo(tk, "Treeview",
           {{"background", branco},
            {"fieldbackground", branco},
            {"foreground", TEXTO},
            {"rowheight", 26},
            {"bordercolor", BORDA},
            {"font", f10}},
           {{"background", {"selected", SELECAO}}, {"foreground", {"selected", TEXTO}}});
    estilo(tk, "Treeview.Heading",
           {{"background", SUAVE},
            {"foreground", AZUL_ESCURO},
            {"relief", "flat"},
            {"font", fonte(tk, 9, true)},
            {"padding", Lista{"6", "5"}},
            {"bordercolor", BORDA}},
           {{"background", {"active", SELECAO}}});
    // Tables of a window that holds many rows of controls above them.
    estilo(tk, "Compacto.Treeview", {{"rowheight", 19}});
    estilo(tk, "Compacto.Treeview.Heading", {{"padding", Lista{"6", "1"}}});
    for (const char* barra : {"Vertical.TScrollbar", "Horizontal.TScrollbar"})
        estilo(tk, barra,
               {{"background", SUAVE},
                {"troughcolor", "#f8fbff"},
                {"bordercolor", "#f8fbff"},
                {"arrowcolor", AZUL},
                {"gripcount", 0}},
               {{"background", {"active", SELECAO}}});
    estilo(tk, "TSeparator", {{"background", BORDA}});
    estilo(tk, "TPanedwindow", {{"background", FUNDO}});
    estilo(tk, "Sash", {{"sashthickness", 6}});
}

// A text box is a plain Tk widget, so it is configured directly. Its visible edge is the one-pixel
// focus ring: BORDA normally and AZUL while it has the focus, with the real border at zero.
void estilizar_texto(Tk& tk, const std::string& txt) {
    tk(txt, "configure", "-background", "#f8fbff", "-foreground", TEXTO2, "-relief", "flat", "-borderwidth", 0,
       "-font", fonte(tk, 9, false, FONTE_MONO), "-padx", 8, "-pady", 6, "-highlightthickness", 1,
       "-highlightbackground", BORDA, "-highlightcolor", AZUL, "-insertbackground", TEXTO);
}

// Reads two digits per channel: "#3b82f6" gives 59, 130, 246. Bad input raises nothing: a
// character that is not a hex digit counts as 0, and a short text gives what it has, so "#3b8"
// reads as 59, 8, 0.
Rgb _hex(std::string_view c) {
    while (!c.empty() && c.front() == '#') c.remove_prefix(1);
    auto canal = [&](std::size_t pos) {
        int v = 0;
        for (std::size_t i = pos; i < pos + 2 && i < c.size(); ++i) {
            char ch = c[i];
            int d = (ch >= '0' && ch <= '9')   ? ch - '0'
                    : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                    : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                               : 0;
            v = v * 16 + d;
        }
        return v;
    };
    return Rgb{canal(0), canal(2), canal(4)};
}

// Halfway from "#000000" to "#ffffff" each channel is 127.5, cut to 127, which gives "#7f7f7f".
std::string _mix(std::string_view a, std::string_view b, double t) {
    Rgb x = _hex(a), y = _hex(b);
    auto canal = [t](int p, int q) {
        // Truncation toward zero, never rounding; kept inside a byte for t
        // outside 0..1.
        int v = static_cast<int>(p + (q - p) * t);
        return std::clamp(v, 0, 255);
    };
    // Exactly enough for "#", six digits and the final NUL; the clamp above keeps each channel to
    // two digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", canal(x.r, y.r), canal(x.g, y.g), canal(x.b, y.b));
    return buf;
}

}  // namespace visual
