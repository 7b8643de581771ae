// The yes/no dialog: texts, glyphs, the default button and keys, answers,
// placement, grab restoration, and the redirect of every yes/no question
// (Tk's file dialog's overwrite question included).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include "ambiente_tk.hpp"
#include "base/pastas.hpp"
#include "ui_kit/sim_nao.hpp"
#include "ui_kit/tema.hpp"

using namespace visual;

namespace {

// Runs questions that block until answered. ao_perguntar installs an observer before the question
// is asked; the observer notes the dialog's path and queues the test's action, which the
// question's own wait then serves. The action reads the widgets and must answer or close the
// dialog, since the call under test returns only after that. Checks made after the return
// therefore use values the action copied out.
class SimNao : public teste_ui::TesteTk {
protected:
    using Acao = std::function<void(const std::string& dlg)>;

    // The root gets a fixed size and place, so questions asked without a parent, which are
    // transient for the root, start from the same state in each test.
    void SetUp() override {
        TesteTk::SetUp();
        mostrar_raiz("800x600+100+100");
    }
    void TearDown() override {
        // The observer captures this fixture, so it is removed before the base class tears down.
        observar_perguntas({});
        TesteTk::TearDown();
    }
    // Makes every question run `fazer(dlg)` inside its wait, once shown.
    // A dialog left open is destroyed after 5 s, so a failing test ends.
    void ao_perguntar(Acao fazer) {
        // The action is deferred with a zero timer because the dialog is not yet on screen when
        // the observer runs. `fazer` is captured by value: ao_perguntar has returned long before
        // the timer fires, and the same observer may serve several questions.
        observar_perguntas([this, fazer](const std::string& dlg) {
            vistos.push_back(dlg);
            rede.push_back(tk_.depois(5000, [this, dlg] { tk_("destroy", dlg); }));
            tk_.depois(0, [this, fazer, dlg] {
                esperar([&] { return tk_.booleano("winfo", "ismapped", dlg); });
                fazer(dlg);
            });
        });
    }
    bool perguntar_e(Acao fazer, std::optional<std::string> titulo, std::optional<std::string> msg,
                     OpcoesPergunta op = {}) {
        // The observer has to be in place before sim_nao, which does not return until the dialog
        // is answered.
        ao_perguntar(std::move(fazer));
        bool r = sim_nao(tk_, titulo, msg, op);
        // Drops the 5 s timers once the answer is in. `rede` is not emptied between questions, so
        // older ids are cancelled again, which does nothing.
        for (const auto& id : rede) tk_.cancelar(id);
        return r;
    }
    // Records where the dialog is and its requested size, then answers "Não".
    Acao medidor(long long& x, long long& y, long long& w, long long& h) {
        // The four references are captured by reference, so the caller's variables must outlive
        // the returned action. Sizes are the requested ones because the placement checks compute
        // with them.
        return [&, this](const std::string& d) {
            x = tk_.inteiro("winfo", "rootx", d);
            y = tk_.inteiro("winfo", "rooty", d);
            w = tk_.inteiro("winfo", "reqwidth", d);
            h = tk_.inteiro("winfo", "reqheight", d);
            // Answering comes last: the dialog may be gone afterwards and could no longer be
            // measured.
            tk_(b(d, "nao"), "invoke");
        };
    }
    std::string b(const std::string& dlg, const char* qual) { return dlg + ".corpo.botoes." + qual; }
    // Tk delivers key events to the window that has the focus, so the target is focused by force
    // and pending events are handled before the key is generated. Without that the key could go to
    // another widget.
    void tecla(const std::string& alvo, const char* t) {
        tk_("focus", "-force", alvo);
        tk_.atualizar();
        tk_("event", "generate", alvo, t);
    }

    std::vector<std::string> vistos;
    std::vector<std::string> rede;
};

}  // namespace

