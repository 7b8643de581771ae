#pragma once
// Test seam of the package-identity query. Production code never calls it.
#include <cstdint>
#include <optional>

#include "platform/pacote.hpp"

namespace plataforma {

// The code the query answers from now on (nothing: the real answer), and how
// many times the query was made.
void definir_resposta_pacote_para_teste(std::optional<std::uint32_t> codigo);
int consultas_pacote();

}  // namespace plataforma
