// The drawn header: items and coordinates follow its size and the
// requested width of its right-hand frame.
#include <gtest/gtest.h>

#include "ambiente_tk.hpp"
#include "ui_kit/cabecalho.hpp"
#include "ui_kit/tema.hpp"
#include "ui_kit/tema_interno.hpp"

using namespace visual;

namespace {

// Checks a header by asking Tk for its canvas items back and comparing them with exact numbers.
// Most tests call montar, which packs a header and waits for its first drawing; others build one
// unpacked and call _desenhar themselves, to see the state before any layout. The helpers read
// items through the "fundo" tag, and the tests index that list by drawing position, so a change in
// drawing order or item count breaks them. The embedded window is outside that tag and is reached
// through _win().
class Cabecalho_ : public teste_ui::TesteTk {
protected:
    // Packs a header into a root of `largura` px whose `direita` requests
    // `direita` px, and waits for its first drawing.
    std::unique_ptr<Cabecalho> montar(int largura, int direita, std::string titulo = "Dorvalen") {
        // Held by pointer so that a test can destroy the header early with reset().
        auto c = std::make_unique<Cabecalho>(tk_, ".", std::move(titulo));
        tk_("frame", c->direita() + ".bloco", "-width", direita, "-height", 20);
        tk_("pack", c->direita() + ".bloco");
        tk_("pack", c->caminho(), "-fill", "x");
        mostrar_raiz(std::to_string(largura) + "x200+0+0");
        // A matching width is not enough: _win() stays 0 until the first drawing has created the
        // embedded window, so both are awaited.
        esperar([&] { return tk_.inteiro("winfo", "width", c->caminho()) == largura && c->_win() != 0; });
        tk_.atualizar();
        return c;
    }
    // Tk's find lists items from lowest to topmost, so index 0 is the background, 1 to 60 the
    // bands, 61 the tile, 62 to 64 the strokes, 65 the title and 66 the subtitle.
    Lista fundo(const Cabecalho& c) { return tk_.lista(c.caminho(), "find", "withtag", "fundo"); }
    Lista coords(const Cabecalho& c, const std::string& id) { return tk_.lista(c.caminho(), "coords", id); }
    std::string item(const Cabecalho& c, const std::string& id, const char* opcao) {
        return tk_(c.caminho(), "itemcget", id, opcao);
    }
    // Left edge of band i for a gradient ending at `fim`.
    static int fim_de(int fim, int i) { return fim * i / 60; }
    // Tk reports canvas coordinates as decimals, so 13 has to be compared as the text "13.0".
    static Lista numeros(std::initializer_list<int> v) {
        Lista r;
        for (int n : v) r.push_back(std::to_string(n) + ".0");
        return r;
    }
};

}  // namespace

TEST_F(Cabecalho_, ConstrutorNaoDesenhaNemPosiciona) {
    Cabecalho c(tk_, ".");
    EXPECT_EQ(tk_("winfo", "class", c.caminho()), "Canvas");
    EXPECT_EQ(tk_(c.caminho(), "cget", "-height"), "64");
    EXPECT_EQ(tk_(c.caminho(), "cget", "-background"), AZUL);
    EXPECT_EQ(tk_(c.caminho(), "cget", "-highlightthickness"), "0");
    EXPECT_EQ(tk_(c.direita(), "cget", "-background"), AZUL);
    EXPECT_EQ(tk_("winfo", "parent", c.direita()), c.caminho());
    EXPECT_EQ(c.titulo(), "Dorvalen");
    EXPECT_EQ(c.subtitulo(), "NFS-e · NF-e · CT-e direto do governo");
    // Zero means that the window item does not exist yet; the first drawing creates it.
    EXPECT_EQ(c._win(), 0);
    EXPECT_TRUE(tk_.lista(c.caminho(), "find", "all").empty());
}

