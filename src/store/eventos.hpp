#pragma once
// Fiscal events (cancellation, correction letter, the recipient's
// manifestation, the national NFS-e events): documents about a document.
// An event carries the key of the document it refers to, so a recogniser
// that looks for a key would take it for that document; events are told
// apart first and filed under an identity of their own (document key, event
// type and sequence), never over the document's row.
#include "base/xml_leitor.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nfse_core {

struct EventoFiscal {
    std::string modelo;       // of the document referred to: "NFE", "CTE" or "NFSE"
    std::string chave;        // the document's access key (44 characters, or 50 for an NFS-e), letters kept
    std::string tipo_evento;  // six-digit event code ("110111", "101101", …); may be empty
    std::string sequencia;    // sequence of the event on that document, without leading zeros
    std::string descricao;    // the event's own description, when it has one
    std::string data;         // date of the event as found (dhEvento, else dhProc/dhRecbto)
    std::string cnpj_autor;   // CNPJ/CPF of who made the event (doc_normalizado)
    bool resumo = false;      // a summary (resEvento) rather than the event itself

    // Identity of the event in the store: "<key>_<type>_<sequence>".
    std::string id() const;
    // True for the events that cancel the document: NF-e and CT-e 110111 (and
    // the NF-e cancellation by substitution 110112), the NFS-e cancellation
    // 101101, by substitution 105102, granted after review 105104 and by the
    // tax office 305101.
    bool cancela() const;
    // Short label for the document list: "Evento 110111 — Cancelamento".
    std::string rotulo() const;

    bool operator==(const EventoFiscal&) const = default;
};

// The event a document is, or nothing when it is not an event (or carries no
// key of the document it refers to). Roots: procEventoNFe, resEvento,
// evento, envEvento, retEvento (NF-e: chNFe; CT-e: chCTe), procEventoCTe,
// eventoCTe, and the national NFS-e event (an element infPedReg or
// pedRegEvento with chNFSe; type from tpEvento or the eNNNNNN block).
std::optional<EventoFiscal> reconhecer_evento(const dorvalen::xml::Documento& doc);
// The same over text (UTF-8) or raw bytes in their declared encoding.
std::optional<EventoFiscal> reconhecer_evento(std::string_view xml);

}  // namespace nfse_core
