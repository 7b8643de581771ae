#pragma once
// One printable HTML page for a batch of stored documents: the DANFE of
// every NF-e, the DACTE of every CT-e, the DANFSe of every national NFS-e,
// and the simplified mirror for anything else or when a sheet fails.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/nota.hpp"

namespace nfse_core {

// The row and the text of its XML file ("" when there is none).
using ItemImpressao = std::pair<Nota, std::string>;

// The whole page: titled by the document for one item, "Impressão em lote"
// otherwise; prints itself once loaded when `imprimir_ao_abrir`.
std::string gerar_html_lote(const std::vector<ItemImpressao>& itens, bool imprimir_ao_abrir = false);

// A browser lays out and prints a whole page at once: its time grows faster
// than the page and its memory about 10 MB a sheet, so a batch of a thousand
// documents never finishes printing. A batch of more sheets than this is
// split into parts of whole documents, each a page of its own.
inline constexpr std::size_t FOLHAS_POR_PARTE = 130;

// One part of a batch: the documents `primeiro` to `ultimo` (positions in
// the batch, from 1), its sheets, its page and the file name the other
// parts link to ("" when the batch is one page).
struct ParteLote {
    std::size_t primeiro = 0;
    std::size_t ultimo = 0;
    std::size_t folhas = 0;
    std::string html;
    std::string nome;
};

// The file name of part `k` (from 1) of `total`, as the pages link to it.
using NomeParte = std::function<std::string(std::size_t k, std::size_t total)>;

// The batch as one page when it has at most FOLHAS_POR_PARTE sheets or is
// one document (that page is gerar_html_lote's, and `nome_parte` is not
// called); else as the fewest parts that keep to that limit, of sizes as
// even as whole documents allow, in order, a document never split (one
// longer than the limit is a part of its own), `nome_parte` called once for
// each part.
// Each part's page is titled with its number and its documents and its bar
// links to the parts before and after it; with `imprimir_ao_abrir` every
// part prints itself once opened.
std::vector<ParteLote> gerar_partes_lote(const std::vector<ItemImpressao>& itens, bool imprimir_ao_abrir,
                                         const NomeParte& nome_parte);

}  // namespace nfse_core
