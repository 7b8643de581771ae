/*
 * Builds a file name in two passes: the first replaces reserved characters in the repaired text,
 * the second, after the trim, replaces control characters and applies both length limits.
 */
#include "store/nome_arquivo.hpp"

#include "base/texto.hpp"

namespace nfse_core {

namespace txt = dorvalen::texto;

namespace {

// CR, LF and tab count as reserved, so they are replaced before the trim: "\tA" gives "_A", not
// "A".
bool reservado_windows(char32_t c) {
    switch (c) {
        case '\\': case '/': case ':': case '*': case '?': case '"':
        case '<': case '>': case '|': case '\r': case '\n': case '\t':
            return true;
        default:
            return false;
    }
}

bool controle(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string _sanitiza_nome(TextoOpcional nome, std::size_t max_bytes) {
    const std::string entrada = txt::utf8_reparar(nome.texto());

    std::string trocado;
    trocado.reserve(entrada.size());
    for (std::size_t i = 0; i < entrada.size();) {
        const std::size_t ini = i;
        const char32_t c = txt::utf8_proximo(entrada, i);
        if (reservado_windows(c)) trocado.push_back('_');
        else trocado.append(entrada, ini, i - ini);
    }

    // White space goes before the remaining control characters are replaced,
    // so a vertical tab or a U+0085 at either end is trimmed, not kept as "_".
    const std::string limpo = txt::strip(trocado);

    std::string r;
    r.reserve(limpo.size());
    std::size_t caracteres = 0;
    for (std::size_t i = 0; i < limpo.size() && caracteres < NOME_MAX_CARACTERES; ++caracteres) {
        const std::size_t ini = i;
        const char32_t c = txt::utf8_proximo(limpo, i);
        const std::size_t n = controle(c) ? 1 : i - ini;
        // Tested before appending, so a character is kept whole or dropped: with `max_bytes` 4,
        // "abcé" (5 bytes) gives "abc".
        if (r.size() + n > max_bytes) break;
        if (controle(c)) r.push_back('_');
        else r.append(limpo, ini, n);
    }
    if (r.empty()) return "sem_nome";
    return r;
}

}  // namespace nfse_core
