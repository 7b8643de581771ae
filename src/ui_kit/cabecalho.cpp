/*
 * Draws the header band on a Tk canvas and keeps it in step with its size. Two <Configure>
 * bindings lead to _desenhar: the canvas's own redraws at once, the one on direita waits for an
 * idle moment. The drawn shapes and texts share the tag fundo, so a redraw deletes them by that
 * tag and starts over. The callbacks hold a weak copy of eu_, which the destructor drops first, so
 * an event that comes later does nothing.
 */
#include "ui_kit/cabecalho.hpp"

#include <algorithm>

#include "ui_kit/tema.hpp"
#include "ui_kit/tema_interno.hpp"

namespace visual {

Cabecalho::Cabecalho(Tk& tk, const std::string& master, std::string titulo, std::string subtitulo)
    : tk_(tk),
      caminho_(tk.novo_caminho(master, "cabecalho")),
      titulo_(std::move(titulo)),
      subtitulo_(std::move(subtitulo)),
      eu_(std::make_shared<Cabecalho*>(this)) {
    tk_("canvas", caminho_, "-height", ALTURA, "-highlightthickness", 0, "-borderwidth", 0, "-background", AZUL);
    direita_ = caminho_ + ".direita";
    tk_("frame", direita_, "-background", AZUL);
    std::weak_ptr<Cabecalho*> fraco = eu_;
    tk_.vincular(caminho_, "<Configure>", [fraco] {
        if (auto eu = fraco.lock()) (*eu)->_desenhar();
    });
    tk_.vincular(direita_, "<Configure>", [fraco] {
        auto eu = fraco.lock();
        if (!eu) return;
        Cabecalho* c = *eu;
        // The callback must remove its own id from ociosos_, but the id is known only after
        // depois_ocioso returns. The shared string is filled in then and read when the callback
        // runs.
        auto id = std::make_shared<std::string>();
        *id = c->tk_.depois_ocioso([fraco, id] {
            auto eu2 = fraco.lock();
            if (!eu2) return;
            Cabecalho* c2 = *eu2;
            std::erase(c2->ociosos_, *id);
            // The header may have gone between the event and the idle moment.
            if (c2->tk_.existe(c2->caminho_)) c2->_desenhar();
        });
        c->ociosos_.push_back(*id);
    });
}

Cabecalho::~Cabecalho() {
    eu_.reset();
    // Pending calls are cancelled only while tk_ is still the current interpreter.
    if (Tk::atual() != &tk_) return;
    for (const auto& id : ociosos_) tk_.cancelar(id);
}

// Describes a corner by three points: r before it, the corner itself and r after it. For (16, 12,
// 56, 52) and r = 10 the top right corner gives 46,12 then 56,12 then 56,22. With -smooth the
// corner point pulls the curve without lying on it.
std::vector<int> Cabecalho::vertices_arredondados(int x1, int y1, int x2, int y2, int r) {
    return {x1 + r, y1, x2 - r, y1, x2, y1, x2, y1 + r, x2, y2 - r, x2, y2,
            x2 - r, y2, x1 + r, y2, x1, y2, x1, y2 - r, x1, y1 + r, x1, y1};
}

long long Cabecalho::_ret_arred(int x1, int y1, int x2, int y2, int r, const std::vector<Arg>& opcoes) {
    std::vector<Arg> w{caminho_, "create", "polygon"};
    for (int v : vertices_arredondados(x1, y1, x2, y2, r)) w.emplace_back(v);
    w.emplace_back("-smooth");
    w.emplace_back(1);
    w.insert(w.end(), opcoes.begin(), opcoes.end());
    return tk_.inteiro_de(tk_.chamar(w));
}

void Cabecalho::_desenhar() {
    Tk& tk = tk_;
    const std::string& c = caminho_;
    tk(c, "delete", "fundo");
    // Tk reports a width of 1 until the canvas has been laid out, hence the lower bound.
    const int w = std::max(static_cast<int>(tk.inteiro("winfo", "width", c)), 2);
    const int h = ALTURA;
    // The gradient stops 40 pixels before the space direita asks for: a width of 900 and a frame
    // of 150 give 710. Past that point the plain violet rectangle shows.
    const int fim = std::max(200, w - static_cast<int>(tk.inteiro("winfo", "reqwidth", direita_)) - 40);

    tk(c, "create", "rectangle", 0, 0, w, h, "-fill", VIOLETA, "-outline", VIOLETA, "-tags", "fundo");
    // Dividing by 59 lets the last strip reach t = 1, pure VIOLETA. The extra pixel in x1 overlaps
    // the next strip and hides rounding: with fim = 710, strip 1 runs from 11 to 24 and strip 2
    // starts at 23.
    for (int i = 0; i < 60; ++i) {
        const double t = i / 59.0;
        const std::string cor = t < 0.5 ? _mix(CIANO, AZUL, t * 2) : _mix(AZUL, VIOLETA, (t - 0.5) * 2);
        const int x0 = fim * i / 60;
        const int x1 = fim * (i + 1) / 60 + 1;
        tk(c, "create", "rectangle", x0, 0, x1, h, "-fill", cor, "-outline", cor, "-tags", "fundo");
    }

    const int x = 16, y = 12, s = 40, cx = x + s / 2;
    _ret_arred(x, y, x + s, y + s, 10, {"-fill", "#ffffff", "-outline", "", "-tags", "fundo"});
    tk(c, "create", "line", cx, y + 9, cx, y + 25, "-fill", AZUL, "-width", 4, "-capstyle", "round", "-tags",
       "fundo");
    tk(c, "create", "line", cx - 8, y + 18, cx, y + 26, cx + 8, y + 18, "-fill", AZUL, "-width", 4, "-capstyle",
       "round", "-joinstyle", "round", "-tags", "fundo");
    tk(c, "create", "line", x + 10, y + 32, x + s - 10, y + 32, "-fill", AZUL, "-width", 4, "-capstyle", "round",
       "-tags", "fundo");
    tk(c, "create", "text", x + s + 14, 23, "-text", titulo_, "-anchor", "w", "-fill", "#ffffff", "-font",
       fonte(tk, 17, true), "-tags", "fundo");
    tk(c, "create", "text", x + s + 15, 45, "-text", subtitulo_, "-anchor", "w", "-fill", "#e0f2fe", "-font",
       fonte(tk, 9), "-tags", "fundo");
    tk(c, "lower", "fundo");

    // The frame lies on the violet part, so it and its direct Label and Frame children take that
    // colour; ttk widgets have other class names and are left as they are.
    tk(direita_, "configure", "-background", VIOLETA);
    for (const auto& filho : tk.lista("winfo", "children", direita_)) {
        const std::string classe = tk("winfo", "class", filho);
        if (classe == "Label" || classe == "Frame") tk(filho, "configure", "-background", VIOLETA);
    }

    // The window item lacks the tag fundo and so survives the delete above; later drawings just
    // move it.
    if (win_ == 0) {
        win_ = tk.inteiro(c, "create", "window", w - 12, h / 2, "-window", direita_, "-anchor", "e");
    } else {
        tk(c, "coords", win_, w - 12, h / 2);
    }
}

}  // namespace visual
