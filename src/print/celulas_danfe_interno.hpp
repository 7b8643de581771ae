#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/celulas_danfe.hpp"

namespace danfe {

// One labelled box: label escaped here, value inserted as given ("&nbsp;"
// when empty); `flex` is its grow factor in the row.
Html _cx(std::string_view rot, const Html& val, double flex = 1, std::string_view cls = "",
         std::string_view minw = "", bool wrap = false);

// A row of boxes.
Html _linha(std::initializer_list<Html> cxs, std::string_view cls = "");

Html _linha(const std::vector<Html>& cxs, std::string_view cls = "");

// A section title (escaped).
Html _tit(std::string_view t);

// Number in pt-BR form with `casas` decimals; `vazio` when there is none.
std::string _n(std::string_view x, int casas = 2, std::string_view vazio = "");

std::string _n(std::optional<double> x, int casas = 2, std::string_view vazio = "");

// Quantity with two decimals, or four when it is not a whole number of
// hundredths; empty when there is no number.
std::string _qtd(std::string_view x);

// Document number as NNN.NNN.NNN (first nine digits, zero-padded).
std::string _fmt_num(std::string_view n);

// The access key of `ch` (danfse::_chave: its letters kept) in groups of
// four ("2618 0812 ABC3 4501 DE35 …").
std::string _chave_fmt(std::string_view ch);

// HH:MM:SS of an ISO date-time (characters 12 to 19); empty when shorter.
std::string _hora(std::string_view iso);

// State registration as it stands.
std::string _ie(std::string_view x);

// Non-empty parts joined by ", " (plain text).
std::string _juntar_partes(const std::vector<std::string>& partes);

// Heading cells, each "width:P%" of the total weight (two decimals).
Html _cabecalho_itens(const std::vector<Coluna>& cols);

Html _caixas_duplicatas(const std::vector<Duplicata>& dups);

Html _caixas_pagamento(const std::vector<Pagamento>& pags);

Html _caixas_componentes(const std::vector<ComponenteCte>& comps);

Html _linhas_documentos(const std::vector<DocOriginario>& docs);

// The value of a totals box: two decimals, "0,00" when missing.
Html _total(const Registro& tot, std::string_view k);

}  // namespace danfe
