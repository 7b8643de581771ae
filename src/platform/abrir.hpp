#pragma once
// The shell's open action for files, folders and addresses: the desktop's
// default application, started with xdg-open from an argument vector.
#include <functional>
#include <string>

namespace plataforma {

// Opens `alvo` with the desktop's default application and returns at once.
// False when the opener could not be started.
bool abrir_no_shell(const std::string& alvo);

// Test seam: every open goes to `abridor` instead (an empty one restores the
// real opener).
void definir_abridor_para_teste(std::function<bool(const std::string&)> abridor);

}  // namespace plataforma
