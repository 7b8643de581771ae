#pragma once
// After an import: how many of the documents it filed the filter bar keeps
// out of the table, and which of the bar's fields keep them out, so the
// user who sees fewer rows than the import reported knows why.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/estado.hpp"
#include "store/banco.hpp"
#include "store/nota.hpp"

namespace aplicacao {

// The bar's filter with the text each field shows ("Tipo", "Recebidas"),
// taken on the Tk thread when an import starts.
struct FiltroDaBarra {
    struct Campo {
        std::string nome;   // the field's label without its colon
        std::string valor;  // what the field shows
    };
    nfse_core::FiltroNotas filtro;
    std::vector<Campo> campos;  // the fields that restrict, in the bar's order
};

// None when a date of the bar is not valid (the table keeps its rows then).
std::optional<FiltroDaBarra> filtro_da_barra(const EstadoApp& e);

// The log line for the documents filed at or after `desde` (the store's
// filing time, "YYYY-MM-DDTHH:MM:SS"): how many of them the filter hides
// and how many each field hides; none when it hides none.
std::optional<std::string> linha_ocultas(nfse_core::banco::Conexao& conn, const std::string& desde,
                                         const FiltroDaBarra& barra);

// Logs that line when there is one. A count that fails is no failure of
// the import: nothing is logged then.
void log_ocultas(nfse_core::banco::Conexao& conn, const std::string& desde, const FiltroDaBarra& barra,
                 const std::function<void(const std::string&)>& log);

}  // namespace aplicacao