TEST_F(SimNao, TextosGlifoEBotoes) {
    std::map<std::string, std::string> visto;
    bool r = perguntar_e(
        [&](const std::string& d) {
            visto["titulo"] = tk_("wm", "title", d);
            // The message holds brackets, a dollar sign and quotes. Had Tcl substituted it,
            // `[exit]` would have run as a command, so equality below shows that the text went
            // through literally.
            visto["mensagem"] = tk_(d + ".corpo.mensagem", "cget", "-text");
            visto["wrap"] = tk_(d + ".corpo.mensagem", "cget", "-wraplength");
            visto["glifo"] = tk_(d + ".corpo.icone", "cget", "-text");
            visto["fonte"] = tk_(d + ".corpo.icone", "cget", "-font");
            visto["sim"] = tk_(b(d, "sim"), "cget", "-text") + "/" + tk_(b(d, "sim"), "cget", "-width");
            visto["nao"] = tk_(b(d, "nao"), "cget", "-text") + "/" + tk_(b(d, "nao"), "cget", "-width");
            // `pack slaves` lists the buttons in packing order, which is how the test knows that
            // Yes comes before No.
            visto["ordem"] = tk_.juntar(tk_.lista("pack", "slaves", d + ".corpo.botoes"));
            // `-lastfor` names the widget that has, or would get, the focus in this dialog, so the
            // check holds even when another application has the real focus.
            visto["foco"] = tk_("focus", "-lastfor", d);
            visto["transiente"] = tk_("wm", "transient", d);
            visto["redimensiona"] = tk_("wm", "resizable", d);
            tk_(b(d, "sim"), "invoke");
        },
        "Excluir empresa", "Excluir \"ACME [exit] $x\"?\nOs arquivos ficam.");
    EXPECT_TRUE(r);
    EXPECT_EQ(visto["titulo"], "Excluir empresa");
    EXPECT_EQ(visto["mensagem"], "Excluir \"ACME [exit] $x\"?\nOs arquivos ficam.");
    EXPECT_EQ(visto["wrap"], "460");
    EXPECT_EQ(visto["glifo"], "❓");
    // The family depends on the fonts installed, so the expected value is computed by the same
    // helper instead of being written out.
    EXPECT_EQ(visto["fonte"], tk_.juntar(fonte(tk_, 20, false, "Segoe UI")));
    EXPECT_EQ(visto["sim"], "Sim/10");
    EXPECT_EQ(visto["nao"], "Não/10");
    EXPECT_EQ(visto["ordem"], tk_.juntar({b(vistos[0], "sim"), b(vistos[0], "nao")}));
    EXPECT_EQ(visto["foco"], b(vistos[0], "sim"));
    EXPECT_EQ(visto["transiente"], ".");
    EXPECT_EQ(visto["redimensiona"], "0 0");
    // By the time the question returns its window is destroyed; only the path kept in `vistos`
    // remains.
    EXPECT_FALSE(tk_.existe(vistos[0]));
}

TEST_F(SimNao, GlifoPorIcone) {
    EXPECT_EQ(glifo_do_icone("warning"), "⚠");
    EXPECT_EQ(glifo_do_icone("error"), "⛔");
    EXPECT_EQ(glifo_do_icone("info"), "ℹ");
    // Names match exactly: capitals or a leading space are enough to miss, and anything unmatched,
    // or no icon at all, gets the question mark.
    for (std::optional<std::string> outro : {std::optional<std::string>("WARNING"), std::optional<std::string>("question"),
                                             std::optional<std::string>(" warning"), std::optional<std::string>()}) {
        EXPECT_EQ(glifo_do_icone(outro), "❓") << outro.value_or("(nenhum)");
    }
}

TEST_F(SimNao, PadraoDecideOReturn) {
    struct Caso {
        std::optional<std::string> padrao;
        bool nao_padrao;
    };
    // Case is ignored, also for the accented letter, and "nao" without the accent counts as No. An
    // empty or missing default means Yes.
    const Caso casos[] = {{"no", true},   {"NO", true},   {"Não", true}, {"NÃO", true},
                          {"nao", true},  {"yes", false}, {"", false},   {std::nullopt, false}};
    for (const auto& c : casos) {
        std::string foco;
        bool r = perguntar_e(
            [&](const std::string& d) {
                foco = tk_("focus", "-lastfor", d);
                // The key goes to the dialog itself, not to a button, so the answer comes from the
                // default. With "NO" the focus starts on the No button and Return gives false;
                // with "yes" it starts on Yes and gives true.
                tecla(d, "<Key-Return>");
            },
            "t", "m", {std::nullopt, std::nullopt, c.padrao});
        EXPECT_EQ(r, !c.nao_padrao) << c.padrao.value_or("(nenhum)");
        // One fixture asks eight questions here, so the last path recorded is the one just
        // answered.
        EXPECT_EQ(foco, b(vistos.back(), c.nao_padrao ? "nao" : "sim")) << c.padrao.value_or("(nenhum)");
    }
}

