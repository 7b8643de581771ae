#pragma once
// The DANFSe sheet of a national NFS-e and the simplified mirror that serves
// every other document (and every document whose own sheet fails).
#include <string>
#include <string_view>

#include "store/nota.hpp"

namespace danfse {

// One "DANFSe v2.0" sheet (a div of class "dfs"). Throws what dados_nfse
// throws; nothing else.
std::string corpo_danfse(std::string_view xml_str);

// One mirror sheet (a div of class "gen") built from the row alone; the XML
// text is accepted and not read.
std::string corpo_generico(const nfse_core::Nota& nota, std::string_view xml_str = "");

}  // namespace danfse
