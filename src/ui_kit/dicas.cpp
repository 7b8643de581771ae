/*
 * Shows a text tip once the pointer has rested on a widget and takes it away again. <Enter> leads
 * to _agendar, which clears the former timer and tip through _fechar and starts a new timer; that
 * timer leads to _mostrar, which builds the window. <Leave> and <ButtonPress> lead to _fechar.
 * Handlers and timers hold a weak copy of eu_, so they do nothing once the object is gone.
 */
#include "ui_kit/dicas.hpp"

#include "ui_kit/tema.hpp"

namespace visual {

Dicas::Dicas(Tk& tk, std::string root_, std::function<bool()> ativo_, Temporizador* relogio)
    : root(std::move(root_)), ativo(std::move(ativo_)), tk_(tk), eu_(std::make_shared<Dicas*>(this)) {
    // A clock passed in stays the caller's and must outlive this object; the default one is owned
    // through proprio_.
    if (!relogio) {
        proprio_ = std::make_unique<TemporizadorTk>(tk);
        relogio = proprio_.get();
    }
    relogio_ = relogio;
}

Dicas::~Dicas() {
    eu_.reset();
    if (Tk::atual() != &tk_) return;
    // An exception leaving a destructor would end the process, so a Tk error while closing is
    // dropped.
    try {
        _fechar();
    } catch (const ErroTk&) {
    }
}

std::string Dicas::add(const std::string& widget, const std::string& texto) {
    std::weak_ptr<Dicas*> fraco = eu_;
    tk_.vincular(widget, "<Enter>", [fraco, widget, texto] {
        if (auto eu = fraco.lock()) (*eu)->_agendar(widget, texto);
    });
    for (const char* evento : {"<Leave>", "<ButtonPress>"}) {
        tk_.vincular(widget, evento, [fraco] {
            if (auto eu = fraco.lock()) (*eu)->_fechar();
        });
    }
    return widget;
}

void Dicas::_agendar(const std::string& w, const std::string& texto) {
    // This comes before the ativo check, so a tip still showing is closed even when tips have been
    // switched off.
    _fechar();
    if (!ativo || !ativo()) return;
    std::weak_ptr<Dicas*> fraco = eu_;
    _job = relogio_->depois(ATRASO_MS, [fraco, w, texto] {
        if (auto eu = fraco.lock()) (*eu)->_mostrar(w, texto);
    });
}

void Dicas::_mostrar(const std::string& w, const std::string& texto) {
    // The timer has fired, so its id is forgotten and _fechar will not try to cancel it.
    _job.reset();
    long long x = 0, y = 0;
    try {
        x = tk_.inteiro("winfo", "rootx", w) + 8;
        y = tk_.inteiro("winfo", "rooty", w) + tk_.inteiro("winfo", "height", w) + 6;
    } catch (const ErroTk&) {
        return;  // the widget has gone
    }
    // The tip belongs to the widget's window: it goes with a dialog that
    // closes under it, and stays inside the dialog's input grab.
    std::string dono = root;
    try {
        dono = tk_("winfo", "toplevel", w);
    } catch (const ErroTk&) {
    }
    const std::string tip = tk_.novo_caminho(dono, "dica");
    // It never takes the keyboard: a key typed while it shows goes where it
    // went before.
    tk_("toplevel", tip, "-takefocus", 0);
    tk_("wm", "overrideredirect", tip, 1);
    try {
        tk_("wm", "attributes", tip, "-topmost", 1);
    } catch (const ErroTk&) {
    }
    const std::string quadro = tip + ".quadro";
    tk_("frame", quadro, "-background", "#1e293b", "-padx", 10, "-pady", 7);
    tk_("pack", quadro);
    tk_("label", quadro + ".texto", "-text", texto, "-background", "#1e293b", "-foreground", "#f8fafc", "-justify",
        "left", "-wraplength", 300, "-font", fonte(tk_, 9));
    tk_("pack", quadro + ".texto");
    // The layout has to be done before the width is read, or the edge check below would work with
    // Tk's initial width of 1.
    tk_.atualizar_ociosos();
    const long long sw = tk_.inteiro("winfo", "screenwidth", tip);
    const long long largura = tk_.inteiro("winfo", "width", tip);
    // Keeps 8 pixels free at the right edge: on a screen 1920 wide, a tip of 200 at x = 1800 moves
    // to 1712.
    if (x + largura > sw - 8) x = sw - largura - 8;
    tk_("wm", "geometry", tip, "+" + std::to_string(x) + "+" + std::to_string(y));
    _tip = tip;
}

void Dicas::_fechar() {
    if (_job) {
        relogio_->cancelar(*_job);
        _job.reset();
    }
    if (_tip) {
        try {
            tk_("destroy", *_tip);
        } catch (const ErroTk&) {
        }
        _tip.reset();
    }
}

}  // namespace visual
