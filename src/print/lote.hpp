#pragma once
// One printable HTML page for a batch of stored documents: the DANFE of
// every NF-e, the DACTE of every CT-e, the DANFSe of every national NFS-e,
// and the simplified mirror for anything else or when a sheet fails.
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

}  // namespace nfse_core
