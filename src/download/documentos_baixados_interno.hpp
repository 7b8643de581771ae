#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "download/documentos_baixados.hpp"

namespace nfse_core {

// Base64 of the standard alphabet (RFC 4648): characters outside the
// alphabet are skipped; padding is required; decoding stops at the first
// complete padding. Nothing when a character is beyond ASCII or the padding
// is wrong.
std::optional<std::string> _b64_decodificar(std::string_view texto);

// Decompresses consecutive gzip members (RFC 1952) one after another,
// ignoring zero bytes after a member. Empty input is ok with empty output.
Gunzip _gunzip(std::string_view dados, std::string& saida, std::size_t limite = LIMITE_DOCUMENTO);

// Whether decoded bytes claim to be gzip (the signature 1F 8B): such bytes
// are a compressed document, and one that does not decompress is damaged,
// never plain text.
bool _parece_gzip(std::string_view dados);

// Whether bytes can be an XML text at all: no NUL and no C0 control
// character other than tab, line feed and carriage return (XML forbids them).
bool _pode_ser_texto_xml(std::string_view dados);

}  // namespace nfse_core
