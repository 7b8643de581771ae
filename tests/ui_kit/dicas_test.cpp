// Tips: timing on a manual clock, position, the switch, closing, and the
// guarantees to callers that schedule their own tips.
#include <gtest/gtest.h>

#include "ambiente_tk.hpp"
#include "ui_kit/dicas.hpp"
#include "ui_kit/tema.hpp"

using namespace visual;

namespace {

// Sends generated pointer events to real Tk widgets while the tip delay runs on a manual clock, so
// a wait of 450 ms takes no real time. Entering a widget arms a timer kept in _job; when it fires,
// _job is cleared and the tip window's path is kept in _tip. Leaving, pressing a button or
// entering another widget closes the tip and cancels the timer. The tests read both fields
// directly to tell waiting from showing, and must check that _tip is set before asking for its
// text or corner.
class Dicas_ : public teste_ui::TesteTk {
protected:
    void SetUp() override {
        TesteTk::SetUp();
        mostrar_raiz("400x300+100+100");
        for (const char* b : {".a", ".b"}) {
            tk_("ttk::button", b, "-text", b);
            tk_("pack", b, "-pady", 10);
        }
        // Lets Tk lay out and map the buttons, so they have real sizes and positions when the
        // tests compare coordinates.
        tk_.atualizar();
        // The switch is passed as a function that reads ligadas at the time of the call, so a test
        // can turn tips off after registering them.
        dicas = std::make_unique<Dicas>(tk_, ".", [this] { return ligadas; }, &relogio);
    }
    void TearDown() override {
        // The tips go first, while the base fixture has not yet been torn down.
        dicas.reset();
        TesteTk::TearDown();
    }
    void evento(const std::string& w, const char* e) {
        // Tk runs the bindings of a generated event before this command returns; the idle pass
        // then settles any pending layout.
        tk_("event", "generate", w, e);
        tk_.atualizar_ociosos();
    }
    // Tip windows that exist now.
    int dicas_abertas() {
        int n = 0;
        // Counts direct children of the root only, so a tip that belongs to a dialog is not
        // included. The class check leaves out a widget that merely has a similar name.
        for (const auto& w : tk_.lista("winfo", "children", "."))
            n += w.find("!dica") != std::string::npos && tk_("winfo", "class", w) == "Toplevel";
        return n;
    }
    std::string texto_da_dica() { return tk_(*dicas->_tip + ".quadro.texto", "cget", "-text"); }
    // The tip's top-left corner, as its position-only geometry put it.
    std::pair<long long, long long> canto_da_dica() {
        tk_.atualizar_ociosos();
        const std::string g = tk_("wm", "geometry", *dicas->_tip);  // WxH+X+Y
        const auto mais = g.find('+');
        const auto mais2 = g.find('+', mais + 1);
        // For "120x30+250+180" the plus signs are at 6 and 10, so the first number is the three
        // characters from 7, 250, and the second is 180.
        return {std::stoll(g.substr(mais + 1, mais2 - mais - 1)), std::stoll(g.substr(mais2 + 1))};
    }

    bool ligadas = true;
    TemporizadorManual relogio;
    // Declared after the clock it was given a pointer to, because members are destroyed in reverse
    // order.
    std::unique_ptr<Dicas> dicas;
};

}  // namespace