TEST_F(Cabecalho_, LarguraDe1120ComDireitaDe300) {
    auto c = montar(1120, 300);
    const Lista itens = fundo(*c);
    ASSERT_EQ(itens.size(), 67u);
    // The extra item is the window holding the right-hand frame, which lacks the "fundo" tag.
    EXPECT_EQ(tk_.lista(c->caminho(), "find", "all").size(), 68u);
    // Drawn order, all at the bottom: background, 60 bands, tile, 3 strokes, 2 texts.
    EXPECT_EQ(coords(*c, itens[0]), numeros({0, 0, 1120, 64}));
    EXPECT_EQ(item(*c, itens[0], "-fill"), VIOLETA);
    for (int i = 0; i < 60; ++i) {
        const std::string& id = itens[1 + i];
        // The gradient ends at 1120 - 300 - 40 = 780, which gives 60 bands of 13 px. Each runs 1
        // px into the next: band 0 covers 0 to 14 and band 1 starts at 13.
        EXPECT_EQ(coords(*c, id), numeros({13 * i, 0, 13 * (i + 1) + 1, 64})) << "faixa " << i;
        EXPECT_EQ(item(*c, id, "-fill"), item(*c, id, "-outline"));
        EXPECT_EQ(tk_(c->caminho(), "gettags", id), "fundo");
    }
    EXPECT_EQ(item(*c, itens[1], "-fill"), CIANO);
    EXPECT_EQ(item(*c, itens[60], "-fill"), VIOLETA);
    // Bands 29 and 30 lie on either side of the middle: 29/59 is about 0.49, still blending CIANO
    // into AZUL, while 30/59 is about 0.51, just past AZUL towards VIOLETA.
    EXPECT_EQ(item(*c, itens[30], "-fill"), _mix(CIANO, AZUL, 29 / 59.0 * 2));
    EXPECT_EQ(item(*c, itens[31], "-fill"), _mix(AZUL, VIOLETA, (30 / 59.0 - 0.5) * 2));

    const std::string tile = itens[61];
    EXPECT_EQ(tk_(c->caminho(), "type", tile), "polygon");
    // Twelve points for a square from (16, 12) to (56, 52), with points 10 px either side of each
    // corner; smoothing turns these into rounded corners.
    EXPECT_EQ(coords(*c, tile), numeros({26, 12, 46, 12, 56, 12, 56, 22, 56, 42, 56, 52, 46, 52, 26, 52, 16, 52,
                                         16, 42, 16, 22, 16, 12}));
    EXPECT_TRUE(tk_.booleano_de(item(*c, tile, "-smooth")));
    EXPECT_EQ(item(*c, tile, "-fill"), "#ffffff");
    EXPECT_EQ(item(*c, tile, "-outline"), "");
    EXPECT_EQ(coords(*c, itens[62]), numeros({36, 21, 36, 37}));
    EXPECT_EQ(coords(*c, itens[63]), numeros({28, 30, 36, 38, 44, 30}));
    EXPECT_EQ(item(*c, itens[63], "-joinstyle"), "round");
    EXPECT_EQ(coords(*c, itens[64]), numeros({26, 44, 46, 44}));
    for (int k = 62; k <= 64; ++k) {
        EXPECT_EQ(item(*c, itens[k], "-fill"), AZUL);
        EXPECT_EQ(item(*c, itens[k], "-width"), "4.0");
        EXPECT_EQ(item(*c, itens[k], "-capstyle"), "round");
    }
    EXPECT_EQ(coords(*c, itens[65]), numeros({70, 23}));
    EXPECT_EQ(item(*c, itens[65], "-text"), "Dorvalen");
    EXPECT_EQ(item(*c, itens[65], "-anchor"), "w");
    EXPECT_EQ(item(*c, itens[65], "-font"), tk_.juntar(fonte(tk_, 17, true)));
    EXPECT_EQ(coords(*c, itens[66]), numeros({71, 45}));
    EXPECT_EQ(item(*c, itens[66], "-fill"), "#e0f2fe");
    EXPECT_EQ(item(*c, itens[66], "-font"), tk_.juntar(fonte(tk_, 9)));

    // The frame: anchored east 12 px from the right edge, on the middle line.
    const std::string win = std::to_string(c->_win());
    EXPECT_EQ(tk_(c->caminho(), "type", win), "window");
    EXPECT_EQ(coords(*c, win), numeros({1108, 32}));
    EXPECT_EQ(item(*c, win, "-anchor"), "e");
    // The item's coordinates only give the anchor; this checks where Tk really placed the frame's
    // right edge.
    EXPECT_EQ(tk_.inteiro("winfo", "x", c->direita()) + tk_.inteiro("winfo", "width", c->direita()), 1108);
}

