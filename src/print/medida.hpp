#pragma once
// Height estimates for the printed sheets, made before the browser lays them
// out: text width from the advance widths of Arial (Liberation Sans has the
// same metrics), greedy word wrap as the browser does it, and a packer that
// spreads blocks over sheets of a fixed height so nothing runs past a sheet.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "print/html.hpp"

namespace impressao {

// Usable height of one printed sheet (mm), kept a little under the 282 mm of
// the section so rounding in the browser never pushes a sheet over.
inline constexpr double ALTURA_FOLHA_MM = 279.5;

// Width in millimetres of `texto` (UTF-8) set in Arial at `pt` points.
double largura_mm(std::string_view texto, double pt, bool negrito = false);

// One wrapped line of a text: the piece of the source it shows and whether a
// line break of the source ends it.
struct LinhaTexto {
    std::string texto;
    bool fim_paragrafo;
};

// The lines `texto` takes in a box `largura` mm wide at `pt` points, breaking
// at blanks and, for a word wider than the box, anywhere (overflow-wrap:
// anywhere); each source line break starts a new line. Never empty.
std::vector<LinhaTexto> quebrar(std::string_view texto, double largura, double pt, bool negrito = false);
inline std::size_t linhas(std::string_view texto, double largura, double pt, bool negrito = false) {
    return quebrar(texto, largura, pt, negrito).size();
}
// The source text of lines [ini, fim): the wrapped pieces joined again, line
// breaks only where the source had them.
std::string juntar(const std::vector<LinhaTexto>& ls, std::size_t ini, std::size_t fim);

// A piece of a sheet: `partes` heights (mm) that may go to different sheets
// (one part for a block that is never split), drawn by `desenhar(ini, fim,
// continua)` for the parts [ini, fim) that land on one sheet; `continua` is
// true on the sheets after the block's first one. `fixo` is the height the
// block takes on each sheet it appears on besides its parts (a title, a table
// heading, padding).
struct Bloco {
    double fixo = 0;
    std::vector<double> partes;
    std::function<danfse::Html(std::size_t ini, std::size_t fim, bool continua)> desenhar;
};

// Spreads `blocos`, in order, over sheets of `altura` mm of which the header
// takes `cab_primeira` on the first sheet and `cab_demais` on the others. A
// block is cut between its parts where the sheet ends; a block that does not
// fit whole on a sheet that already holds something starts the next sheet.
// Returns the markup of each sheet's body, never empty.
std::vector<danfse::Html> distribuir(const std::vector<Bloco>& blocos, double altura, double cab_primeira,
                                    double cab_demais);

}  // namespace impressao
