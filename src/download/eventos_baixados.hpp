#pragma once
// Fiscal events that the two download services deliver beside the documents
// (NF-e/CT-e events and summaries of events, national NFS-e events): told
// apart from documents, so none is filed over a document nor dropped without
// being counted, and a cancellation of a document the store holds is named
// in the log.
#include <optional>
#include <string>
#include <string_view>

#include "store/armazenamento.hpp"

namespace nfse_core {

struct EventoBaixado {
    std::string raiz;         // root element's local name (procEventoNFe, resEvento, evento, ...)
    std::string tipo_evento;  // tpEvento, or the digits of the NFS-e event element (101101, ...)
    std::string chave;        // the access key of the document the event is about
    bool cancelamento = false;
};

// The event in `xml`, or nothing when it is no event document (or not XML).
std::optional<EventoBaixado> ler_evento(std::string_view xml);

// When `ev` cancels a document that the store holds under `empresa_cnpj`,
// the log line naming its number and issuer; nothing otherwise.
std::optional<std::string> linha_cancelamento(Armazenamento& arm, const EventoBaixado& ev,
                                              const std::string& empresa_cnpj);

// ", N evento(s)" appended to a pass's total line when events were counted:
// `linha` with its final period replaced; unchanged for none.
std::string com_eventos(std::string linha, std::int64_t eventos);

}  // namespace nfse_core
