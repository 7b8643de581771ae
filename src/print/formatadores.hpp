#pragma once
// Print forms of Brazilian Portuguese shared by every sheet and the
// spreadsheet report: HTML escaping, money, rates, dates, document masks and
// municipality names. Pure, locale-independent, and they never fail: blank or
// malformed input gives a fixed placeholder (mostly "-") or its digits.
// A CNPJ and an access key keep their letters (see base/identificadores.hpp).
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "print/html.hpp"

namespace danfse {

// The finite decimal number a text holds ("," read as the decimal point,
// blanks around allowed); nothing for blanks, "nan", "inf", "1.234,56" …
std::optional<double> _num(std::string_view x);
std::optional<double> _num(std::optional<double> x);

// Fixed-point text of `v` with `casas` decimals, correctly rounded from the
// exact double (ties to even); "." decimal point, no grouping. A value that
// rounds to zero has no sign, as an amount on a fiscal sheet is written:
// every money, number and rate of the sheets goes through here.
std::string fixo(double v, int casas);
// Inserts `sep` between groups of three integer digits of a fixo() text.
std::string agrupar_milhar(const std::string& fixo_txt, char sep);

// A CNPJ ("12.ABC.345/01DE-35", letters and all) or CPF in its mask; any
// other text gives its digits, masked when there are 14 or 11, "-" for none.
std::string _doc(std::string_view d);
// The access key a text holds, as the sheets print and encode it: a text
// that normalises to a key's shape (44 or 50 characters of 0-9 and A-Z, the
// "NFe"/"CTe"/"NFS" of an Id dropped) is that key, letters upper-cased and
// kept; any other text gives its digits.
std::string _chave(std::string_view texto);
std::string _ctrib(std::string_view c); // NN.NN.NN

// IBGE state code (two digits) to its abbreviation: the 27 units.
extern const std::map<std::string, std::string, std::less<>> UF_IBGE;
// The fixed municipality names, by seven-digit IBGE code.
extern const std::map<std::string, std::string, std::less<>> MUNICIPIOS;

using NomesMunicipios = std::map<std::string, std::string, std::less<>>;

// First `n` code points of a UTF-8 text.
std::string prefixo_utf8(std::string_view s, std::size_t n);

}  // namespace danfse
