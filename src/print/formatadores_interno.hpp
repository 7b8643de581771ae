#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/formatadores.hpp"

namespace danfse {

// HTML escaping of one value, quotes included ("&" first).
std::string _e(std::string_view x);

// "-" for a blank value, else its escaped text (its own blanks kept).
std::string _v(std::string_view x);
std::string _v(const std::optional<std::string>& x);
inline std::string _v(const std::string& x) { return _v(std::string_view(x)); }
inline std::string _v(const char* x) { return _v(std::string_view(x)); }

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

// A telephone number in its mask: "(11) 3000-1234", "(11) 98765-4321",
// "3456-7890", "98765-4321", "+55 (11) 98765-4321" (country code 55, with
// or without "+"), "0800 123 4567"; a trunk prefix 0 before the area code
// dropped; another country's number as "+" and its digits; any other text
// its digits, "-" for none.
std::string _fone(std::string_view f);
std::string _cep(std::string_view c);   // NNNNN-NNN
std::string _ibge(std::string_view c);  // NN.NNNNN

std::string _nbs(std::string_view c);   // N.NNNN.NN.NN

// "Name / UF": the fixed table first, then `nomes` (from the document), then
// the code itself; the state from the code's first two digits when known.
std::string _nome_mun(std::string_view cmun, const NomesMunicipios& nomes = {});

}  // namespace danfse
