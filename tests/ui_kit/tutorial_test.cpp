// The guided tour: balloon content, navigation, actions, the end callback,
// the four-bar frame, placement on real windows and the <Configure> binding.
#include <gtest/gtest.h>

#include "ambiente_tk.hpp"
#include "ui_kit/tema.hpp"
#include "ui_kit/tutorial.hpp"

using namespace visual;

namespace {

// Each test runs against a real root window with two placed buttons, so targets have real screen
// coordinates. iniciar() keeps the running tour in t and logs each end callback in fins; tests
// then drive the tour through Tk events or its own methods, and read the result back from the
// widgets under the current balloon.
class Tutorial_ : public teste_ui::TesteTk {
protected:
    void SetUp() override {
        TesteTk::SetUp();
        mostrar_raiz("800x600+100+100");
        tk_("ttk::button", ".alvo1", "-text", "Adicionar empresa");
        tk_("place", ".alvo1", "-x", 50, "-y", 50, "-width", 160, "-height", 30);
        tk_("ttk::button", ".alvo2", "-text", "Baixar notas");
        tk_("place", ".alvo2", "-x", 500, "-y", 500, "-width", 120, "-height", 30);
        // Geometry read before the buttons are mapped would not be the final one, and an unmapped
        // target counts as no target, so setup waits for the button placed last.
        esperar([&] { return tk_.booleano("winfo", "ismapped", ".alvo2"); });
    }
    void TearDown() override {
        // Dropping t does not stop a running tour, which keeps itself alive, and its callback
        // points into this fixture. It is therefore ended explicitly while Tk still exists. t may
        // be null here, because some tests reset it themselves.
        if (t && t->em_curso()) t->_encerrar(true);
        t.reset();
        TesteTk::TearDown();
    }
    // The path is captured by value, so the returned function stays valid after the caller's
    // string is gone.
    static std::function<std::optional<std::string>()> mira(std::string w) {
        return [w] { return std::optional<std::string>(w); };
    }
    // Titles count from 1 while the tour's index i counts from 0: with i == 1 the balloon reads
    // "Passo 2". The two empty members leave the step without target and without action.
    std::vector<PassoTutorial> passos(int n) {
        std::vector<PassoTutorial> v;
        for (int k = 0; k < n; ++k)
            v.push_back({"Passo " + std::to_string(k + 1), "Texto do passo " + std::to_string(k + 1), {}, {}});
        return v;
    }
    // Assigning t only replaces the handle. A test that starts a second tour must have ended the
    // first, or both would run and write to fins.
    void iniciar(std::vector<PassoTutorial> p, std::string jan = ".", std::string titulo = "Primeiros passos") {
        t = Tutorial::iniciar(
            tk_, jan, std::move(p), [this](bool pulou) { fins.push_back(pulou); }, std::move(titulo));
    }
    // Needs a balloon on screen, since it dereferences balao. The path is built afresh on each
    // call because every change of step makes a new balloon; a path kept in a string belongs to
    // the old one.
    std::string w(const std::string& rel) { return *t->balao + ".borda.corpo" + rel; }
    std::string texto(const std::string& rel) { return tk_(w(rel), "cget", "-text"); }
    bool tem(const std::string& rel) { return tk_.existe(w(rel)); }
    // Tk delivers key events to the window that has its focus, so the focus is forced and pending
    // events are processed before the key is generated.
    void tecla(const std::string& alvo, const char* t_) {
        tk_("focus", "-force", alvo);
        tk_.atualizar();
        tk_("event", "generate", alvo, t_);
    }
    // "+X+Y" of a borderless window, as its geometry put it.
    std::pair<int, int> canto(const std::string& janela) {
        // For "200x120+250+146" the plus signs are at 7 and 11, giving 250 and 146. A negative
        // offset such as "+-5+10" also parses, because only '+' is searched for.
        const std::string g = tk_("wm", "geometry", janela);
        const auto a = g.find('+'), b = g.find('+', a + 1);
        return {std::stoi(g.substr(a + 1, b - a - 1)), std::stoi(g.substr(b + 1))};
    }
    // Uses root coordinates, not those relative to the parent, so the result can be compared with
    // the geometry of the borderless windows.
    Retangulo ret(const std::string& j) {
        return {static_cast<int>(tk_.inteiro("winfo", "rootx", j)), static_cast<int>(tk_.inteiro("winfo", "rooty", j)),
                static_cast<int>(tk_.inteiro("winfo", "width", j)), static_cast<int>(tk_.inteiro("winfo", "height", j))};
    }
    // Feeds posicao_balao with measurements taken here, so a comparison checks that the tour
    // passes the right rectangle and sizes, not the placement arithmetic itself. The requested
    // size is used because it is known before the window has been laid out.
    std::pair<int, int> esperado(const std::optional<std::string>& alvo, const std::string& jan = ".") {
        const int bw = static_cast<int>(tk_.inteiro("winfo", "reqwidth", *t->balao));
        const int bh = static_cast<int>(tk_.inteiro("winfo", "reqheight", *t->balao));
        std::optional<Retangulo> a;
        if (alvo) a = ret(*alvo);
        return posicao_balao(bw, bh, a, ret(jan), static_cast<int>(tk_.inteiro("winfo", "screenwidth", ".")),
                             static_cast<int>(tk_.inteiro("winfo", "screenheight", ".")));
    }
    // Searches for the tour's own line, because other handlers may share the same script. The line
    // must keep its text after the tour ends: an empty string would be found in any script and
    // read as still bound.
    bool vinculado(const std::string& jan = ".") {
        return tk_("bind", jan, "<Configure>").find(t->_bind.linha) != std::string::npos;
    }

