#pragma once
// Test seams: what the tests replace in-process. Production code never calls them.
#include "scheduling/comando.hpp"

namespace agendador {

// Test seam: the path taken as the running executable (nothing: the real one).
void _definir_executavel_para_teste(std::optional<std::filesystem::path> caminho);

}  // namespace agendador
