#pragma once
// The shell's open action for files, folders and addresses: the desktop's
// default application, started with xdg-open from an argument vector; and
// the web browser for a "file://" address where that fails.
#include <chrono>
#include <string>

namespace plataforma {

// How long an opener is given to report by its exit code. One still running
// then is taking its time to show the target and counts as having opened it.
inline constexpr std::chrono::milliseconds ESPERA_ABRIDOR{3000};

// Opens `alvo` with the desktop's default application. False when the
// opener is missing, could not be started or reported a failure.
bool abrir_no_shell(const std::string& alvo);

// Opens the address `endereco` in a web browser: x-www-browser, then
// sensible-browser. False when neither opened it.
bool abrir_no_navegador(const std::string& endereco);

}  // namespace plataforma
