#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/danfe.hpp"

namespace danfe {

// The test environment's watermark ("SEM VALOR FISCAL" over `texto`) when
// `tp_amb` is "2"; the empty text otherwise.
Html _marca(std::string_view tp_amb, std::string_view texto);

// Header of sheet `folha` of `total`.
Html _cab_danfe(const DadosNfe& d, int folha, int total);

// Printed lines of one item: description by 36 characters, additional
// information by 44, at least one each.
int _linhas_item(const ItemNfe& it);

// Greedy split in item order; never empty (one empty sheet for no items).
std::vector<std::vector<ItemNfe>> _paginar(const std::vector<ItemNfe>& itens, int cap1, int capn);

// The 15-column items box of one sheet.
Html _tabela_itens(const std::vector<ItemNfe>& itens);

// One party block of the DACTE.
Html _bloco_parte(std::string_view titulo, const std::optional<ParteCte>& p);

}  // namespace danfe