TEST_F(Dicas_, AparecemDepoisDe450msAbaixoDoWidget) {
    // add hands back the path it was given, so a call can be wrapped around a widget's creation.
    EXPECT_EQ(dicas->add(".a", "Baixa as notas das empresas marcadas"), ".a");
    evento(".a", "<Enter>");
    ASSERT_TRUE(dicas->_job);
    // One millisecond short of the delay, to pin the limit exactly: nothing at 449, a tip at 450.
    relogio.avancar(449);
    EXPECT_FALSE(dicas->_tip);
    relogio.avancar(1);
    ASSERT_TRUE(dicas->_tip);
    EXPECT_FALSE(dicas->_job);
    EXPECT_EQ(texto_da_dica(), "Baixa as notas das empresas marcadas");
    auto [x, y] = canto_da_dica();
    // The tip starts 8 pixels right of the widget's left edge and 6 pixels below its bottom edge.
    EXPECT_EQ(x, tk_.inteiro("winfo", "rootx", ".a") + 8);
    EXPECT_EQ(y, tk_.inteiro("winfo", "rooty", ".a") + tk_.inteiro("winfo", "height", ".a") + 6);
    // The look of the tip.
    const std::string q = *dicas->_tip + ".quadro";
    EXPECT_TRUE(tk_.booleano("wm", "overrideredirect", *dicas->_tip));
    EXPECT_EQ(tk_("winfo", "parent", *dicas->_tip), ".");
    EXPECT_EQ(tk_(q, "cget", "-background"), "#1e293b");
    EXPECT_EQ(tk_(q, "cget", "-padx"), "10");
    EXPECT_EQ(tk_(q, "cget", "-pady"), "7");
    EXPECT_EQ(tk_(q + ".texto", "cget", "-foreground"), "#f8fafc");
    EXPECT_EQ(tk_(q + ".texto", "cget", "-justify"), "left");
    EXPECT_EQ(tk_(q + ".texto", "cget", "-wraplength"), "300");
    // The font is a list of words, joined into one Tcl list so that it compares with what the
    // label reports.
    EXPECT_EQ(tk_(q + ".texto", "cget", "-font"), tk_.juntar(fonte(tk_, 9)));
    evento(".a", "<Leave>");
    EXPECT_FALSE(dicas->_tip);
    EXPECT_EQ(dicas_abertas(), 0);
}

// A tip over a dialog belongs to the dialog: it goes when the dialog closes
// under it, and it never takes the keyboard.
TEST_F(Dicas_, DicaDeUmDialogoENuncaComOTeclado) {
    tk_("toplevel", ".dialogo");
    tk_("ttk::entry", ".dialogo.campo");
    tk_("ttk::button", ".dialogo.botao", "-text", "Procurar…");
    tk_("pack", ".dialogo.campo");
    tk_("pack", ".dialogo.botao");
    esperar([&] { return tk_.booleano("winfo", "viewable", ".dialogo.botao"); });
    // Forced because a plain focus request may wait until the window manager makes the application
    // active.
    tk_("focus", "-force", ".dialogo.campo");
    dicas->add(".dialogo.botao", "Escolha o arquivo.");
    evento(".dialogo.botao", "<Enter>");
    relogio.avancar(Dicas::ATRASO_MS);
    ASSERT_TRUE(dicas->_tip);
    // Copied because the path is still needed after the window is gone.
    const std::string tip = *dicas->_tip;
    EXPECT_EQ(tk_("winfo", "parent", tip), ".dialogo");
    EXPECT_EQ(tk_(tip, "cget", "-takefocus"), "0");
    tk_.atualizar();
    EXPECT_EQ(tk_("focus"), ".dialogo.campo");
    // The tip is a child of the dialog, so Tk destroys it too, without the tip object being asked
    // to close it.
    tk_("destroy", ".dialogo");
    EXPECT_FALSE(tk_.existe(tip));
    dicas->_fechar();  // the tip already went with its dialog
    EXPECT_FALSE(dicas->_tip);
    EXPECT_TRUE(teste_ui::erros_de_fundo().empty());
}

TEST_F(Dicas_, SairAntesDoTempoNaoMostraNada) {
    dicas->add(".a", "x");
    evento(".a", "<Enter>");
    relogio.avancar(200);
    evento(".a", "<Leave>");
    // Leaving must cancel the timer itself, not just make it do nothing when it fires.
    EXPECT_EQ(relogio.pendentes(), 0u);
    relogio.avancar(1000);
    EXPECT_FALSE(dicas->_tip);
    EXPECT_EQ(dicas_abertas(), 0);
}

