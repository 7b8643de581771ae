#include "base/afirmacao.hpp"

#include <cstdio>
#include <cstdlib>

namespace dorvalen::detalhe {

void falha_afirmacao(const char* condicao, const char* arquivo, int linha, const char* funcao) noexcept {
    std::fprintf(stderr, "%s:%d: %s: assertion failed: %s\n", arquivo, linha, funcao, condicao);
    std::fflush(stderr);
    std::abort();
}

}  // namespace dorvalen::detalhe
