#pragma once
// Test seams: what the tests replace in-process. Production code never calls them.
#include "config/versao.hpp"

namespace atualizador {

// Test seam: forget the cached answer so the next call asks again.
void _esquecer_empacotado_para_teste();

}  // namespace atualizador