TEST_F(SimNao, ReturnSegueOPadraoNaoOFoco) {
    // Focus and default are set against each other: Yes has the focus but "no" is the default, so
    // the answer is false. The next case is the mirror image, with no default given.
    EXPECT_FALSE(perguntar_e([&](const std::string& d) { tecla(b(d, "sim"), "<Key-Return>"); }, "t", "m",
                             {std::nullopt, std::nullopt, "no"}));
    EXPECT_TRUE(perguntar_e([&](const std::string& d) { tecla(b(d, "nao"), "<Key-Return>"); }, "t", "m"));
}

TEST_F(SimNao, EscapeFecharENaoRespondemNao) {
    EXPECT_FALSE(perguntar_e([&](const std::string& d) { tecla(b(d, "sim"), "<Key-Escape>"); }, "t", "m"));
    // `wm protocol` with no script returns the one installed for closing. Running it at global
    // level does what a click on the close button does, without needing a window manager.
    EXPECT_FALSE(perguntar_e(
        [&](const std::string& d) { tk_("uplevel", "#0", tk_("wm", "protocol", d, "WM_DELETE_WINDOW")); }, "t", "m"));
    EXPECT_FALSE(perguntar_e([&](const std::string& d) { tk_(b(d, "nao"), "invoke"); }, "t", "m"));
}

// The question that can be cancelled: Escape and the close button give
// none, the buttons and Return their answer.
TEST_F(SimNao, OuCancelarEscapeEFecharCancelam) {
    // perguntar_e returns a plain bool and could not tell a cancelled question from a No, so this
    // local version keeps the optional.
    const auto pergunta = [&](Acao fazer) {
        ao_perguntar(std::move(fazer));
        const std::optional<bool> r = sim_nao_ou_cancelar(tk_, "t", "m");
        for (const auto& id : rede) tk_.cancelar(id);
        return r;
    };
    EXPECT_EQ(pergunta([&](const std::string& d) { tecla(b(d, "sim"), "<Key-Escape>"); }), std::nullopt);
    EXPECT_EQ(pergunta([&](const std::string& d) { tk_("uplevel", "#0", tk_("wm", "protocol", d, "WM_DELETE_WINDOW")); }),
              std::nullopt);
    EXPECT_EQ(pergunta([&](const std::string& d) { tk_(b(d, "nao"), "invoke"); }), std::optional<bool>(false));
    EXPECT_EQ(pergunta([&](const std::string& d) { tk_(b(d, "sim"), "invoke"); }), std::optional<bool>(true));
    EXPECT_EQ(pergunta([&](const std::string& d) { tecla(b(d, "nao"), "<Key-Return>"); }), std::optional<bool>(true));
}

TEST_F(SimNao, CentradoNoPaiAUmTercoDaAltura) {
    tk_("toplevel", ".pai");
    tk_("wm", "geometry", ".pai", "600x400+200+150");
    // Geometry requests take effect through the event loop. Waiting for the width as well as for
    // visibility keeps the dialog from being placed over a parent that still has its old size.
    esperar([&] { return tk_.booleano("winfo", "viewable", ".pai") && tk_("winfo", "width", ".pai") == "600"; });
    tk_("ttk::button", ".pai.botao", "-text", "Salvar");
    tk_("place", ".pai.botao", "-x", 20, "-y", 30, "-width", 300, "-height", 100);
    esperar([&] { return tk_.booleano("winfo", "viewable", ".pai.botao"); });
    long long x = -1, y = -1, w = 0, h = 0;
    Acao medir = medidor(x, y, w, h);
    perguntar_e(medir, "t", "m", {".pai", std::nullopt, std::nullopt});
    // Half of the spare width goes to the left, but only a third of the spare height goes above. A
    // dialog 400 wide and 100 high would land at 200 + 200/2 = 300 and 150 + 300/3 = 250.
    EXPECT_EQ(x, 200 + divf(static_cast<int>(600 - w), 2));
    EXPECT_EQ(y, 150 + divf(static_cast<int>(400 - h), 3));
    // Over the widget given, not its top-level window; transient for the latter.
    std::string transiente;
    perguntar_e(
        [&](const std::string& d) {
            // The transient owner is read before `medir`, because `medir` also answers the
            // question.
            transiente = tk_("wm", "transient", d);
            medir(d);
        },
        "t", "m", {".pai.botao", std::nullopt, std::nullopt});
    EXPECT_EQ(transiente, ".pai");
    // The button starts at 200 + 20 = 220. For a dialog 401 wide, (300 - 401) / 2 is floored to
    // -51, giving 169; plain C++ division would give -50 and be one pixel off.
    EXPECT_EQ(x, 220 + divf(static_cast<int>(300 - w), 2));  // negative halves round down
    // The button's top is 150 + 30 = 180. A dialog taller than the button moves up by a third of
    // the excess, but not above the screen's edge.
    EXPECT_EQ(y, std::max(0, 180 + divf(static_cast<int>(100 - h), 3)));
}

