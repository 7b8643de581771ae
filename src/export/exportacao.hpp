#pragma once
// The three exports of document rows: a CSV file, an XLSX workbook (sheet
// "NFS-e" with a total row) and a folder of copies of the XML files. They
// read only the `Nota` records they are given (and, for the copies, the
// files those point to), never the store, and show nothing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "export/planilha.hpp"
#include "store/nota.hpp"

namespace nfse_core {

// The XLSX writer is missing (raised before any file is touched).
using ErroSemEscritor = planilha::ErroSemEscritor;

// The ten columns of both tabular exports: the `Nota` field each reads and
// its title, in file order. The titles use the NFS-e words for every model.
struct ColunaExport {
    std::string_view campo;
    std::string_view titulo;
};
inline constexpr std::array<ColunaExport, 10> COLUNAS_EXPORT{{
    {"data_iso", "Data"},
    {"numero", "Número"},
    {"nome_prestador", "Prestador"},
    {"cnpj_prestador", "CNPJ/CPF Prestador"},
    {"cnpj_tomador", "CNPJ/CPF Tomador"},
    {"valor_num", "Valor"},
    {"papel", "Tipo"},
    {"chave", "Chave de acesso"},
    {"nsu", "NSU"},
    {"arquivo", "Arquivo"},
}};

// One value of an export row: no value, text, or a whole number (NSU).
using ValorExport = std::variant<std::monostate, std::string, std::int64_t>;

// An export row: the ten values in the order of COLUNAS_EXPORT.
struct LinhaExport {
    std::array<ValorExport, COLUNAS_EXPORT.size()> valores;
    // The value under a title of COLUNAS_EXPORT; throws std::out_of_range otherwise.
    const ValorExport& operator[](std::string_view titulo) const;
};

// A text from a document that a spreadsheet would run as a formula (it opens
// with "=", "+", "-", "@", a tab or a carriage return) gets a leading "'".
std::string neutralizar_formula(std::string texto);

// Writes the CSV (UTF-8 with BOM, comma-separated, CR LF after every record,
// fields quoted when they hold a comma, a quote, CR or LF) and returns `caminho`.
std::filesystem::path exportar_csv(const std::vector<Nota>& notas, const std::filesystem::path& caminho);

// Writes the workbook and returns `caminho`; ErroSemEscritor first when the
// writer is missing.
std::filesystem::path exportar_xlsx(const std::vector<Nota>& notas, const std::filesystem::path& caminho);

struct ResultadoCopias {
    int copiados = 0;  // documents
    int ausentes = 0;  // rows whose file is not there
    int eventos = 0;   // fiscal events, copied and counted apart from the documents
    bool operator==(const ResultadoCopias&) const = default;
};

// Copies each row's XML file into `pasta_destino` (created when missing),
// never over an existing file: a clash takes the next free "<stem>_<n><ext>",
// n from 2.
ResultadoCopias exportar_xmls(const std::vector<Nota>& notas, const std::filesystem::path& pasta_destino);

}  // namespace nfse_core
