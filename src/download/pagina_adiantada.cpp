/*
 * Works out a page's documents in parallel before the loop files them one by one. The constructor
 * fills one slot per entry; em_ordem then gives the filing thread the ready result or has it
 * computed on the spot. Files written ahead leave through entregar, and the destructor discards
 * the rest.
 */
#include "download/pagina_adiantada.hpp"

#include <atomic>

#include "base/afirmacao.hpp"
#include "base/arquivos.hpp"

namespace nfse_core {

PaginaAdiantada::PaginaAdiantada(std::size_t n,
                                 const std::function<void(std::size_t, DocumentoAdiantado&)>& preparar)
    : docs_(n), entregue_(n, false) {
    std::atomic<std::size_t> usados{0};
    dorvalen::em_paralelo(n, [&](std::size_t i) {
        DocumentoAdiantado& d = docs_[i];
        try {
            preparar(i, d);
        } catch (...) {
            // The error is dropped here because em_ordem runs the work again in the entry's turn,
            // where a throw reaches the caller.
            d.pronto = false;
        }
        // fetch_add returns the sum before the addition, so the size is added again: 90 used plus
        // 20 tests 110.
        if (d.pronto && usados.fetch_add(d.xml.size()) + d.xml.size() > LIMITE_BYTES) {
            usados.fetch_sub(d.xml.size());  // it does not stay: smaller ones may still fit
            d.pronto = false;
        }
        if (!d.pronto) {
            if (d.arquivo) Armazenamento::descartar(*d.arquivo);
            d = DocumentoAdiantado{};
        }
        return 0;
    });
}

PaginaAdiantada::~PaginaAdiantada() {
    for (std::size_t i = 0; i < docs_.size(); ++i) {
        if (!entregue_[i] && docs_[i].arquivo) Armazenamento::descartar(*docs_[i].arquivo);
    }
}

DocumentoAdiantado* PaginaAdiantada::pronto(std::size_t i) {
    return i < docs_.size() && docs_[i].pronto ? &docs_[i] : nullptr;
}

DocumentoAdiantado& PaginaAdiantada::em_ordem(std::size_t i, DocumentoAdiantado& proprio,
                                              const std::function<void(DocumentoAdiantado&)>& trabalhar) {
    DORVALEN_ASSERT(std::this_thread::get_id() == dono_ && "the filing stays on the page's own thread");
    DORVALEN_ASSERT(i < docs_.size() && i >= proximo_ && "documents are filed in the page's order");
    // Gaps are allowed, going back is not: after 3, 5 passes and 3 asserts.
    proximo_ = i + 1;
    if (DocumentoAdiantado* d = pronto(i)) return *d;
    trabalhar(proprio);
    return proprio;
}

const Armazenamento::ArquivoAdiantado* PaginaAdiantada::entregar(std::size_t i) {
    DORVALEN_ASSERT(std::this_thread::get_id() == dono_ &&
                    "a file written ahead is handed over on the filing's thread");
    if (i >= docs_.size() || entregue_[i] || !docs_[i].arquivo) return nullptr;
    // Marked so that the destructor keeps the file and a second call gets null.
    entregue_[i] = true;
    return &*docs_[i].arquivo;
}

}  // namespace nfse_core
