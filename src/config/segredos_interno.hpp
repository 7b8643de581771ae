#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "config/segredos.hpp"

namespace segredos {

// The work itself, with errors: ErroProtecao when the service refuses, and
// for a damaged Base64 part or opened bytes that are not UTF-8.
std::string _proteger(std::string_view texto);
std::string _desproteger(std::string_view valor);

}  // namespace segredos
