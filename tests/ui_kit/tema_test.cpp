// The theme: every style option and state map of the table, the option
// database, the text-box look and the font fall-back.
#include <gtest/gtest.h>

#include "ambiente_tk.hpp"
#include "ui_kit/tema.hpp"

using namespace visual;

namespace {

// Compares what ttk and Tk report with the theme's constants. Two kinds of query are kept apart:
// `configurado` sees only what a style sets itself, while `busca` resolves a value as a widget
// would, through parent styles and state maps. A value missing from a style but inherited thus
// passes only the second.
class Tema : public teste_ui::TesteTk {
protected:
    // Fonts are compared as Tcl list text, the form in which Tk returns them. A family name with
    // spaces is quoted there, as in `{DejaVu Sans} 10`, so joining by hand would not match.
    std::string f(int tamanho, bool negrito = false) { return tk_.juntar(fonte(tk_, tamanho, negrito)); }
    // The value a style sets itself (clam's own state maps aside).
    std::string configurado(const std::string& estilo, const std::string& opcao) {
        return tk_("ttk::style", "configure", estilo, "-" + opcao);
    }
    // An empty state leaves the argument out and asks for the value of a widget in its normal
    // state. Several states go in one string, such as "pressed active".
    std::string busca(const std::string& estilo, const std::string& opcao, const std::string& estado = "") {
        if (estado.empty()) return tk_("ttk::style", "lookup", estilo, "-" + opcao);
        return tk_("ttk::style", "lookup", estilo, "-" + opcao, estado);
    }
};

}  // namespace

