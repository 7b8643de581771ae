#pragma once
// Test seams: what the tests replace in-process. Production code never calls them.
#include "export/planilha.hpp"

namespace planilha {

// Tests: force the answer; nothing restores the real one.
void definir_disponivel(std::optional<bool> valor);

}  // namespace planilha
