#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/codigo128.hpp"

namespace danfe {

// Sum of position × value over the symbols after the start symbol.
long _soma_ponderada(const std::vector<int>& vals);

}  // namespace danfe
