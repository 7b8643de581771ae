#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "download/distribuicao.hpp"

namespace nfse_core {

// The request text for the documents after `ult_nsu`: no white space between
// tags, the party as configuracao::chave_documento gives it (the CNPJ with
// its letters, or the CPF; the digits of a text of another shape), as CNPJ
// when it has 14 characters (else CPF), the NSU zero-padded to 15 digits.
// `tp_amb` and `c_uf` must be digits and `ult_nsu` not negative (ErroValor
// otherwise), so no value can change the document's structure.
std::string _envelope_dist(std::string_view tp_amb, std::string_view c_uf, std::string_view doc,
                           std::int64_t ult_nsu);

// Reads a reply body: the first retDistDFeInt at any depth, with any prefix.
RetornoDistribuicao _parse_ret_dist(std::string_view texto);

// Base-10 integer, blanks around and a sign allowed; 0 for anything else.
std::int64_t _num(const std::optional<std::string>& x);

}  // namespace nfse_core
