#pragma once
// Test seam of the shell's open action. Production code never calls it.
#include <functional>
#include <string>

#include "platform/abrir.hpp"

namespace plataforma {

// Every open goes to `abridor` instead (an empty one restores the real opener).
void definir_abridor_para_teste(std::function<bool(const std::string&)> abridor);

}  // namespace plataforma