// The table is read with `configure`, so each row proves that the style sets the option itself. A
// row whose value merely came from a parent style would read back empty and fail.
TEST_F(Tema, OpcoesDeCadaEstilo) {
    struct Caso {
        const char* estilo;
        const char* opcao;
        std::string valor;
    };
    const std::string branco = "#ffffff";
    // The "." rows are the base that the other styles fall back on. Dotted names override their
    // parent: `Compacto.Treeview` sets a row height of 19 where `Treeview` has 26. Values are
    // compared as text, so numbers and paddings are strings like "10 5".
    const std::vector<Caso> casos = {
        {".", "background", FUNDO},
        {".", "foreground", TEXTO},
        {".", "font", f(10)},
        {".", "bordercolor", BORDA},
        {".", "lightcolor", BORDA},
        {".", "darkcolor", BORDA},
        {".", "focuscolor", AZUL},
        {".", "troughcolor", SUAVE},
        {".", "selectbackground", AZUL},
        {".", "selectforeground", branco},
        {"TFrame", "background", FUNDO},
        {"Cartao.TFrame", "background", CARTAO},
        {"TLabel", "background", FUNDO},
        {"TLabel", "foreground", TEXTO},
        {"Cartao.TLabel", "background", CARTAO},
        {"Suave.TLabel", "foreground", TEXTO2},
        {"Titulo.TLabel", "font", f(13, true)},
        {"Titulo.TLabel", "foreground", AZUL_ESCURO},
        {"TLabelframe", "background", FUNDO},
        {"TLabelframe", "bordercolor", BORDA},
        {"TLabelframe", "relief", "solid"},
        {"TLabelframe", "borderwidth", "1"},
        {"TLabelframe.Label", "background", FUNDO},
        {"TLabelframe.Label", "foreground", AZUL_ESCURO},
        {"TLabelframe.Label", "font", f(10, true)},
        {"TButton", "background", CARTAO},
        {"TButton", "foreground", TEXTO},
        {"TButton", "bordercolor", BORDA},
        {"TButton", "lightcolor", CARTAO},
        {"TButton", "darkcolor", CARTAO},
        {"TButton", "padding", "10 5"},
        {"TButton", "relief", "flat"},
        {"TButton", "font", f(10)},
        {"Primario.TButton", "background", AZUL},
        {"Primario.TButton", "foreground", branco},
        {"Primario.TButton", "bordercolor", AZUL},
        {"Primario.TButton", "lightcolor", AZUL},
        {"Primario.TButton", "darkcolor", AZUL},
        {"Primario.TButton", "font", f(10, true)},
        {"Primario.TButton", "padding", "14 6"},
        {"TCheckbutton", "background", FUNDO},
        {"TCheckbutton", "foreground", TEXTO},
        {"TCheckbutton", "indicatorcolor", branco},
        {"TCheckbutton", "indicatorbackground", branco},
        {"Cartao.TCheckbutton", "background", CARTAO},
        {"TRadiobutton", "background", FUNDO},
        {"TRadiobutton", "indicatorcolor", branco},
        {"Treeview", "background", branco},
        {"Treeview", "fieldbackground", branco},
        {"Treeview", "foreground", TEXTO},
        {"Treeview", "rowheight", "26"},
        {"Treeview", "bordercolor", BORDA},
        {"Treeview", "font", f(10)},
        {"Treeview.Heading", "background", SUAVE},
        {"Treeview.Heading", "foreground", AZUL_ESCURO},
        {"Treeview.Heading", "relief", "flat"},
        {"Treeview.Heading", "font", f(9, true)},
        {"Treeview.Heading", "padding", "6 5"},
        {"Treeview.Heading", "bordercolor", BORDA},
        {"Compacto.Treeview", "rowheight", "19"},
        {"Compacto.Treeview.Heading", "padding", "6 1"},
        {"Vertical.TScrollbar", "background", SUAVE},
        {"Vertical.TScrollbar", "troughcolor", "#f8fbff"},
        {"Vertical.TScrollbar", "bordercolor", "#f8fbff"},
        {"Vertical.TScrollbar", "arrowcolor", AZUL},
        {"Vertical.TScrollbar", "gripcount", "0"},
        {"TSeparator", "background", BORDA},
        {"TPanedwindow", "background", FUNDO},
        {"Sash", "sashthickness", "6"},
    };
    for (const auto& c : casos) {
        // The style and option are added to the message, since all rows share this one line and a
        // failure would not tell which one broke.
        EXPECT_EQ(configurado(c.estilo, c.opcao), c.valor) << c.estilo << " -" << c.opcao;
    }
    // A dotted style inherits what it does not set.
    EXPECT_EQ(busca("Primario.TButton", "relief"), "flat");
    // ttk finds the parent by dropping the part before the first dot: `Suave.TLabel` has no
    // background of its own, so the lookup goes on to `TLabel`.
    EXPECT_EQ(busca("Suave.TLabel", "background"), FUNDO);
    // The three field types share one look, so they are checked in a loop; a change to one must be
    // made to all three.
    for (const char* campo : {"TEntry", "TCombobox", "TSpinbox"}) {
        EXPECT_EQ(configurado(campo, "fieldbackground"), branco) << campo;
        EXPECT_EQ(configurado(campo, "background"), CARTAO) << campo;
        EXPECT_EQ(configurado(campo, "bordercolor"), BORDA) << campo;
        EXPECT_EQ(configurado(campo, "lightcolor"), BORDA) << campo;
        EXPECT_EQ(configurado(campo, "darkcolor"), BORDA) << campo;
        EXPECT_EQ(configurado(campo, "padding"), "4") << campo;
        EXPECT_EQ(configurado(campo, "arrowcolor"), AZUL) << campo;
        // With the focus, the border and its light edge turn blue together. The map overrides the
        // plain border colour checked above only while that state holds.
        EXPECT_EQ(tk_("ttk::style", "map", campo, "-bordercolor"), std::string("focus ") + AZUL) << campo;
        EXPECT_EQ(tk_("ttk::style", "map", campo, "-lightcolor"), std::string("focus ") + AZUL) << campo;
    }
}