TEST_F(SimNao, PaiRetiradoUsaATelaENegativoViraZero) {
    tk_("toplevel", ".oculto");
    tk_("wm", "withdraw", ".oculto");
    long long x = -1, y = -1, w = 0, h = 0;
    Acao medir = medidor(x, y, w, h);
    perguntar_e(medir, "t", "m", {".oculto", std::nullopt, std::nullopt});
    const int sw = static_cast<int>(tk_.inteiro("winfo", "screenwidth", "."));
    const int sh = static_cast<int>(tk_.inteiro("winfo", "screenheight", "."));
    // A withdrawn parent has no useful place on screen, so the whole screen takes its role, with
    // the same half and third rule.
    EXPECT_EQ(x, divf(sw - static_cast<int>(w), 2));
    EXPECT_EQ(y, divf(sh - static_cast<int>(h), 3));

    tk_("toplevel", ".estreito");
    tk_("wm", "geometry", ".estreito", "40x20+0+0");
    esperar([&] { return tk_.booleano("winfo", "viewable", ".estreito") && tk_("winfo", "width", ".estreito") == "40"; });
    perguntar_e(medir, "t", "m", {".estreito", std::nullopt, std::nullopt});
    // The parent is 40x20 at the corner, so a wider and taller dialog computes negative positions:
    // at 300 wide, (40 - 300) / 2 = -130. Both coordinates are raised to zero.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(SimNao, PaiDestruidoRespondeNao) {
    tk_("toplevel", ".pai");
    tk_.atualizar();
    // No button is pressed here: losing the parent must end the wait by itself, and it counts as
    // No.
    EXPECT_FALSE(perguntar_e([&](const std::string&) { tk_("destroy", ".pai"); }, "t", "m",
                             {".pai", std::nullopt, std::nullopt}));
}

TEST_F(SimNao, MensagemVaziaOuAusente) {
    // The starting "?" tells an empty message from an action that never ran.
    std::string texto = "?";
    perguntar_e(
        [&](const std::string& d) {
            texto = tk_(d + ".corpo.mensagem", "cget", "-text");
            tk_(b(d, "sim"), "invoke");
        },
        std::nullopt, std::nullopt);
    EXPECT_EQ(texto, "");
}

TEST_F(SimNao, DevolveAGrabAoDialogoModalQuePerguntou) {
    tk_("toplevel", ".modal");
    tk_("wm", "geometry", ".modal", "300x200+50+50");
    esperar([&] { return tk_.booleano("winfo", "viewable", ".modal"); });
    tk_("grab", "set", ".modal");
    // Stops the test if the grab was not taken, since there would be nothing to give back.
    ASSERT_EQ(tk_("grab", "current"), ".modal");
    std::string durante;
    bool r = perguntar_e(
        [&](const std::string& d) {
            durante = tk_("grab", "current");
            tk_(b(d, "sim"), "invoke");
        },
        "Confirmar", "Manifestar a nota?", {".modal", "warning", std::nullopt});
    EXPECT_TRUE(r);
    // While the question is open the grab is its own; otherwise the modal window would keep the
    // clicks from reaching it.
    EXPECT_EQ(durante, vistos.back());
    EXPECT_EQ(tk_("grab", "current"), ".modal");
    tk_("grab", "release", ".modal");
}