    std::shared_ptr<Tutorial> t;
    // One entry per call of the end callback: true for skipped, false for finished. Comparing with
    // a one-element vector therefore also proves that it was called only once.
    std::vector<bool> fins;
};

}  // namespace

TEST_F(Tutorial_, UmPassoSoConcluir) {
    iniciar(passos(1));
    ASSERT_TRUE(t->balao);
    EXPECT_EQ(texto(".topo.contador"), "Primeiros passos  ·  1 de 1");
    EXPECT_EQ(texto(".topo.fechar"), "✕");
    EXPECT_EQ(texto(".titulo"), "Passo 1");
    EXPECT_EQ(texto(".texto"), "Texto do passo 1");
    EXPECT_EQ(texto(".rod.proximo"), "Concluir ✓");
    EXPECT_EQ(tk_(w(".rod.proximo"), "cget", "-style"), "Primario.TButton");
    EXPECT_FALSE(tem(".rod.voltar"));
    EXPECT_FALSE(tem(".acao"));
    EXPECT_EQ(tk_.lista("winfo", "children", w(".prog")).size(), 1u);
    EXPECT_EQ(tk_(w(".prog.p0"), "cget", "-width"), "14");
    EXPECT_EQ(tk_(w(".prog.p0"), "cget", "-background"), AZUL);
    EXPECT_TRUE(tk_.booleano("wm", "overrideredirect", *t->balao));
    EXPECT_EQ(tk_("winfo", "parent", *t->balao), ".");
    EXPECT_TRUE(vinculado());
    // Copied because ending the tour empties balao, and the path is still needed to check that the
    // window is gone.
    const std::string balao = *t->balao;
    tk_(w(".rod.proximo"), "invoke");
    EXPECT_EQ(fins, (std::vector<bool>{false}));
    EXPECT_FALSE(tk_.existe(balao));
    EXPECT_FALSE(t->balao);
    EXPECT_FALSE(t->em_curso());
    EXPECT_FALSE(vinculado());

    // Return on the only step finishes it too, once.
    fins.clear();
    iniciar(passos(1));
    tecla(*t->balao, "<Key-Return>");
    EXPECT_EQ(fins, (std::vector<bool>{false}));
}

