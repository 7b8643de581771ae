#include "config/ajustes.hpp"

#include <cstdlib>

namespace ajustes {

std::string ler(const char* nome, const std::string& padrao) {
    const char* v = std::getenv(nome);
    return (v && *v) ? std::string(v) : padrao;
}

std::string ca_bundle() { return ler("DORVALEN_CA_BUNDLE", ""); }

}  // namespace ajustes
