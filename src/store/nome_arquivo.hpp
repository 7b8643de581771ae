#pragma once
// Safe file names for documents and print pages, valid on Windows and Linux.
#include "store/formatadores.hpp"

#include <cstddef>
#include <string>

namespace nfse_core {

// At most this many characters (code points) are kept.
inline constexpr std::size_t NOME_MAX_CARACTERES = 120;
// One Linux path component holds 255 bytes; the name leaves room for ".xml".
inline constexpr std::size_t NOME_MAX_BYTES = 255 - 4;

// Any text to a file name: backslash, slash, colon, asterisk, question mark,
// double quote, less-than, greater-than, vertical bar, CR, LF and tab become
// "_"; white space at both ends is removed; the other control characters
// (NUL included) become "_"; invalid UTF-8 becomes U+FFFD; the result keeps
// its first 120 characters and at most `max_bytes` UTF-8 bytes (cut on a
// character boundary). Never empty: "sem_nome" stands for nothing left.
// Callers that add a longer suffix or a prefix pass a smaller `max_bytes`.
std::string _sanitiza_nome(TextoOpcional nome, std::size_t max_bytes = NOME_MAX_BYTES);

}  // namespace nfse_core
