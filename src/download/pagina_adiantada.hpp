#pragma once
// The documents of one downloaded page worked out together before they are
// filed: decoding, recognition and the writing of each new document's file
// spread over a few threads, while the filing itself (rows, log lines, the
// checkpoint) stays on the caller's thread, in the page's order.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"
#include "store/eventos.hpp"

namespace nfse_core {

// What the filing of one downloaded document needs, worked out ahead.
struct DocumentoAdiantado {
    bool pronto = false;    // worked out ahead; else the loop works it out itself
    int decodificacao = 0;  // how the loop's decoding came out (the loop's own values)
    std::string xml;
    bool xml_ilegivel = false;  // decoded whole, but the text is no well-formed XML
    std::optional<EventoFiscal> evento;  // it is an event
    std::optional<MetaDocumento> meta;   // else what the document is (nothing: not one)
    std::optional<Armazenamento::ArquivoAdiantado> arquivo;  // its new file, written ahead
};

class PaginaAdiantada {
public:
    // Text kept ahead for a whole page at most: past it, a document is worked
    // out by the loop in its turn (a page of very large documents never sits
    // in memory all at once).
    static constexpr std::size_t LIMITE_BYTES = 32u * 1024u * 1024u;

    // Runs preparar(i, d) for each of the `n` documents, several at a time.
    // `preparar` leaves `d.pronto` false when the loop must work the document
    // out itself; an exception it raises has the same effect (the loop then
    // meets the failure in its turn and reports it as usual).
    PaginaAdiantada(std::size_t n, const std::function<void(std::size_t, DocumentoAdiantado&)>& preparar);
    // Removes the files written ahead that no filing took.
    ~PaginaAdiantada();
    PaginaAdiantada(const PaginaAdiantada&) = delete;
    PaginaAdiantada& operator=(const PaginaAdiantada&) = delete;

    // The document's work, when it was done ahead; nothing otherwise.
    DocumentoAdiantado* pronto(std::size_t i);
    // The document's work as the loop takes it in its turn: the one done
    // ahead, else `proprio` filled now, on this thread, by `trabalhar`
    // (whose failures then reach the loop).
    DocumentoAdiantado& em_ordem(std::size_t i, DocumentoAdiantado& proprio,
                                 const std::function<void(DocumentoAdiantado&)>& trabalhar);
    // Its file written ahead, handed to its filing (which keeps or removes
    // it): null when there is none.
    const Armazenamento::ArquivoAdiantado* entregar(std::size_t i);

private:
    std::vector<DocumentoAdiantado> docs_;
    std::vector<bool> entregue_;
    // The filing's thread and its place in the page: em_ordem takes the
    // documents in increasing order.
    std::thread::id dono_ = std::this_thread::get_id();
    std::size_t proximo_ = 0;
};

}  // namespace nfse_core
