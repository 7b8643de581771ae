#pragma once
// The guided tour: a fixed list of steps over one window, each in a
// borderless balloon (counter, title, text, progress dots, navigation)
// placed beside the widget it explains, which gets an orange frame of four
// thin windows. The balloon takes the keyboard (Return goes on, Escape
// leaves); when the tour ends the keyboard goes back to its window, and
// the input grab to the dialog that held it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui_kit/tk.hpp"

namespace visual {

struct AcaoPasso {
    std::string rotulo;
    std::function<void()> funcao;
};

struct PassoTutorial {
    std::string titulo;
    std::string texto;
    // The widget to point at, asked anew at every placement; nothing (or an
    // empty function) means no target.
    std::function<std::optional<std::string>()> alvo;
    // An optional action button under the step.
    std::optional<AcaoPasso> acao;
};

// A rectangle in screen pixels.
struct Retangulo {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Retangulo&) const = default;
};

// Where the balloon (bw x bh) goes: beside `alvo` by the tour's rules, or
// over `jan` when there is no target. Returns the top-left corner.
std::pair<int, int> posicao_balao(int bw, int bh, const std::optional<Retangulo>& alvo, const Retangulo& jan, int sw,
                                  int sh);
// The four bars (top, bottom, left, right) of a frame of outer rectangle
// x, y, w, h and thickness esp.
std::vector<Retangulo> barras_da_moldura(int x, int y, int w, int h, int esp = 3);

class Tutorial : public std::enable_shared_from_this<Tutorial> {
public:
    // Starts the tour (the first step is on screen when this returns). The
    // tour keeps itself alive until its end or until `janela` is destroyed;
    // the caller need not keep the pointer. `ao_fim(pulou)` runs once at
    // the end: true when the user left early.
    static std::shared_ptr<Tutorial> iniciar(Tk& tk, const std::string& janela, std::vector<PassoTutorial> passos,
                                             std::function<void(bool)> ao_fim = {},
                                             std::string titulo_geral = "Primeiros passos");

    void _proximo();
    void _voltar();
    void _encerrar(bool pulou);
    void _acao(const std::function<void()>& fn);
    void _limpar();
    std::optional<std::string> _alvo();
    void _mostrar();
    void _reposicionar();
    void _moldura(int x, int y, int w, int h, int esp = 3);
    // Gives the grab back to the window that held it when the tour started
    // and, with `foco` (the balloon had the keyboard), the keyboard to the
    // widget of `jan` that had it last.
    void _devolver_teclado(bool foco);

    // True from the start until the end (or until the window is gone).
    bool em_curso() const { return static_cast<bool>(eu_); }

    std::string jan;
    std::vector<PassoTutorial> passos;
    std::function<void(bool)> ao_fim;
    std::string titulo_geral;
    int i = 0;
    std::optional<std::string> balao;
    std::vector<std::string> moldura;
    Vinculo _bind;
    // The window that held the input grab when the tour started (a modal
    // dialog the tour explains), if any.
    std::string grab_anterior;

private:
    Tutorial(Tk& tk, std::string janela, std::vector<PassoTutorial> passos, std::function<void(bool)> ao_fim,
             std::string titulo_geral);
    template <class F>
    std::string no_balao(F&& fn);

    Tk& tk_;
    std::shared_ptr<Tutorial> eu_;
};

}  // namespace visual