TEST_F(Tutorial_, NavegacaoReconstroiOBalao) {
    iniciar(passos(3), ".", "Cadastro da empresa");
    EXPECT_FALSE(tem(".rod.voltar"));
    EXPECT_EQ(texto(".rod.proximo"), "Próximo ▶");
    const std::string primeiro = *t->balao;
    tk_(w(".rod.proximo"), "invoke");
    // This also requires the new balloon to have a different path; a reused name would still
    // exist.
    EXPECT_FALSE(tk_.existe(primeiro));
    EXPECT_EQ(texto(".topo.contador"), "Cadastro da empresa  ·  2 de 3");
    EXPECT_EQ(texto(".rod.voltar"), "◀ Voltar");
    // pack lists its slaves in packing order, which also decides who gets space first, so this
    // fixes the layout of the row and not just which buttons are present.
    EXPECT_EQ(tk_.lista("pack", "slaves", w(".rod")),
              (Lista{w(".rod.pular"), w(".rod.proximo"), w(".rod.voltar")}));
    tk_(w(".rod.voltar"), "invoke");
    EXPECT_EQ(t->i, 0);
    EXPECT_EQ(texto(".topo.contador"), "Cadastro da empresa  ·  1 de 3");
    EXPECT_EQ(texto(".titulo"), "Passo 1");
    EXPECT_FALSE(tem(".rod.voltar"));
    t->_voltar();  // nothing on the first step
    EXPECT_EQ(t->i, 0);
    t->_proximo();
    t->_proximo();
    EXPECT_EQ(texto(".rod.proximo"), "Concluir ✓");
    EXPECT_TRUE(fins.empty());
}

TEST_F(Tutorial_, PontosDeProgresso) {
    iniciar(passos(5));
    t->_proximo();
    t->_proximo();
    // Two advances from step 0 leave step 2 current: dots 0 and 1 are done (narrow, blue), dot 2
    // is the wide one, and 3 and 4 are still to come.
    const std::vector<std::pair<std::string, std::string>> esperado = {
        {"8", AZUL}, {"8", AZUL}, {"14", AZUL}, {"8", SUAVE}, {"8", SUAVE}};
    for (int k = 0; k < 5; ++k) {
        const std::string p = w(".prog.p" + std::to_string(k));
        EXPECT_EQ(tk_(p, "cget", "-width"), esperado[k].first) << k;
        EXPECT_EQ(tk_(p, "cget", "-height"), "6") << k;
        EXPECT_EQ(tk_(p, "cget", "-background"), esperado[k].second) << k;
    }
}

TEST_F(Tutorial_, PularFecharEEscapeEncerramComoPulado) {
    // The widget paths are worked out when each lambda runs, not here, because every round starts
    // a tour with a new balloon.
    const std::vector<std::function<void()>> saidas = {
        [&] { tecla(w(".rod.proximo"), "<Key-Escape>"); },
        [&] { tk_("event", "generate", w(".topo.fechar"), "<Button-1>"); },
        [&] { tk_("event", "generate", w(".rod.pular"), "<Button-1>"); },
    };
    for (std::size_t k = 0; k < saidas.size(); ++k) {
        fins.clear();
        auto p = passos(3);
        // Only a step with a target has a frame, so the second step gets one to let the loop check
        // that the bars go away together with the balloon.
        p[1].alvo = mira(".alvo1");
        iniciar(p);
        t->_proximo();
        ASSERT_EQ(t->moldura.size(), 4u);
        std::vector<std::string> janelas = t->moldura;
        janelas.push_back(*t->balao);
        saidas[k]();
        EXPECT_EQ(fins, (std::vector<bool>{true})) << k;
        for (const auto& j : janelas) EXPECT_FALSE(tk_.existe(j)) << k;
        EXPECT_TRUE(t->moldura.empty());
        EXPECT_FALSE(vinculado()) << k;
    }
    // Without an end callback it only cleans up.
    t = Tutorial::iniciar(tk_, ".", passos(2));
    const std::string balao = *t->balao;
    tk_("event", "generate", w(".rod.pular"), "<Button-1>");
    EXPECT_FALSE(tk_.existe(balao));
    EXPECT_FALSE(t->em_curso());
}

