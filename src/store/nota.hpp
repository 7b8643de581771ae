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
    std::optional<std::string> empresa_cnpj;  // CNPJ/CPF of the company it is filed under (no mask)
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

// A fiscal event filed under an identity of its own (id_doc
// "<key>_<type>_<sequence>", tipo "Evento …") rather than a document: it is
// listed as the event it is and left out of document counts and totals.
inline bool eh_evento(const Nota& n) {
    if (texto_de(n.tipo).rfind("Evento", 0) == 0) return true;
    // "<key>_<type>_<sequence>": digits after the last two underscores.
    const std::string& id = texto_de(n.id_doc);
    const std::size_t b = id.rfind('_');
    if (b == std::string::npos || b + 1 == id.size() || b == 0) return false;
    const std::size_t a = id.rfind('_', b - 1);
    if (a == std::string::npos || a == 0) return false;
    for (std::size_t i = a + 1; i < id.size(); ++i)
        if (i != b && (id[i] < '0' || id[i] > '9')) return false;
    return true;
}

// The SQL condition that a row of `notas` is no such event (for counts and
// totals of documents).
inline constexpr const char* SQL_NAO_EVENTO = "COALESCE(tipo, '') NOT LIKE 'Evento%'";

// The browser's filter of the list and of its totals. An empty field
// restricts nothing.
struct FiltroNotas {
    std::string papel{};     // "RECEBIDA", "EMITIDA" or "OUTRO"; equal
    std::string data_ini{};  // YYYY-MM-DD; data_iso not before it
    std::string data_fim{};  // YYYY-MM-DD; data_iso not after it
    std::string texto{};     // contained in numero, nome_prestador, cnpj_prestador or chave (condicao_do_texto)
    std::string empresa{};   // empresa_cnpj, equal
    std::string modelo{};    // "NFSE", "NFE" or "CTE"; equal
};

// Count and value total of the documents a filter selects, and the number
// of events it selects beside them.
struct ResumoNotas {
    std::int64_t qtd = 0;      // documents (events left out)
    double soma = 0.0;         // their value total
    std::int64_t eventos = 0;  // fiscal events among the rows
};

}  // namespace nfse_core