// ttk takes the first entry of a map that matches the widget's state, so the order is part of the
// behaviour. The expected strings pin the whole map, order included, and the lookups at the end
// show its effect.
TEST_F(Tema, MapasDeEstadoNaOrdemDaTabela) {
    // `style map` with one option returns a flat list of state and value pairs, which is why each
    // expected text reads "state value state value".
    auto mapa = [&](const char* estilo, const char* opcao) { return tk_("ttk::style", "map", estilo, opcao); };
    const std::string S = std::string(SELECAO), U = std::string(SUAVE), A = std::string(AZUL),
                      E = std::string(AZUL_ESCURO);
    // Disabled comes first, so a disabled button keeps its grey even with the pointer over it. If
    // "active" stood before "pressed", a held button would show the hover colour, because the
    // pointer is then over it too.
    EXPECT_EQ(mapa("TButton", "-background"), "disabled #f1f5f9 pressed " + S + " active " + U);
    EXPECT_EQ(mapa("TButton", "-foreground"), "disabled #94a3b8");
    EXPECT_EQ(mapa("TButton", "-bordercolor"), "active " + A + " focus " + A);
    EXPECT_EQ(mapa("Primario.TButton", "-background"), "disabled #93c5fd pressed " + E + " active #2563eb");
    EXPECT_EQ(mapa("Primario.TButton", "-foreground"), "disabled #eff6ff");
    EXPECT_EQ(mapa("Primario.TButton", "-bordercolor"), "active " + E);
    // A read-only combobox gets white both as field and as selection background, with normal text
    // colour, so the chosen value does not look highlighted.
    EXPECT_EQ(mapa("TCombobox", "-fieldbackground"), "readonly #ffffff");
    EXPECT_EQ(mapa("TCombobox", "-selectbackground"), "readonly #ffffff");
    EXPECT_EQ(mapa("TCombobox", "-selectforeground"), std::string("readonly ") + TEXTO);
    EXPECT_EQ(mapa("TCheckbutton", "-indicatorcolor"), "selected " + A);
    EXPECT_EQ(mapa("TCheckbutton", "-background"), std::string("active ") + FUNDO);
    EXPECT_EQ(mapa("Cartao.TCheckbutton", "-background"), std::string("active ") + CARTAO);
    EXPECT_EQ(mapa("TRadiobutton", "-indicatorcolor"), "selected " + A);
    EXPECT_EQ(mapa("TRadiobutton", "-background"), std::string("active ") + FUNDO);
    EXPECT_EQ(mapa("Treeview", "-background"), "selected " + S);
    EXPECT_EQ(mapa("Treeview", "-foreground"), std::string("selected ") + TEXTO);
    EXPECT_EQ(mapa("Treeview.Heading", "-background"), "active " + S);
    EXPECT_EQ(mapa("Vertical.TScrollbar", "-background"), "active " + S);

    // What a widget in a given state shows: "pressed" wins over "active".
    EXPECT_EQ(busca("TButton", "background", "pressed active"), S);
    EXPECT_EQ(busca("TButton", "background", "active"), U);
    EXPECT_EQ(busca("Primario.TButton", "background", "pressed active"), E);
    EXPECT_EQ(busca("Primario.TButton", "background", "active"), "#2563eb");
    // The border has an entry for "active" but none for "pressed" or "disabled"; in those states
    // alone the value comes from the style's plain setting.
    EXPECT_EQ(busca("Primario.TButton", "bordercolor", "active"), E);
    EXPECT_EQ(busca("Primario.TButton", "background", "disabled"), "#93c5fd");
    EXPECT_EQ(busca("Primario.TButton", "foreground", "disabled"), "#eff6ff");
    EXPECT_EQ(busca("Treeview", "background", "selected"), S);
    EXPECT_EQ(busca("Treeview", "foreground", "selected"), TEXTO);
    EXPECT_EQ(busca("TCombobox", "selectbackground", "readonly"), "#ffffff");
}

