#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "export/relatorios.hpp"

namespace relatorios {

// The parsed document of XML text (read as UTF-8), or none when it does
// not parse. The root is Documento::raiz().
std::optional<Documento> _raiz(std::string_view xml);

// A calendar date from "YYYY-MM-DD..." or "DD/MM/YYYY..." (after trimming);
// none when neither opens the text or the date does not exist.
std::optional<Data> _dt(nfse_core::TextoOpcional iso);

// The number of a text (decimal point or comma; no thousands separators).
std::optional<double> _f(std::string_view x);
std::optional<double> _f(std::optional<double> x);

// The masked CNPJ (letters and all) or CPF, else the bare digits, or the
// empty text when there is no digit.
std::string _docfmt(nfse_core::TextoOpcional d);

// Status letters of an NF-e/CT-e status code: "AU", "DE", "CA", or the code.
std::string _sit(std::string_view cstat);

// The report rows of one document from its record and its XML text (empty
// when the file is missing).
std::vector<Linha> _linhas_nfe(const Nota& nota, std::string_view xml);
std::vector<Linha> _linhas_cte(const Nota& nota, std::string_view xml);
std::vector<Linha> _linhas_nfse(const Nota& nota, std::string_view xml);

}  // namespace relatorios
