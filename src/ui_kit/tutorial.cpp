/*
 * Runs a step-by-step tour over a window: a borderless balloon shows the current step's text and
 * buttons, and four thin bars frame the widget the step talks about. Moving between steps destroys
 * the balloon and builds a new one, and `_reposicionar` then places it and redraws the frame, both
 * for a new step and whenever the window is moved or resized. The tour object owns itself through
 * `eu_`, while its Tcl callbacks hold weak pointers, so a late event finds nothing to call. Ending
 * the tour clears the windows first, then gives back grab and focus, and reports to `ao_fim` last.
 */
#include "ui_kit/tutorial.hpp"

#include <algorithm>

#include "ui_kit/tema.hpp"

namespace visual {

namespace {
// The plus sign stays even for a negative coordinate: "+-5+20" means 5 pixels left of the screen's
// left edge, whereas "-5" would be measured from the right edge.
std::string geometria(int x, int y) { return "+" + std::to_string(x) + "+" + std::to_string(y); }
const char BRANCO[] = "#ffffff";
}  // namespace

// Tries below the target, then above, then beside it, and finally clamps x. For a target at (100,
// 200) sized 80x30, y is 200 + 30 + 12 = 242. For one at (100, 20) sized 80x900 on a screen 1000
// high, with a balloon 150 high, below ends at 1082 > 960 and above gives -142, so it goes beside,
// at y = 30 and x = 192 if the width fits.
std::pair<int, int> posicao_balao(int bw, int bh, const std::optional<Retangulo>& alvo, const Retangulo& jan, int sw,
                                  int sh) {
    // Centred across and a third of the way down. `sw` and `sh` are not read here. A balloon wider
    // than the window gives a negative difference, which `divf` rounds down: (300 - 365) div 2 =
    // -33.
    if (!alvo) return {jan.x + divf(jan.w - bw, 2), jan.y + divf(jan.h - bh, 3)};
    const Retangulo& a = *alvo;
    int x = a.x;
    int y = a.y + a.h + 12;  // below
    if (y + bh > sh - 40) y = a.y - bh - 12;  // above
    if (y < 0) {  // beside
        y = std::max(8, a.y + 10);
        x = (a.x + a.w + 12 + bw < sw) ? a.x + a.w + 12 : a.x - bw - 12;
    }
    // The width test keeps the lower bound below the upper one. A balloon too wide for the window
    // skips this and gets the screen limits alone.
    if (bw < jan.w - 16) x = std::max(jan.x + 8, std::min(x, jan.x + jan.w - bw - 8));
    // The outer `max` wins, so a balloon wider than the screen still shows its left edge.
    x = std::max(8, std::min(x, sw - bw - 8));
    return {x, y};
}

// Top, bottom, left and right bars, leaving the middle uncovered. With (96, 196, 88, 38) and
// thickness 3, the bottom bar starts at y = 231 and the right one at x = 181.
std::vector<Retangulo> barras_da_moldura(int x, int y, int w, int h, int esp) {
    return {{x, y, w, esp}, {x, y + h - esp, w, esp}, {x, y, esp, h}, {x + w - esp, y, esp, h}};
}

Tutorial::Tutorial(Tk& tk, std::string janela, std::vector<PassoTutorial> passos_, std::function<void(bool)> ao_fim_,
                   std::string titulo_geral_)
    : jan(std::move(janela)),
      passos(std::move(passos_)),
      ao_fim(std::move(ao_fim_)),
      titulo_geral(std::move(titulo_geral_)),
      tk_(tk) {}

// `passos` must hold at least one step, because `_mostrar` reads the current one with `at()`,
// which throws on an empty vector.
std::shared_ptr<Tutorial> Tutorial::iniciar(Tk& tk, const std::string& janela, std::vector<PassoTutorial> passos,
                                            std::function<void(bool)> ao_fim, std::string titulo_geral) {
    std::shared_ptr<Tutorial> t(new Tutorial(tk, janela, std::move(passos), std::move(ao_fim), std::move(titulo_geral)));
    std::weak_ptr<Tutorial> fraco = t;
    t->_bind = tk.vincular(janela, "<Configure>", [fraco] {
        if (auto eu = fraco.lock()) eu->_reposicionar();
    });
    // The tour lives until its end, or until its window goes (taking the
    // balloon and the bars with it, without `ao_fim`).
    t->eu_ = t;
    // Remembers who holds the grab, so that `_devolver_teclado` can set it again. On failure the
    // path stays empty and no grab is restored.
    try {
        const Lista grab = tk.lista("grab", "current", janela);
        if (!grab.empty()) t->grab_anterior = grab.front();
    } catch (const ErroTk&) {
    }
    tk.ao_destruir(janela, [fraco] {
        // `eu` still holds a reference during the reset, so the object is not destroyed in the
        // middle of this statement.
        if (auto eu = fraco.lock()) eu->eu_.reset();
    });
    t->_mostrar();
    return t;
}

// Ties the command to the balloon's life, so a step's callbacks go when its balloon is destroyed.
// `balao` must already be set. The locked pointer keeps the tour alive while `fn` runs, even if
// `fn` ends it.
template <class F>
std::string Tutorial::no_balao(F&& fn) {
    std::weak_ptr<Tutorial> fraco = weak_from_this();
    return tk_.comando_de(*balao, [fraco, fn = std::forward<F>(fn)]() mutable {
        if (auto eu = fraco.lock()) fn(*eu);
    });
}

void Tutorial::_proximo() {
    // The size is cast before subtracting, to keep the arithmetic signed. With 3 steps, 0 and 1
    // advance and 2 ends the tour as completed.
    if (i < static_cast<int>(passos.size()) - 1) {
        ++i;
        _mostrar();
    } else {
        _encerrar(false);
    }
}

void Tutorial::_voltar() {
    if (i > 0) {
        --i;
        _mostrar();
    }
}

// `pulou` is true from the ✕, the skip link and Escape, false after the last step. The focus has
// to be read before `_limpar` destroys the balloon.
void Tutorial::_encerrar(bool pulou) {
    auto guarda = std::move(eu_);  // alive until this returns
    // Whether the keyboard is in the balloon, which is about to go. It is a
    // borderless window, so the X focus never left the tour's window, and
    // Tk, seeing the window that held its focus destroyed, would otherwise
    // take no key at all until the focus leaves that window and comes back.
    bool no_balao = false;
    if (balao) {
        try {
            const std::string foco = tk_("focus", "-displayof", jan);
            // The added dot restricts the prefix to real descendants: ".!balao3" must not match
            // ".!balao31".
            no_balao = foco == *balao || foco.starts_with(*balao + ".");
        } catch (const ErroTk&) {
        }
    }
    _limpar();
    _devolver_teclado(no_balao);
    try {
        tk_.desvincular(_bind);
    } catch (const ErroTk&) {
    }
    if (ao_fim) ao_fim(pulou);
}

void Tutorial::_devolver_teclado(bool foco) {
    try {
        if (!tk_.existe(jan)) return;
        // A box or chooser opened meanwhile may have let the grab go.
        if (!grab_anterior.empty() && tk_.existe(grab_anterior) && tk_.lista("grab", "current", jan).empty())
            tk_("grab", "set", grab_anterior);
        // If the keyboard was elsewhere, it is left there instead of being pulled back to this
        // window.
        if (!foco) return;
        const std::string ultimo = tk_("focus", "-lastfor", jan);
        tk_("focus", "-force", ultimo.empty() ? jan : ultimo);
    } catch (const ErroTk&) {
        // The window went meanwhile: nothing to give back.
    }
}

// Takes the balloon and frame away while the action runs, then shows the same step again, also
// when the action throws. The guard is needed because the action may close the window, which drops
// `eu_` while `tk_` and `jan` are still to be used.
void Tutorial::_acao(const std::function<void()>& fn) {
    auto guarda = shared_from_this();
    _limpar();
    try {
        if (fn) fn();
    } catch (...) {
        if (tk_.existe(jan)) _mostrar();
        throw;
    }
    if (tk_.existe(jan)) _mostrar();
}

// Each window has its own `try`, so one failure does not leave the others on screen. An empty
// `balao` afterwards tells `_reposicionar` that there is nothing to place.
void Tutorial::_limpar() {
    std::vector<std::string> janelas;
    if (balao) janelas.push_back(*balao);
    janelas.insert(janelas.end(), moldura.begin(), moldura.end());
    for (const auto& w : janelas) {
        try {
            tk_("destroy", w);
        } catch (const ErroTk&) {
        }
    }
    balao.reset();
    moldura.clear();
}

// Asked again at each placement, so a widget rebuilt under another path is found. No target
// function, an empty path, an unmapped widget or an ErroTk all give nullopt, and the balloon is
// then centred on the window.
std::optional<std::string> Tutorial::_alvo() {
    const PassoTutorial& p = passos.at(static_cast<std::size_t>(i));
    try {
        if (!p.alvo) return std::nullopt;
        std::optional<std::string> w = p.alvo();
        if (w && !w->empty() && tk_.booleano("winfo", "ismapped", *w)) return w;
    } catch (const ErroTk&) {
    }
    return std::nullopt;
}

void Tutorial::_mostrar() {
    _limpar();
    const PassoTutorial& p = passos.at(static_cast<std::size_t>(i));
    const int n = static_cast<int>(passos.size());

    const std::string b = tk_.novo_caminho(jan, "balao");
    tk_("toplevel", b);
    tk_("wm", "overrideredirect", b, 1);
    try {
        tk_("wm", "attributes", b, "-topmost", 1);
    } catch (const ErroTk&) {
    }
    // Set before the contents are built, since `no_balao` reads it, and so that `_limpar` can
    // remove a balloon left half built.
    balao = b;

    const std::string borda = b + ".borda", corpo = borda + ".corpo", topo = corpo + ".topo";
    tk_("frame", borda, "-background", AZUL, "-padx", 2, "-pady", 2);
    tk_("pack", borda, "-fill", "both", "-expand", 1);
    tk_("frame", corpo, "-background", BRANCO, "-padx", 16, "-pady", 12);
    tk_("pack", corpo, "-fill", "both", "-expand", 1);
    tk_("frame", topo, "-background", BRANCO);
    tk_("pack", topo, "-fill", "x");
    tk_("label", topo + ".contador", "-text",
        titulo_geral + "  ·  " + std::to_string(i + 1) + " de " + std::to_string(n), "-background", BRANCO,
        "-foreground", TEXTO2, "-font", fonte(tk_, 8));
    tk_("pack", topo + ".contador", "-side", "left");
    tk_("label", topo + ".fechar", "-text", "✕", "-background", BRANCO, "-foreground", TEXTO2, "-cursor", "hand2",
        "-font", fonte(tk_, 10));
    tk_("pack", topo + ".fechar", "-side", "right");
    tk_("bind", topo + ".fechar", "<Button-1>", no_balao([](Tutorial& t) { t._encerrar(true); }));

    tk_("label", corpo + ".titulo", "-text", p.titulo, "-background", BRANCO, "-foreground", AZUL_ESCURO, "-font",
        fonte(tk_, 12, true), "-justify", "left", "-anchor", "w");
    tk_("pack", corpo + ".titulo", "-fill", "x", "-pady", Lista{"6", "4"});
    tk_("label", corpo + ".texto", "-text", p.texto, "-background", BRANCO, "-foreground", TEXTO, "-font",
        fonte(tk_, 10), "-justify", "left", "-wraplength", 360, "-anchor", "w");
    tk_("pack", corpo + ".texto", "-fill", "x");

    const std::string prog = corpo + ".prog";
    tk_("frame", prog, "-background", BRANCO);
    tk_("pack", prog, "-fill", "x", "-pady", Lista{"10", "8"});
    for (int k = 0; k < n; ++k) {
        const std::string ponto = prog + ".p" + std::to_string(k);
        // Steps up to the current one are coloured and the current one is wider: with 4 steps and
        // i = 1, widths are 8, 14, 8, 8 and the first two use AZUL.
        tk_("frame", ponto, "-width", k == i ? 14 : 8, "-height", 6, "-background", k <= i ? AZUL : SUAVE);
        tk_("pack", ponto, "-side", "left", "-padx", 2);
    }

    const std::string rod = corpo + ".rod";
    tk_("frame", rod, "-background", BRANCO);
    tk_("pack", rod, "-fill", "x");
    tk_("label", rod + ".pular", "-text", "Pular tutorial", "-background", BRANCO, "-foreground", TEXTO2, "-cursor",
        "hand2", "-font", Lista{familia(tk_), "9", "underline"});
    tk_("pack", rod + ".pular", "-side", "left");
    tk_("bind", rod + ".pular", "<Button-1>", no_balao([](Tutorial& t) { t._encerrar(true); }));
    tk_("ttk::button", rod + ".proximo", "-style", "Primario.TButton", "-text", i == n - 1 ? "Concluir ✓" : "Próximo ▶",
        "-command", no_balao([](Tutorial& t) { t._proximo(); }));
    tk_("pack", rod + ".proximo", "-side", "right");
    if (i > 0) {
        tk_("ttk::button", rod + ".voltar", "-text", "◀ Voltar", "-command",
            no_balao([](Tutorial& t) { t._voltar(); }));
        tk_("pack", rod + ".voltar", "-side", "right", "-padx", 6);
    }
    // A label without a function still gets a button; pressing it just rebuilds the step.
    if (p.acao && (p.acao->funcao || !p.acao->rotulo.empty())) {
        auto fn = p.acao->funcao;
        tk_("ttk::button", corpo + ".acao", "-text", p.acao->rotulo, "-command",
            no_balao([fn](Tutorial& t) { t._acao(fn); }));
        tk_("pack", corpo + ".acao", "-fill", "x", "-pady", Lista{"10", "0"});
    }

    // Tk's default bindtags include the toplevel, so these keys work whichever child of the
    // balloon has the focus.
    tk_("bind", b, "<Return>", no_balao([](Tutorial& t) { t._proximo(); }));
    tk_("bind", b, "<Escape>", no_balao([](Tutorial& t) { t._encerrar(true); }));
    _reposicionar();
    try {
        // Forced because the window manager does not give focus to an override-redirect window.
        tk_("focus", "-force", b);
    } catch (const ErroTk&) {
    }
}

void Tutorial::_reposicionar() {
    if (!balao) return;
    try {
        const std::string b = *balao;
        // Pending layout must run first, or the requested size would not yet reflect the packed
        // contents.
        tk_.atualizar_ociosos();
        const int bw = static_cast<int>(tk_.inteiro("winfo", "reqwidth", b));
        const int bh = static_cast<int>(tk_.inteiro("winfo", "reqheight", b));
        const std::optional<std::string> alvo = _alvo();
        for (const auto& w : moldura) tk_("destroy", w);
        moldura.clear();
        auto ret = [&](const std::string& w) {
            return Retangulo{static_cast<int>(tk_.inteiro("winfo", "rootx", w)),
                             static_cast<int>(tk_.inteiro("winfo", "rooty", w)),
                             static_cast<int>(tk_.inteiro("winfo", "width", w)),
                             static_cast<int>(tk_.inteiro("winfo", "height", w))};
        };
        const Retangulo j = ret(jan);
        if (!alvo) {
            auto [x, y] = posicao_balao(bw, bh, std::nullopt, j, 0, 0);
            tk_("wm", "geometry", b, geometria(x, y));
            return;
        }
        const Retangulo a = ret(*alvo);
        // Leaves a 4-pixel margin around the target: (100, 200, 80, 30) becomes (96, 196, 88, 38).
        _moldura(a.x - 4, a.y - 4, a.w + 8, a.h + 8);
        const int sw = static_cast<int>(tk_.inteiro("winfo", "screenwidth", b));
        const int sh = static_cast<int>(tk_.inteiro("winfo", "screenheight", b));
        auto [x, y] = posicao_balao(bw, bh, a, j, sw, sh);
        tk_("wm", "geometry", b, geometria(x, y));
        tk_("raise", b);
    } catch (const ErroTk&) {
        // A window went away meanwhile: this placement ends here.
    }
}

void Tutorial::_moldura(int x, int y, int w, int h, int esp) {
    for (const Retangulo& r : barras_da_moldura(x, y, w, h, esp)) {
        const std::string barra = tk_.novo_caminho(jan, "moldura");
        tk_("toplevel", barra);
        // Recorded right after creation, so that if a later command fails the bar can still be
        // destroyed by `_limpar`.
        moldura.push_back(barra);
        tk_("wm", "overrideredirect", barra, 1);
        try {
            tk_("wm", "attributes", barra, "-topmost", 1);
        } catch (const ErroTk&) {
        }
        tk_(barra, "configure", "-background", DESTAQUE);
        // At least 1 pixel each way, because a negative size would not be a valid geometry string.
        tk_("wm", "geometry", barra,
            std::to_string(std::max(1, r.w)) + "x" + std::to_string(std::max(1, r.h)) + geometria(r.x, r.y));
    }
    // The bars were created after the balloon and would otherwise be stacked above it.
    if (balao) tk_("raise", *balao);
}

}  // namespace visual
