#pragma once
// The fields of a stored document row that printing reads: the dispatch by
// model, the title of a one-document page and the simplified mirror. The
// document browser fills it from its table row.
#include <optional>
#include <string>

namespace nfse_core {

struct NotaImpressao {
    std::string modelo;          // "NFSE", "NFE", "CTE" (empty counts as "NFSE")
    std::string numero;
    std::string tipo;
    std::string papel;           // "RECEBIDA", "EMITIDA", "OUTRO"
    std::string data_iso;        // YYYY-MM-DD
    std::string data_emissao;    // as written in the XML
    std::optional<double> valor_num;
    std::string valor;           // stored text, "." or "," decimal
    std::string nome_prestador;
    std::string cnpj_prestador;
    std::string cnpj_tomador;
    std::string chave;
};

}  // namespace nfse_core