TEST_F(Dicas_, DesligadasNaoAgendamMasAindaFecham) {
    dicas->add(".a", "x");
    ligadas = false;
    evento(".a", "<Enter>");
    EXPECT_FALSE(dicas->_job);
    EXPECT_EQ(relogio.pendentes(), 0u);
    // Showing directly bypasses the switch, which leaves a tip open while tips are off. The next
    // <Enter> must still close it, though it arms nothing.
    dicas->_mostrar(".b", "mostrada à mão");
    ASSERT_TRUE(dicas->_tip);
    evento(".a", "<Enter>");
    EXPECT_FALSE(dicas->_tip);
    EXPECT_EQ(dicas_abertas(), 0);
}

TEST_F(Dicas_, CliqueCancelaAntesEFechaDepois) {
    dicas->add(".a", "x");
    evento(".a", "<Enter>");
    // Pressed while the timer is still running, so the press has to cancel the wait; the later
    // press, with the right button, has to close an open tip.
    evento(".a", "<ButtonPress-1>");
    relogio.avancar(1000);
    EXPECT_FALSE(dicas->_tip);
    evento(".a", "<Enter>");
    relogio.avancar(450);
    ASSERT_TRUE(dicas->_tip);
    evento(".a", "<ButtonPress-3>");
    EXPECT_FALSE(dicas->_tip);
    relogio.avancar(1000);
    EXPECT_FALSE(dicas->_tip);  // nothing scheduled again before the next <Enter>
}

TEST_F(Dicas_, BordaDireitaDaTelaEmpurraParaDentroMasABaixoNao) {
    const long long sw = tk_.inteiro("winfo", "screenwidth", ".");
    const long long sh = tk_.inteiro("winfo", "screenheight", ".");
    // The button ends up about 50 pixels from the right edge of the screen and its lower side
    // close to the bottom, so the tip fits in neither direction.
    mostrar_raiz("400x300+" + std::to_string(sw - 200) + "+" + std::to_string(sh - 60));
    tk_("pack", "forget", ".a", ".b");
    tk_("ttk::button", ".c", "-text", "c");
    tk_("place", ".c", "-x", 150, "-y", 10);
    tk_.atualizar();
    dicas->add(".c", "Um texto que deixa a dica bem mais larga que o espaço que sobra");
    evento(".c", "<Enter>");
    relogio.avancar(450);
    ASSERT_TRUE(dicas->_tip);
    auto [x, y] = canto_da_dica();
    const long long largura = tk_.inteiro("winfo", "width", *dicas->_tip);
    // Pulled left until 8 pixels remain at the edge: on a screen 1280 wide, a tip 300 wide goes to
    // x = 972.
    EXPECT_EQ(x, sw - largura - 8);
    EXPECT_EQ(y, tk_.inteiro("winfo", "rooty", ".c") + tk_.inteiro("winfo", "height", ".c") + 6);
    EXPECT_GT(y + tk_.inteiro("winfo", "height", *dicas->_tip), sh);  // not moved up
}

TEST_F(Dicas_, WidgetDestruidoDuranteAEspera) {
    dicas->add(".a", "x");
    evento(".a", "<Enter>");
    tk_("destroy", ".a");
    // The deadline passes with the widget already gone; neither a tip nor a job may remain, and no
    // background error may be recorded.
    relogio.avancar(450);
    EXPECT_FALSE(dicas->_tip);
    EXPECT_FALSE(dicas->_job);
    EXPECT_EQ(dicas_abertas(), 0);
    EXPECT_NO_THROW(dicas->_mostrar(".a", "x"));
    EXPECT_TRUE(teste_ui::erros_de_fundo().empty());
}

TEST_F(Dicas_, DeUmWidgetDiretoParaOutroNuncaDuasDicas) {
    dicas->add(".a", "dica de a");
    dicas->add(".b", "dica de b");
    evento(".a", "<Enter>");
    relogio.avancar(450);
    ASSERT_TRUE(dicas->_tip);
    // This closes the first tip at once and starts a full new delay for the second widget, hence
    // the second advance of 450.
    evento(".b", "<Enter>");  // no <Leave> in between
    EXPECT_FALSE(dicas->_tip);
    EXPECT_EQ(dicas_abertas(), 0);
    relogio.avancar(450);
    ASSERT_TRUE(dicas->_tip);
    EXPECT_EQ(texto_da_dica(), "dica de b");
    EXPECT_EQ(dicas_abertas(), 1);
}