TEST_F(Tutorial_, PassoVazioSemAlvoFicaCentrado) {
    iniciar({PassoTutorial{}});
    EXPECT_EQ(texto(".titulo"), "");
    EXPECT_EQ(texto(".texto"), "");
    EXPECT_FALSE(tem(".acao"));
    EXPECT_TRUE(t->moldura.empty());
    tk_.atualizar_ociosos();
    EXPECT_EQ(canto(*t->balao), esperado(std::nullopt));
    // An empty action counts as none.
    t->_encerrar(true);
    PassoTutorial vazio;
    // The optional is set but its text and function are empty, which must not produce a button.
    vazio.acao = AcaoPasso{};
    iniciar({vazio});
    EXPECT_FALSE(tem(".acao"));
}

TEST_F(Tutorial_, AcaoEscondeOBalaoEMostraOMesmoPassoDepois) {
    auto p = passos(3);
    bool sem_balao = false;
    int chamadas = 0;
    // The target gives this step a frame, so the action can check that both balloon and bars are
    // gone while it runs.
    p[1].alvo = mira(".alvo1");
    p[1].acao = AcaoPasso{"Abrir o cadastro", [&] {
                              ++chamadas;
                              sem_balao = !t->balao && t->moldura.empty();
                              t->_reposicionar();  // no balloon: changes nothing
                              sem_balao = sem_balao && t->moldura.empty();
                          }};
    iniciar(p);
    t->_proximo();
    EXPECT_EQ(texto(".acao"), "Abrir o cadastro");
    tk_(w(".acao"), "invoke");
    EXPECT_EQ(chamadas, 1);
    EXPECT_TRUE(sem_balao);
    ASSERT_TRUE(t->balao);
    EXPECT_EQ(texto(".topo.contador"), "Primeiros passos  ·  2 de 3");
    EXPECT_EQ(t->moldura.size(), 4u);

    // An action that fails still brings the step back, then the error goes on.
    t->passos[1].acao->funcao = [] { throw std::runtime_error("Não abriu."); };
    t->_mostrar();
    // The runtime_error thrown inside the Tk callback comes back out of invoke as an ErroTk with
    // the same message. ADD_FAILURE catches the case where it is swallowed.
    try {
        tk_(w(".acao"), "invoke");
        ADD_FAILURE() << "o erro da ação sumiu";
    } catch (const ErroTk& e) {
        EXPECT_EQ(std::string(e.what()), "Não abriu.");
    }
    ASSERT_TRUE(t->balao);
    EXPECT_EQ(texto(".topo.contador"), "Primeiros passos  ·  2 de 3");
    EXPECT_TRUE(fins.empty());
}

TEST_F(Tutorial_, AcaoQueFechaAJanelaEncerraSemFim) {
    tk_("toplevel", ".dialogo");
    tk_("wm", "geometry", ".dialogo", "400x300+150+150");
    esperar([&] { return tk_.booleano("winfo", "viewable", ".dialogo"); });
    // The action destroys the window the tour belongs to. Two steps are used so that the end
    // cannot be mistaken for finishing the last one; the callback must stay silent.
    PassoTutorial p{"Salvar", "Fecha o diálogo", {}, AcaoPasso{"Salvar", [&] { tk_("destroy", ".dialogo"); }}};
    iniciar({p, p}, ".dialogo");
    std::weak_ptr<Tutorial> fraco = t;
    tk_(w(".acao"), "invoke");
    EXPECT_FALSE(t->balao);
    EXPECT_FALSE(t->em_curso());
    EXPECT_TRUE(fins.empty());
    t.reset();
    EXPECT_TRUE(fraco.expired());  // nothing keeps the tour alive any more
}

TEST_F(Tutorial_, JanelaDestruidaDuranteOTour) {
    tk_("toplevel", ".dialogo");
    esperar([&] { return tk_.booleano("winfo", "viewable", ".dialogo"); });
    iniciar(passos(2), ".dialogo");
    std::weak_ptr<Tutorial> fraco = t;
    // Drops the fixture's only handle; from here on only the weak pointer can tell whether the
    // tour is alive.
    t.reset();
    ASSERT_FALSE(fraco.expired());  // the tour keeps itself alive
    tk_("destroy", ".dialogo");
    // Destroying the window must end the tour and release its hold on itself, with no callback and
    // no error left in the background.
    EXPECT_TRUE(fraco.expired());
    EXPECT_TRUE(fins.empty());
    EXPECT_TRUE(teste_ui::erros_de_fundo().empty());
}