TEST_F(Cabecalho_, RedimensionarRedesenhaEManteUmaJanela) {
    auto c = montar(1120, 300);
    const long long win = c->_win();
    // At most 240 px wider than the frame: the gradient runs under it.
    mostrar_raiz("400x200+0+0");
    // The window item moves to 400 - 12 = 388 on redraw, which shows that the new width has been
    // drawn.
    esperar([&] { return coords(*c, std::to_string(win)) == numeros({388, 32}); });
    Lista itens = fundo(*c);
    ASSERT_EQ(itens.size(), 67u);
    // 400 - 300 - 40 leaves only 60, so the end stays at its minimum of 200; the last band starts
    // at 200 * 59 / 60 = 196, rounded down.
    EXPECT_EQ(coords(*c, itens[60]), numeros({fim_de(200, 59), 0, 201, 64}));
    for (int i = 0; i < 5; ++i) {
        mostrar_raiz(std::to_string(600 + 50 * i) + "x200+0+0");
        // Draws again at a size that may already be drawn: the background items must be replaced,
        // not piled up, and the window item must keep its id.
        c->_desenhar();
    }
    EXPECT_EQ(fundo(*c).size(), 67u);
    EXPECT_EQ(c->_win(), win);
    int janelas = 0;
    for (const auto& id : tk_.lista(c->caminho(), "find", "all")) janelas += tk_(c->caminho(), "type", id) == "window";
    EXPECT_EQ(janelas, 1);
}

TEST_F(Cabecalho_, DesenhoAntesDeAparecer) {
    Cabecalho c(tk_, ".");
    c._desenhar();  // current width 1: w = 2, gradient end 200
    Lista itens = fundo(c);
    ASSERT_EQ(itens.size(), 67u);
    EXPECT_EQ(coords(c, itens[0]), numeros({0, 0, 2, 64}));
    EXPECT_EQ(coords(c, itens[60]), numeros({196, 0, 201, 64}));
    // 2 - 12 = -10: the right margin is applied even when it puts the anchor off the canvas.
    EXPECT_EQ(coords(c, std::to_string(c._win())), numeros({-10, 32}));
}

TEST_F(Cabecalho_, FilhosDiretosClassicosFicamVioleta) {
    Cabecalho c(tk_, ".");
    tk_("label", c.direita() + ".l", "-background", "red");
    tk_("frame", c.direita() + ".f", "-background", "green");
    tk_("label", c.direita() + ".f.neto", "-background", "red");
    tk_("ttk::label", c.direita() + ".t", "-background", "red");
    c._desenhar();
    EXPECT_EQ(tk_(c.direita(), "cget", "-background"), VIOLETA);
    EXPECT_EQ(tk_(c.direita() + ".l", "cget", "-background"), VIOLETA);
    EXPECT_EQ(tk_(c.direita() + ".f", "cget", "-background"), VIOLETA);
    // Recolouring stops at direct children, and the ttk label below also keeps the colour it was
    // given.
    EXPECT_EQ(tk_(c.direita() + ".f.neto", "cget", "-background"), "red");
    EXPECT_EQ(tk_(c.direita() + ".t", "cget", "-background"), "red");
}

TEST_F(Cabecalho_, DireitaQueCresceMoveOFimDoDegradeNoOcioso) {
    auto c = montar(1120, 300);
    tk_(c->direita() + ".bloco", "configure", "-width", 500);
    // No resize of the window: the frame's own <Configure> schedules the redraw.
    EXPECT_TRUE(esperar([&] {
        Lista itens = fundo(*c);
        // The size test comes first so that index 60 is never read from a shorter list. The new
        // end is 1120 - 500 - 40 = 580.
        return itens.size() == 67 && coords(*c, itens[60]) == numeros({fim_de(580, 59), 0, 581, 64});
    }));
    EXPECT_EQ(tk_.inteiro("winfo", "width", c->caminho()), 1120);
}

TEST_F(Cabecalho_, TituloLiteralENaoCortado) {
    // Brackets and $ would be substituted if the title were evaluated as Tcl, and 200 wide letters
    // cannot fit in 640 px.
    const std::string longo = "ACME [exit] $x " + std::string(200, 'W');
    auto c = montar(640, 300, longo);
    EXPECT_EQ(item(*c, fundo(*c)[65], "-text"), longo);
}

TEST_F(Cabecalho_, DestruirOObjetoAntesDoOciosoNaoFalha) {
    auto c = montar(800, 100);
    tk_(c->direita() + ".bloco", "configure", "-width", 200);
    // Lets the new width request take effect before the object goes; the full update after reset()
    // then runs whatever is still pending without it. A callback that failed there would be
    // recorded in erros_de_fundo.
    tk_.atualizar_ociosos();
    c.reset();
    tk_.atualizar();
    EXPECT_TRUE(teste_ui::erros_de_fundo().empty());
}
