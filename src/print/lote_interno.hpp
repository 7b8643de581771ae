#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/html.hpp"
#include "print/lote.hpp"

namespace nfse_core {

// The sheets of one document. A renderer's failure gives the mirror; only a
// failure of the mirror itself propagates.
std::vector<danfse::Html> _bloco_documento(const Nota& nota, std::string_view xml_str);

}  // namespace nfse_core