// The balloon is a borderless window: Tk gives it its focus without moving
// the X focus, so when it goes Tk would take no key at all. Ending the tour
// gives the keyboard back to the field of the window that had it, and the
// grab back to the dialog that held it when the tour started.
TEST_F(Tutorial_, FimDevolveOTecladoEOGrabAJanela) {
    tk_("toplevel", ".dialogo");
    tk_("ttk::entry", ".dialogo.campo");
    tk_("pack", ".dialogo.campo");
    esperar([&] { return tk_.booleano("winfo", "viewable", ".dialogo"); });
    // Grab and focus are set before the tour starts, because what it finds then is what it has to
    // give back.
    tk_("grab", "set", ".dialogo");
    tk_("focus", "-force", ".dialogo.campo");
    tk_.atualizar();
    for (const char* fim : {"<Escape>", "concluir", "janela"}) {
        SCOPED_TRACE(fim);
        iniciar(passos(2), ".dialogo");
        tk_.atualizar();
        EXPECT_EQ(tk_("focus"), *t->balao);
        if (std::string(fim) == "<Escape>") {
            tk_("event", "generate", *t->balao, "<Escape>");
        } else if (std::string(fim) == "concluir") {
            // A box shown meanwhile let the grab go; the last step's button ends it.
            tk_("grab", "release", ".dialogo");
            t->_proximo();
            tk_(w(".rod.proximo"), "invoke");
        } else {
            // The keyboard went elsewhere in the program during the tour: it stays there.
            tk_("focus", "-force", ".alvo1");
            tk_.atualizar();
            t->_encerrar(true);
        }
        tk_.atualizar();
        EXPECT_FALSE(t->em_curso());
        EXPECT_EQ(tk_("grab", "current"), ".dialogo");
        EXPECT_EQ(tk_("focus"), std::string(fim) == "janela" ? ".alvo1" : ".dialogo.campo");
        // Puts the keyboard back in the field, so the next round starts from the same state even
        // after the one that left it on .alvo1.
        tk_("focus", "-force", ".dialogo.campo");
    }
    EXPECT_EQ(fins, (std::vector<bool>{true, false, true}));
    tk_("destroy", ".dialogo");
}

TEST_F(Tutorial_, ConfigureDaJanelaContinuaDuranteEDepois) {
    int proprios = 0;
    // Bound before the tour, so its script is already there when the tour adds its own line. The
    // count must go to 1 during the tour and to 2 after it, which shows that ending removes only
    // the tour's line.
    Vinculo proprio = tk_.vincular(".", "<Configure>", [&] { ++proprios; });
    iniciar(passos(2));
    tk_("event", "generate", ".", "<Configure>");
    EXPECT_EQ(proprios, 1);
    t->_proximo();
    t->_proximo();
    EXPECT_EQ(fins, (std::vector<bool>{false}));
    tk_("event", "generate", ".", "<Configure>");
    EXPECT_EQ(proprios, 2);
    // The handler holds a reference to proprios, so it has to be removed before this function
    // returns.
    tk_.desvincular(proprio);
}

TEST_F(Tutorial_, ReturnSempreAvanca) {
    auto p = passos(3);
    p[1].acao = AcaoPasso{"Ação", [] {}};
    iniciar(p);
    t->_proximo();
    // Return advances whichever button has the focus: from Voltar the index goes 1 to 2 instead of
    // back to 0, from the action button it goes 1 to 2 without running the action, and on the last
    // step it finishes.
    tecla(w(".rod.voltar"), "<Key-Return>");
    EXPECT_EQ(t->i, 2);
    t->_voltar();
    tecla(w(".acao"), "<Key-Return>");
    EXPECT_EQ(t->i, 2);
    tecla(w(".rod.proximo"), "<Key-Return>");
    EXPECT_EQ(fins, (std::vector<bool>{false}));
}

