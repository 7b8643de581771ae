#pragma once
// Print forms of Brazilian Portuguese shared by every sheet and the
// spreadsheet report: HTML escaping, money, rates, dates, document masks and
// municipality names. Pure, locale-independent, and they never fail: blank or
// malformed input gives a fixed placeholder (mostly "-") or its digits.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "print/html.hpp"

namespace danfse {

// HTML escaping of one value, quotes included ("&" first).
std::string _e(std::string_view x);
// "-" for a blank value, else its escaped text (its own blanks kept).
std::string _v(std::string_view x);
std::string _v(const std::optional<std::string>& x);
inline std::string _v(const std::string& x) { return _v(std::string_view(x)); }
inline std::string _v(const char* x) { return _v(std::string_view(x)); }

// The finite decimal number a text holds ("," read as the decimal point,
// blanks around allowed); nothing for blanks, "nan", "inf", "1.234,56" …
std::optional<double> _num(std::string_view x);
std::optional<double> _num(std::optional<double> x);

// Fixed-point text of `v` with `casas` decimals, correctly rounded from the
// exact double (ties to even); "." decimal point, no grouping.
std::string fixo(double v, int casas);
// Inserts `sep` between groups of three integer digits of a fixo() text.
std::string agrupar_milhar(const std::string& fixo_txt, char sep);

// "R$ 1.234,50"; `zero` when there is no number.
std::string _rs(std::string_view x, std::string_view zero = "-");
std::string _rs(std::optional<double> x, std::string_view zero = "-");
// "5,00%"; "-" when there is no number.
std::string _pct(std::string_view x);
std::string _pct(std::optional<double> x);

// ISO date (or date-time) as DD/MM/YYYY; other texts cut to 10 characters.
std::string _data(std::string_view iso);
// ISO date-time as "DD/MM/YYYY HH:MM:SS" (offset and fractions dropped).
std::string _datahora(std::string_view iso);

std::string _doc(std::string_view d);   // CNPJ / CPF
std::string _fone(std::string_view f);  // (NN) NNNN-NNNN, (NN) NNNNN-NNNN
std::string _cep(std::string_view c);   // NNNNN-NNN
std::string _ibge(std::string_view c);  // NN.NNNNN
std::string _ctrib(std::string_view c); // NN.NN.NN
std::string _nbs(std::string_view c);   // N.NNNN.NN.NN

// IBGE state code (two digits) to its abbreviation: the 27 units.
extern const std::map<std::string, std::string, std::less<>> UF_IBGE;
// The fixed municipality names, by seven-digit IBGE code.
extern const std::map<std::string, std::string, std::less<>> MUNICIPIOS;

using NomesMunicipios = std::map<std::string, std::string, std::less<>>;
// "Name / UF": the fixed table first, then `nomes` (from the document), then
// the code itself; the state from the code's first two digits when known.
std::string _nome_mun(std::string_view cmun, const NomesMunicipios& nomes = {});

// First `n` code points of a UTF-8 text.
std::string prefixo_utf8(std::string_view s, std::size_t n);

}  // namespace danfse
