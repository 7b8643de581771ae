#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/html.hpp"
#include "print/lote.hpp"

namespace nfse_core {

// The sheets of one document. A renderer's failure gives the mirror; only a
// failure of the mirror itself propagates.
std::vector<danfse::Html> _bloco_documento(const Nota& nota, std::string_view xml_str);

// Where each part of a batch ends (one past its last document), given each
// document's sheets: the fewest parts that keep to `limite` sheets, each
// filled up to an equal share of the whole so the last is no remnant; a
// document longer than the limit is a part by itself.
std::vector<std::size_t> fins_das_partes(const std::vector<std::size_t>& folhas_por_documento, std::size_t limite);

}  // namespace nfse_core
