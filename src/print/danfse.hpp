#pragma once
// The DANFSe sheet of a national NFS-e and the simplified mirror that serves
// every other document (and every document whose own sheet fails).
#include <string>
#include <string_view>
#include <vector>

#include "print/html.hpp"
#include "store/nota.hpp"

namespace danfse {

// The "DANFSe v2.0" sheets of a note (each a div of class "dfs"): one, or,
// when the note does not fit one page, continuation sheets that repeat the
// heading and the identification block. Throws what dados_nfse throws;
// nothing else.
std::vector<Html> folhas_danfse(std::string_view xml_str);
// Those sheets as one text (the one sheet of a note that fits a page).
Html corpo_danfse(std::string_view xml_str);

// One mirror sheet (a div of class "gen") built from the row alone; the XML
// text is accepted and not read. `modelo`, when given, names the document
// in place of the row's model ("NFCE": an NF-e of model 65, which has no
// DANFE of its own here).
Html corpo_generico(const nfse_core::Nota& nota, std::string_view xml_str = "", std::string_view modelo = "");

// The mirror sheet of a fiscal event (a row nfse_core::eh_evento takes for
// one): the event named, the document it refers to, its author, and the
// event's own text (a correction, a reason) when its XML holds one.
Html corpo_evento(const nfse_core::Nota& nota, std::string_view xml_str = "");

}  // namespace danfse