TEST_F(Tutorial_, MolduraDeQuatroBarrasEBalaoAoLadoDoAlvo) {
    auto p = passos(2);
    p[0].alvo = mira(".alvo1");
    p[1].alvo = mira(".alvo2");
    iniciar(p);
    for (int passo = 0; passo < 2; ++passo) {
        const std::string alvo = passo == 0 ? ".alvo1" : ".alvo2";
        tk_.atualizar_ociosos();  // geometry requests apply at idle time
        const Retangulo a = ret(alvo);
        ASSERT_EQ(t->moldura.size(), 4u);
        // The frame stands 4 pixels outside the target on each side: a 160x30 button gives an
        // outer box of 168x38, starting 4 pixels further left and up.
        const auto barras = barras_da_moldura(a.x - 4, a.y - 4, a.w + 8, a.h + 8);
        for (int k = 0; k < 4; ++k) {
            const std::string& bar = t->moldura[k];
            const Retangulo& r = barras[k];
            EXPECT_EQ(tk_("wm", "geometry", bar), std::to_string(r.w) + "x" + std::to_string(r.h) + "+" +
                                                      std::to_string(r.x) + "+" + std::to_string(r.y))
                << alvo << " barra " << k;
            EXPECT_EQ(tk_(bar, "cget", "-background"), DESTAQUE);
            EXPECT_TRUE(tk_.booleano("wm", "overrideredirect", bar));
            EXPECT_EQ(tk_("winfo", "parent", bar), ".");
        }
        tk_.atualizar_ociosos();
        EXPECT_EQ(canto(*t->balao), esperado(alvo)) << alvo;
        // The first pass moves on to the second target; the second pass is on the last step, so
        // this call ends the tour.
        t->_proximo();
    }
}

TEST_F(Tutorial_, SegueAJanelaEPerdeOAlvoQueSome) {
    auto p = passos(1);
    p[0].alvo = mira(".alvo1");
    iniciar(p);
    const std::string barra = t->moldura.at(0);
    mostrar_raiz("800x600+200+150");
    // event generate runs the bindings before it returns, so the new bars can be checked at once.
    tk_("event", "generate", ".", "<Configure>");
    ASSERT_EQ(t->moldura.size(), 4u);
    EXPECT_FALSE(tk_.existe(barra));  // rebuilt, not reused
    tk_.atualizar_ociosos();
    const Retangulo a = ret(".alvo1");
    EXPECT_EQ(canto(t->moldura[0]), (std::pair<int, int>{a.x - 4, a.y - 4}));
    // The root is now at x 200 and the button is placed at 50 inside it, which confirms that the
    // window really moved before the frame was compared.
    EXPECT_EQ(a.x, 250);

    // The button is unmapped but still exists, so the tour has to look at visibility and not just
    // existence. The frame goes and the balloon falls back to the centred position.
    tk_("place", "forget", ".alvo1");
    tk_.atualizar();
    tk_("event", "generate", ".", "<Configure>");
    EXPECT_TRUE(t->moldura.empty());
    tk_.atualizar_ociosos();
    EXPECT_EQ(canto(*t->balao), esperado(std::nullopt));
}

TEST_F(Tutorial_, AlvoComErroDoToolkitContaComoNenhumOutroErroEscapa) {
    auto p = passos(1);
    p[0].alvo = [] { return std::optional<std::string>(".nao_existe"); };
    iniciar(p);
    EXPECT_TRUE(t->moldura.empty());
    // A Tk error while finding the target means no target, just like an empty optional. The
    // logic_error further down is not a Tk error and must reach the caller.
    t->passos[0].alvo = []() -> std::optional<std::string> { throw ErroTk("janela sumiu"); };
    EXPECT_NO_THROW(t->_reposicionar());
    EXPECT_EQ(t->_alvo(), std::nullopt);
    t->passos[0].alvo = [] { return std::optional<std::string>(); };
    EXPECT_EQ(t->_alvo(), std::nullopt);
    t->passos[0].alvo = []() -> std::optional<std::string> { throw std::logic_error("defeito"); };
    EXPECT_THROW(t->_reposicionar(), std::logic_error);
    // The tour stays usable after that exception: the next valid target is found normally.
    t->passos[0].alvo = mira(".alvo2");
    EXPECT_EQ(t->_alvo(), ".alvo2");
}