TEST_F(SimNao, RedirecionamentoPegaTodaPerguntaSimNao) {
    portugues_nas_perguntas();
    portugues_nas_perguntas();  // a second call changes nothing
    std::string titulo, glifo;
    // The observer is set directly, not through perguntar_e, because the questions now come from
    // Tcl and from perguntar. Both must reach the same dialog, which the count of two confirms.
    ao_perguntar([&](const std::string& d) {
        titulo = tk_("wm", "title", d);
        glifo = tk_(d + ".corpo.icone", "cget", "-text");
        tk_(b(d, "sim"), "invoke");
    });
    // Tk's own command rejects unknown options; the redirect accepts `-extra` and ignores it. The
    // answer is Tk's word "yes", as Tcl callers expect.
    EXPECT_EQ(tk_("tk_messageBox", "-type", "yesno", "-title", "Pergunta", "-message", "Continuar?", "-icon",
                  "warning", "-extra", "ignorada"),
              "yes");
    EXPECT_EQ(titulo, "Pergunta");
    EXPECT_EQ(glifo, "⚠");
    EXPECT_TRUE(perguntar(tk_, "Outra", "Pelo C++?"));
    EXPECT_EQ(vistos.size(), 2u);

    // Other boxes stay Tk's own (in Portuguese).
    std::string botao;
    // tk_messageBox blocks, so the press is queued first and waits for the button to exist.
    tk_.depois(0, [&] {
        esperar([&] { return tk_.existe(".__tk__messagebox.ok"); });
        botao = tk_(".__tk__messagebox.ok", "cget", "-text");
        tk_(".__tk__messagebox.ok", "invoke");
    });
    EXPECT_EQ(tk_("tk_messageBox", "-type", "ok", "-message", "Pronto."), "ok");
    // Still two: the "ok" box did not go through the observer.
    EXPECT_EQ(vistos.size(), 2u);
    EXPECT_EQ(botao, "OK");
}

TEST_F(SimNao, PerguntaDeSobrescreverDoDialogoDeArquivosDoTk) {
    portugues_nas_perguntas();
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path pasta = fs::path(plataforma::pasta_temporaria()) /
                           ("dorvalen-sim-nao-" + std::to_string(::getpid()));
    fs::create_directories(pasta);
    // The temporary stream closes at the end of the statement, so the file exists before the
    // dialog looks for it.
    std::ofstream(pasta / "existente.xml") << "<x/>";
    const std::string ok = ".__tk_filedialog.contents.f2.ok";
    // tk_getSaveFile blocks, so each press must be queued beforehand. It waits for the button to
    // be mapped, as the dialog may not be built yet.
    auto apertar_ok = [&] {
        tk_.depois(0, [&] {
            esperar([&] { return tk_.existe(ok) && tk_.booleano("winfo", "ismapped", ok); });
            tk_(ok, "invoke");
        });
    };
    std::vector<std::string> mensagens;
    ao_perguntar([&](const std::string& d) {
        mensagens.push_back(tk_(d + ".corpo.mensagem", "cget", "-text"));
        // The first question is refused and the second accepted, so the file dialog has to survive
        // a No and ask again.
        if (mensagens.size() == 1) {
            tk_(b(d, "nao"), "invoke");  // the file dialog stays open...
            apertar_ok();                // ...and is confirmed again
        } else {
            tk_(b(d, "sim"), "invoke");
        }
    });
    apertar_ok();
    const std::string escolhido =
        tk_("tk_getSaveFile", "-initialdir", pasta.string(), "-initialfile", "existente.xml");
    // Removed before the checks, so a failing ASSERT does not leave the folder behind.
    fs::remove_all(pasta);
    EXPECT_EQ(escolhido, (pasta / "existente.xml").string());
    // Guards the index below against an empty list.
    ASSERT_EQ(mensagens.size(), 2u);
    EXPECT_EQ(mensagens[0], "O arquivo \"" + (pasta / "existente.xml").string() + "\" já existe.\nDeseja sobrescreve-lo?");
}
