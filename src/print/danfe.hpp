#pragma once
// The DANFE of an NF-e (one or more sheets) and the DACTE of a CT-e (one
// sheet), their style sheet and code tables, the sheet header, the item
// pagination and the party blocks.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/dados_nfe.hpp"
#include "print/html.hpp"

namespace danfe {

// Geometry (mm) both sheets share, as the style sheet lays it out, measured
// in the browser's print layout: the width inside the side padding, a box
// title, a row of boxes, one item row and its padding and rule.
inline constexpr double LARGURA_MM = 196.0 - 0.7;
inline constexpr double TITULO = 3.9, LINHA_CAIXAS = 6.35;
inline constexpr double LINHA_ITEM = 6.4 * 1.15 * 25.4 / 72, MOLDURA_ITEM = 0.95;

// Style sheet of both sheets (scoped under `dn`), given to the page frame
// after its own.
extern const std::string_view CSS;

using TabelaDanfe = std::map<std::string, std::string, std::less<>>;
extern const TabelaDanfe MOD_FRETE;
extern const TabelaDanfe MODAL;
extern const TabelaDanfe TP_CTE;
extern const TabelaDanfe TP_SERV;
extern const TabelaDanfe TOMA;
extern const TabelaDanfe UNID;
extern const TabelaDanfe CST_CTE;
// The table's text for `codigo`, or the code itself when the table lacks it.
std::string rotulo(const TabelaDanfe& t, const std::string& codigo);

// "Host/portal" printed in the consultation boxes.
std::string portal_nfe();
std::string portal_cte();

// The same split by printed height: `altura` of each item against the room
// (mm) of the first and of every later sheet.
std::vector<std::vector<ItemNfe>> paginar_por_altura(const std::vector<ItemNfe>& itens,
                                                     double (*altura)(const ItemNfe&), double cap1, double capn);
// Printed height (mm) of one row of the items table, as the browser lays it
// out: its description and additional information wrapped in their column.
double altura_item(const ItemNfe& it);
// Room (mm) for item rows on the first sheet beside its other blocks, and on
// every later sheet. The first sheet always offers room for four one-line
// rows; a complementary text too long for the rest continues on sheets of
// its own.
double capacidade_primeira_folha(const DadosNfe& d);
double capacidade_demais_folhas();

// The sheets of an NF-e; throws what dados_nfe throws.
std::vector<danfse::Html> corpo_danfe(std::string_view xml_str);

// The one sheet of a CT-e; throws what dados_cte throws.
std::vector<danfse::Html> corpo_dacte(std::string_view xml_str);

}  // namespace danfe
