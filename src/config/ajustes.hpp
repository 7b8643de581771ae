#pragma once
// Program settings: each has a built-in default and an environment override,
// read here and nowhere else. None of them can switch TLS verification off.
#include <string>

namespace ajustes {

// The value of environment variable `nome` when set and not empty, else `padrao`.
std::string ler(const char* nome, const std::string& padrao);

// Extra trusted root certificates (a PEM file) for every HTTPS peer; empty
// means the system's trust store only.
std::string ca_bundle();  // DORVALEN_CA_BUNDLE

}  // namespace ajustes
