#pragma once
// Test seams: what the tests replace in-process. Production code never calls them.
#include "certificates/tabela_windows.hpp"

namespace certificado {

// Tests only: forget the built table so the next _win() builds it again.
void _esquecer_win_para_teste();

}  // namespace certificado