// Tk consults the option database when a widget is created, so the widgets are made here, after
// the theme was applied, and given no colours or fonts of their own.
TEST_F(Tema, BancoDeOpcoesAlcancaJanelasCriadasDepois) {
    EXPECT_EQ(tk_(".", "cget", "-background"), FUNDO);
    tk_("toplevel", ".t");
    EXPECT_EQ(tk_(".t", "cget", "-background"), FUNDO);
    tk_("label", ".t.l", "-text", "x");
    // A classic label does not use ttk styles; its font can come only from the option database or
    // from Tk's default.
    EXPECT_EQ(tk_(".t.l", "cget", "-font"), f(10));
    tk_("menu", ".t.m");
    EXPECT_EQ(tk_(".t.m", "cget", "-font"), f(10));
    // Queries the database by option name and class, without going through a widget's current
    // setting.
    EXPECT_EQ(tk_("option", "get", ".t", "background", "Toplevel"), FUNDO);
    tk_("ttk::combobox", ".t.c");
    // Asked for the combobox itself, the list's entry does not match, so the selection colour
    // stays confined to lists within one.
    EXPECT_EQ(tk_("option", "get", ".t.c", "selectBackground", "Listbox"), "");  // only inside its list
    // A plain listbox made as a child of the combobox matches the same pattern as its drop-down
    // list, and spares the test from opening it.
    tk_("listbox", ".t.c.lista");
    EXPECT_EQ(tk_(".t.c.lista", "cget", "-selectbackground"), AZUL);
    EXPECT_EQ(tk_(".t.c.lista", "cget", "-font"), f(10));
    // A themed label takes its style's font, not the classic default.
    tk_("ttk::label", ".t.titulo", "-style", "Titulo.TLabel", "-text", "Título");
    // An empty value means that the widget sets no font, so the one from `Titulo.TLabel` applies.
    // A font from the option database would show up here and take precedence over the style.
    EXPECT_EQ(tk_(".t.titulo", "cget", "-font"), "");
}

// The text box is a classic widget that ttk styles do not reach, so estilizar_texto has to set its
// options on the widget itself, and `cget` reads them back.
TEST_F(Tema, CaixaDeTexto) {
    tk_("text", ".txt");
    estilizar_texto(tk_, ".txt");
    const std::vector<std::pair<const char*, std::string>> esperado = {
        {"-background", "#f8fbff"},
        {"-foreground", TEXTO2},
        {"-relief", "flat"},
        {"-borderwidth", "0"},
        {"-font", tk_.juntar(fonte(tk_, 9, false, FONTE_MONO))},
        {"-padx", "8"},
        {"-pady", "6"},
        {"-highlightthickness", "1"},
        {"-highlightbackground", BORDA},
        {"-highlightcolor", AZUL},
        {"-insertbackground", TEXTO},
    };
    for (const auto& [opcao, valor] : esperado) EXPECT_EQ(tk_(".txt", "cget", opcao), valor) << opcao;
}

TEST_F(Tema, FontesCaemNaDejaVuQuandoFaltam) {
    // The outcome depends on the machine, so the test asks Tk which families exist and derives the
    // expected name from that. Either branch is valid.
    const Lista familias = tk_.lista("font", "families");
    auto tem = [&](const char* f) { return std::find(familias.begin(), familias.end(), f) != familias.end(); };
    // The wanted family is kept when installed; otherwise the proportional and the fixed-width
    // font each have their own replacement, so fixed-width text stays aligned.
    EXPECT_EQ(familia(tk_, FONTE), tem(FONTE) ? FONTE : "DejaVu Sans");
    EXPECT_EQ(familia(tk_, FONTE_MONO), tem(FONTE_MONO) ? FONTE_MONO : "DejaVu Sans Mono");
    // A font is a list of family, size and an optional weight. Where FONTE is missing, this gives
    // "DejaVu Sans", "13", "bold".
    EXPECT_EQ(fonte(tk_, 13, true), (Lista{familia(tk_), "13", "bold"}));
}

// ttk keeps style settings per theme, so when the requested one cannot be used they must go into
// the current one or widgets would not show them.
TEST_F(Tema, SemOTemaPedidoOsEstilosVaoParaOTemaEmVigor) {
    const std::string em_vigor = tk_("ttk::style", "theme", "use");
    // An unknown theme name must be tolerated, not reported as an error, and must leave the theme
    // in use unchanged.
    EXPECT_NO_THROW(aplicar_tema(tk_, ".", "tema_que_nao_existe"));
    EXPECT_EQ(tk_("ttk::style", "theme", "use"), em_vigor);
    // One colour and one size stand as samples that the settings are readable under the theme in
    // use.
    EXPECT_EQ(configurado("Primario.TButton", "background"), AZUL);
    EXPECT_EQ(configurado("Treeview", "rowheight"), "26");
}
