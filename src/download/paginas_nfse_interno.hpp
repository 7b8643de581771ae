#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "download/paginas_nfse.hpp"

namespace nfse_core {

// The value of the first of `nomes` that `dic` holds (ignoring case), whatever
// it is (null, "" and 0 included); nothing when `dic` is not an object or
// holds none of them. The pointer is into `dic`.
const Json* _pega(const Json& dic, std::initializer_list<std::string_view> nomes);

// The XML of one entry: its first member named ArquivoXml, documentoXml, xml,
// conteudo, arquivo or nsuXml (any case), Base64-decoded, then gunzipped
// when it is gzip (else the decoded bytes themselves, taken as plain XML), as
// UTF-8 with every invalid sequence replaced by U+FFFD.
XmlEntrada _extrair_xml(const Json& doc, std::string& xml);

// The NSU of an entry ("nsu" in any case): an integer as it is, a number with
// a fraction cut towards zero, true/false as 1/0, a text holding a decimal
// integer; nothing otherwise (also for a number too large for 64 bits).
std::optional<long long> _nsu_da_entrada(const Json& doc);

NsuEntrada _ler_nsu_entrada(const Json& doc);

}  // namespace nfse_core
