#pragma once
// The shell's open action for files, folders and addresses: the desktop's
// default application, started with xdg-open from an argument vector.
#include <string>

namespace plataforma {

// Opens `alvo` with the desktop's default application and returns at once.
// False when the opener could not be started.
bool abrir_no_shell(const std::string& alvo);

}  // namespace plataforma
