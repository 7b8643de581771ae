#pragma once
// Test seams of the shell's open action. Production code never calls them.
#include <functional>
#include <string>
#include <vector>

#include "platform/abrir.hpp"

namespace plataforma {

// Every open (shell or browser) goes to `abridor` instead (an empty one
// restores the real openers).
void definir_abridor_para_teste(std::function<bool(const std::string&)> abridor);

// The openers are looked up in these folders only (empty: /usr/bin, then
// the absolute folders of PATH).
void definir_pastas_dos_abridores_para_teste(std::vector<std::string> pastas);

}  // namespace plataforma
