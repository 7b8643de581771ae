#pragma once
// Small text helpers shared by every subsystem. Text is UTF-8 in std::string.
#include <span>
#include <string>
#include <string_view>

namespace dorvalen::texto {

// The ASCII digits 0-9 of `s`, in order; every other character dropped.
std::string so_digitos(std::string_view s);

// True for every code point Unicode classes as white space (the set that
// Python's str.strip removes: ASCII blanks, U+001C-U+001F, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool eh_espaco(char32_t c);

// `s` without leading and trailing Unicode white space. Invalid UTF-8 is
// left in place (it is never white space).
std::string strip(std::string_view s);
// True when `s` is empty or white space only.
bool em_branco(std::string_view s);

// Well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool utf8_valido(std::string_view s);
// `s` with every invalid byte sequence replaced by U+FFFD, like a decoder
// with errors="replace".
std::string utf8_reparar(std::string_view s);

// Decodes the code point at `s[i]`; advances `i`. Returns U+FFFD and advances
// one byte on an invalid sequence.
char32_t utf8_proximo(std::string_view s, std::size_t& i);
// Appends code point `c` to `out` as UTF-8.
void utf8_anexar(std::string& out, char32_t c);
// Number of code points (invalid bytes count one each).
std::size_t utf8_tamanho(std::string_view s);

// ASCII case mapping (letters A-Z only), as SQLite's LIKE folds.
std::string minusculas_ascii(std::string_view s);
std::string maiusculas_ascii(std::string_view s);
// Full Unicode lower-case mapping, independent of the user's locale ("É" ->
// "é", "ẞ" -> "ß"); ASCII text maps as minusculas_ascii.
std::string minusculas(std::string_view s);
// Full Unicode upper-case mapping, locale-independent ("são" -> "SÃO",
// "ß" -> "SS"); ASCII text maps as maiusculas_ascii.
std::string maiusculas(std::string_view s);

// Two hexadecimal digits per byte, in lower case unless `maiusculas`.
std::string hex(std::span<const unsigned char> bytes, bool maiusculas = false);
// `s` with every byte other than an ASCII letter, an ASCII digit or one of
// `livres` written as "%" and its two upper-case hexadecimal digits.
std::string codificar_percentual(std::string_view s, std::string_view livres);

bool comeca_com(std::string_view s, std::string_view prefixo);
bool termina_com(std::string_view s, std::string_view sufixo);

// The system's text for errno value `e` (strerror's text, but safe to ask
// from any thread).
std::string texto_do_errno(int e);

}  // namespace dorvalen::texto
