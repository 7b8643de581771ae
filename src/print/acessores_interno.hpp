#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/acessores.hpp"

namespace danfse {

// Local name of a tag: the part after the last "}", the whole tag without one.
std::string _ln(std::string_view tag);

Endereco _endereco(Elemento el);

}  // namespace danfse
