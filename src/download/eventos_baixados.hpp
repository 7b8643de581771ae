#pragma once
// Fiscal events that the two download services deliver beside the documents
// (NF-e/CT-e events and summaries of events, national NFS-e events): filed
// under their own identity, never over a document, never dropped without a
// line, and a cancellation of a document the store holds named in the log.
#include <cstdint>
#include <string>
#include <string_view>

#include "store/armazenamento.hpp"
#include "store/eventos.hpp"

namespace nfse_core {

// Files the event `ev` (NSU `nsu`, XML `xml`) under `empresa_cnpj`, logs its
// line, and before it the line naming the stored document it cancels, if any.
void arquivar_evento_baixado(Armazenamento& arm, std::int64_t nsu, const EventoFiscal& ev, std::string_view xml,
                             const std::string& empresa_cnpj, const FuncaoLog& log);

// ", N evento(s)" appended to a pass's total line when events came: `linha`
// with its final period replaced; unchanged for none.
std::string com_eventos(std::string linha, std::int64_t eventos);

}  // namespace nfse_core
