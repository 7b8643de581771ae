#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "events/texto_evento.hpp"

namespace nfse_core {

// Now at the fixed offset of three hours behind UTC (no daylight saving),
// "%Y-%m-%dT%H:%M:%S-03:00". Reads the clock seam.
std::string _agora_iso_brasilia();

// "&", "<", ">" and the double quote as entities, in that order; the
// apostrophe stays.
std::string _xml_esc(std::string_view t);

// Runs of Unicode white space become one blank, the ends are trimmed, and the
// result is cut after 255 code points. Absent or empty gives "".
std::string _limpa_just(const std::optional<std::string>& t);

// Code points of `t` (the length the justification rules count).
std::size_t _tamanho(std::string_view t);

// One element as start tag, content and end tag.
std::string _tag(std::string_view nome, std::string_view conteudo);

// The access key as an event carries it (in its Id, its key element and the
// address of its authoriser): a key of 44 or 50 letters and digits once
// normalised (blanks, mask and a leading "NFe"/"CTe" dropped, letters
// upper-cased) keeps the issuer's CNPJ letters; any other text gives its
// digits, as every key did before. Nothing else reaches the signed text.
std::string _chave_do_evento(std::string_view chave);

// The author's CNPJ/CPF: its key (configuracao::chave_documento), the
// normalised CNPJ with its letters, or the CPF, else the digits.
std::string _doc_do_autor(std::string_view doc);

}  // namespace nfse_core
