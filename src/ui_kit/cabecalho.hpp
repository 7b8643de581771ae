#pragma once
// The drawn band across the top of the main window: a cyan-blue-violet
// gradient, a white tile with a blue download arrow, the product name and a
// subtitle, and at the right edge the frame `direita` for the window's own
// widgets (the service beacon). It redraws on every size change of itself
// and of `direita`.
#include <memory>
#include <string>
#include <vector>

#include "ui_kit/tk.hpp"

namespace visual {

class Cabecalho {
public:
    static constexpr int ALTURA = 64;

    // Creates the canvas (not placed: the caller packs `caminho()`).
    Cabecalho(Tk& tk, const std::string& master, std::string titulo = "Dorvalen",
              std::string subtitulo = "NFS-e · NF-e · CT-e direto do governo");
    ~Cabecalho();
    Cabecalho(const Cabecalho&) = delete;
    Cabecalho& operator=(const Cabecalho&) = delete;

    // The canvas's path, and the frame for the window's widgets.
    const std::string& caminho() const { return caminho_; }
    const std::string& direita() const { return direita_; }
    const std::string& titulo() const { return titulo_; }
    const std::string& subtitulo() const { return subtitulo_; }
    // Canvas id of the window item showing `direita`; 0 before the first drawing.
    long long _win() const { return win_; }

    // Clears and redraws the whole header.
    void _desenhar();
    // A smoothed 12-vertex polygon with rounded corners; returns its id.
    long long _ret_arred(int x1, int y1, int x2, int y2, int r, const std::vector<Arg>& opcoes = {});
    // The vertices `_ret_arred` draws through, as x, y pairs.
    static std::vector<int> vertices_arredondados(int x1, int y1, int x2, int y2, int r);

private:
    Tk& tk_;
    std::string caminho_;
    std::string direita_;
    std::string titulo_;
    std::string subtitulo_;
    long long win_ = 0;
    std::vector<std::string> ociosos_;  // pending redraws, cancelled with the object
    std::shared_ptr<Cabecalho*> eu_;    // callbacks hold a weak copy
};

}  // namespace visual