TEST_F(Dicas_, TextoLongoQuebraEmLinhas) {
    dicas->_mostrar(".a", "curta");
    // Measured with the same label and font, so the height check below does not depend on the
    // fonts installed.
    const long long uma_linha = tk_.inteiro("winfo", "reqheight", *dicas->_tip + ".quadro.texto");
    dicas->_fechar();
    const std::string longo = "ACME [exit] $x " + std::string(40, 'W') + "\nsegunda linha";
    dicas->_mostrar(".a", longo);
    const std::string l = *dicas->_tip + ".quadro.texto";
    EXPECT_EQ(tk_(l, "cget", "-text"), longo);
    EXPECT_LE(tk_.inteiro("winfo", "reqwidth", l), 300 + 2 * 2);
    // The long text needs at least three lines: the words, the run of W and the part after the
    // line break. Tripling one label's height counts its padding three times, and the 6 pixels
    // allow for that.
    EXPECT_GE(tk_.inteiro("winfo", "reqheight", l), 3 * uma_linha - 6);
}

TEST_F(Dicas_, RegistradoDuasVezesValeOTextoMaisRecente) {
    dicas->add(".a", "primeira");
    dicas->add(".a", "segunda");
    evento(".a", "<Enter>");
    // Registering again replaces the text; a second timer here would mean that both registrations
    // were still bound.
    EXPECT_EQ(relogio.pendentes(), 1u);
    relogio.avancar(450);
    EXPECT_EQ(texto_da_dica(), "segunda");
    EXPECT_EQ(dicas_abertas(), 1);
}

TEST_F(Dicas_, FecharSemNadaNaoFazNadaEVinculosProprios) {
    EXPECT_NO_THROW(dicas->_fechar());
    EXPECT_NO_THROW(dicas->_fechar());
    int proprios = 0;
    // Bound before add, so it would be lost if add replaced the widget's bindings instead of
    // joining them.
    tk_.vincular(".a", "<Enter>", [&] { ++proprios; });
    dicas->add(".a", "x");
    evento(".a", "<Enter>");
    EXPECT_EQ(proprios, 1);  // the widget's own handler stays
    EXPECT_TRUE(dicas->_job);
}

TEST_F(Dicas_, TimerGuardadoPorOutroEmJobECanceladoPorQualquerWidget) {
    dicas->add(".a", "x");
    for (const char* e : {"<Enter>", "<Leave>", "<ButtonPress-1>"}) {
        bool disparou = false;
        // As the header's beacon labels do: close, then arm their own 300 ms timer.
        dicas->_fechar();
        // Whatever timer is stored in _job is treated as the tip's own, so a caller that puts its
        // timer there gets it cancelled by an event on any registered widget.
        dicas->_job = dicas->relogio().depois(300, [&] { disparou = true; });
        evento(".a", e);
        // <Enter> cancels the foreign timer but also arms the tip's own; closing removes that one,
        // so the advance opens no tip and the next round starts empty.
        if (std::string(e) == "<Enter>") dicas->_fechar();
        relogio.avancar(1000);
        EXPECT_FALSE(disparou) << e;
    }
}

TEST(DicasTk, SemRelogioInjetadoUsaOAfterDoTk) {
    Tk& tk = teste_ui::tk();
    tk("ttk::button", ".sem_relogio");
    {
        // Without a clock argument the delays go to Tk's own timers. The inner block ends the tip
        // object's life before its widget is destroyed.
        Dicas d(tk, ".", [] { return true; });
        d.add(".sem_relogio", "x");
        d._agendar(".sem_relogio", "x");
        ASSERT_TRUE(d._job);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix that Tk gives its timer ids.
        EXPECT_EQ(d._job->rfind("after#", 0), 0u);
        const std::string id = *d._job;
        d._fechar();
        // The id must have left Tk's own list of pending timers, which shows a real cancel and not
        // just a cleared field.
        EXPECT_EQ(tk("after", "info").find(id), std::string::npos);
    }
    tk("destroy", ".sem_relogio");
}
