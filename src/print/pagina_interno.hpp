#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/pagina.hpp"

namespace danfse {

// The DANFSe's QR code: URL_CONSULTA() followed by the key; empty for an
// empty key.
std::string _qr_svg(std::string_view chave);

// DANFSe grid cell: label escaped here, value inserted as given (ready HTML).
Html _c(std::string_view rot, const Html& val, std::string_view cls = "");

// DANFSe section heading cell (title escaped).
Html _h(std::string_view tit, std::string_view cls = "");

// One <p> per complementary text, escaped, line breaks kept.
Html _paragrafos(const std::vector<std::string>& textos);

Html _linhas_espelho(const std::vector<ParEspelho>& pares);

}  // namespace danfse
