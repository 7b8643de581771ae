#pragma once
// The records the document store hands out: one stored document (`Nota`),
// the browser's filter (`FiltroNotas`) and the totals of a selection.
#include <cstdint>
#include <optional>
#include <string>

namespace nfse_core {

// One row of the table `notas`, every column under its own name. A TEXT
// column is a text or null, `nsu` an integer or null, `valor_num` a number or
// null. The row is read by column name, never by position: a database
// migrated from an older layout holds the same columns in another order.
struct Nota {
    std::optional<std::string> id_doc;        // access key, or "h" + 16 hex digits
    std::optional<std::int64_t> nsu;          // 0 for an imported file
    std::optional<std::string> empresa_cnpj;  // digits of the company it is filed under
    std::optional<std::string> modelo;        // "NFSE", "NFE" or "CTE"
    std::optional<std::string> papel;         // "RECEBIDA", "EMITIDA" or "OUTRO"
    std::optional<std::string> tipo;
    std::optional<std::string> numero;
    std::optional<std::string> data_emissao;  // as the document holds it
    std::optional<std::string> data_iso;      // YYYY-MM-DD or empty
    std::optional<std::string> valor;         // as the document holds it
    std::optional<double> valor_num;
    std::optional<std::string> cnpj_prestador;
    std::optional<std::string> nome_prestador;
    std::optional<std::string> cnpj_tomador;
    std::optional<std::string> chave;
    std::optional<std::string> arquivo;       // full path of the XML file
    std::optional<std::string> baixado_em;    // local time of the last filing, ISO to the second
    std::optional<std::string> manifestado;   // time of the last accepted fiscal event
    std::optional<std::string> manifestacao;  // its label
};

// The text of a column, or the empty text when it is null.
inline const std::string& texto_de(const std::optional<std::string>& v) {
    static const std::string vazio;
    return v ? *v : vazio;
}

// The browser's filter of the list and of its totals. An empty field
// restricts nothing.
struct FiltroNotas {
    std::string papel{};     // "RECEBIDA", "EMITIDA" or "OUTRO"; equal
    std::string data_ini{};  // YYYY-MM-DD; data_iso not before it
    std::string data_fim{};  // YYYY-MM-DD; data_iso not after it
    std::string texto{};     // contained in numero, nome_prestador, cnpj_prestador or chave (LIKE)
    std::string empresa{};   // empresa_cnpj, equal
    std::string modelo{};    // "NFSE", "NFE" or "CTE"; equal
};

// Count and value total of the rows a filter selects.
struct ResumoNotas {
    std::int64_t qtd = 0;
    double soma = 0.0;
};

}  // namespace nfse_core
