#pragma once
// The XLSX report of one document type (NF-e, CT-e or NFS-e): the one-type
// rule, the column lists, the row extractors that read each document's XML
// (namespace-blind, never failing on a missing element), and the workbook
// with the sheets "Relatório" and "Por emitente".
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/xml_leitor.hpp"
#include "export/planilha.hpp"
#include "store/formatadores.hpp"
#include "store/nota.hpp"

namespace relatorios {

using dorvalen::xml::Documento;
using dorvalen::xml::Elemento;
using nfse_core::Nota;
using planilha::Data;

// Display name of each type code, in this order.
struct NomeTipo {
    std::string_view codigo, nome;
};
inline constexpr std::array<NomeTipo, 3> TIPOS{{{"NFE", "NF-e"}, {"CTE", "CT-e"}, {"NFSE", "NFS-e"}}};
// The display name of a code; the code itself when TIPOS lacks it.
std::string nome_tipo(std::string_view codigo);

// The help text on one-type reports (eleven lines, no final line break).
extern const std::string EXPLICACAO;

// A selection that does not hold exactly one type.
class TiposMisturados : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The type code shared by every record ("NFSE" for a missing or empty
// `modelo`, upper-cased otherwise); TiposMisturados otherwise.
std::string tipo_das_notas(const std::vector<Nota>& notas);

// The documents a report of `notas` lists: the records that are not fiscal
// events (the report leaves those out).
std::size_t documentos_do_relatorio(const std::vector<Nota>& notas);
// The refusal of a selection of events only.
inline constexpr const char* MSG_SO_EVENTOS =
    "A seleção só tem eventos (cancelamentos, cartas de correção…); o relatório lista documentos.";

// A cell value of a report row.
using Valor = std::variant<std::monostate, std::string, double, std::int64_t, Data>;
// A report row: column title to value. The keys are the titles of the
// column lists (static text); a title the row lacks is an empty cell.
using Linha = std::map<std::string_view, Valor>;

// One column: its title and kind letter ("t" text, "d" date, "m" money,
// "u" unit value, "q" quantity, "p" rate, "i" whole number).
struct Coluna {
    std::string_view titulo;
    char tipo;
};

extern const std::array<Coluna, 37> COLS_NFE;
extern const std::array<Coluna, 28> COLS_CTE;
extern const std::array<Coluna, 26> COLS_NFSE;

// ---- cell functions ------------------------------------------------------------

// ---- row extractors ------------------------------------------------------------

// An item number that is not a whole number fails the whole NF-e.
class ErroItem : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// What the workbook takes of each type.
struct ConfTipo {
    const Coluna* colunas;
    std::size_t ncolunas;
    std::vector<Linha> (*extrator)(const Nota&, std::string_view);
    std::string_view coluna_valor, coluna_nome, coluna_doc;
};
// The configuration of a type code; none for a code the report lacks.
const ConfTipo* CONF(std::string_view tipo);

// ---- the workbook --------------------------------------------------------------

// The reader of a record's XML text: empty text or none when there is none.
using LerXml = std::function<std::optional<std::string>(const Nota&)>;
using FuncaoLog = std::function<void(const std::string&)>;

struct ResultadoRelatorio {
    std::string tipo;       // "NFE", "CTE" or "NFSE"
    std::size_t documentos; // documents given (events left out), failed ones included
    std::size_t linhas;     // rows of sheet one
    std::size_t eventos = 0;  // fiscal events among the records, left out of the report
    bool operator==(const ResultadoRelatorio&) const = default;
};

// Writes the report to `caminho`. Throws ErroSemEscritor first when the
// writer is missing, std::invalid_argument("Nenhuma nota selecionada.") for
// an empty list, TiposMisturados for mixed types, ErroPermissao /
// ErroSaida when the file cannot be saved. A document whose reading or
// extraction fails is logged and gets a reduced row. Fiscal events are no
// documents: they are left out and counted apart (a selection of events
// only raises std::invalid_argument). Without `log` the
// lines go to standard output.
ResultadoRelatorio gerar_relatorio(const std::vector<Nota>& notas, const LerXml& ler_xml,
                                   const std::filesystem::path& caminho, const FuncaoLog& log = {});

}  // namespace relatorios
