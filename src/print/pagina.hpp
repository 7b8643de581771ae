#pragma once
// The frame of every print page (title, style sheets, print bar, one section
// per sheet, optional automatic print dialog), the base style sheet, the QR
// code drawn as inline SVG, and the small HTML pieces of the DANFSe sheet and
// of the simplified mirror.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "print/html.hpp"

namespace danfse {

// Base style sheet of every print page: frame, DANFSe sheet (`dfs`) and the
// simplified mirror (`gen`).
extern const std::string_view CSS;

// Public consultation address of the national NFS-e portal; the access key
// is appended to it.
const std::string& URL_CONSULTA();

// Links in the print bar of a batch's part to the pages of the parts before
// and after it: file names in the same folder, "" where there is none.
struct Vizinhas {
    std::string anterior;
    std::string proxima;
};

// One complete HTML page; `blocos` are trusted sheet HTML, one per sheet.
std::string pagina(std::string_view titulo, const std::vector<Html>& blocos,
                   std::string_view css_extra = "", bool imprimir_ao_abrir = false, const Vizinhas& vizinhas = {});

// QR code of `texto` (one 8-bit segment, level M, smallest version; with
// `elevar_nivel` the level is raised to Q or H while the version stays) as an
// inline SVG element: 2 units per module, no quiet zone, no XML or namespace
// declaration. Empty text on any failure or when the encoder is switched off.
std::string qr_svg(std::string_view texto, bool elevar_nivel);

// Mirror table rows: label escaped, value shown ("-" when blank).
using ParEspelho = std::pair<std::string, std::optional<std::string>>;

}  // namespace danfse
