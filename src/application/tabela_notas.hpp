#pragma once
// The document table without Tk: row identifiers, cell texts, the status
// line, sort keys and the rows an action works on. The window's browser
// draws what these give and keeps the results in `EstadoApp`.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/estado.hpp"
#include "store/nota.hpp"

namespace aplicacao {

// The table's columns, in display order.
inline constexpr std::array<std::string_view, 10> COLUNAS_TABELA{
    "sel", "empresa", "modelo", "data", "numero", "prestador", "valor", "papel", "ciencia", "chave"};

inline constexpr std::string_view MARCA_SIM = "☑";
inline constexpr std::string_view MARCA_NAO = "☐";

// The registered company's name for a CNPJ/CPF (first company whose digits
// match; its stored CNPJ text when its name is empty); `cnpj` unchanged when
// none matches.
std::string nome_por_cnpj(const std::vector<Empresa>& empresas, std::string_view cnpj);

// The label of a stored model: NFSE/NFE/CTE in any case (empty counts as
// NFSE) get "NFS-e"/"NFe"/"CT-e"; anything else comes back unchanged.
std::string rotulo_modelo(const std::optional<std::string>& modelo);

// The identifier of each row, in order: its XML path, else its id_doc. A row
// whose path is empty or shared with another listed row takes its id_doc;
// one whose id_doc is empty or shared too takes "#" + its position. Every
// identifier is therefore non-empty and unique, and depends on the set of
// rows, not their order, so marks survive a sort.
std::vector<std::string> ids_linhas(const std::vector<nfse_core::Nota>& notas);

// Names the rows of `estado.notas` (ids_linhas) into `estado.iids` and
// indexes them by identifier, as a redraw does.
void indexar_linhas(EstadoApp& estado);
// The drawn row named `iid`; null for an identifier not drawn.
const nfse_core::Nota* nota_por_iid(const EstadoApp& estado, const std::string& iid);

// The nine cells after the mark column, in column order, for one row.
std::vector<std::string> celulas_linha(const nfse_core::Nota& n, const std::vector<Empresa>& empresas);
// The same nine appended to `destino` (a row that starts with its mark).
void celulas_linha_em(const nfse_core::Nota& n, const std::vector<Empresa>& empresas,
                      std::vector<std::string>& destino);

// "2 nota(s) • Total R$ 1.234,50".
std::string texto_status(std::int64_t qtd, double soma, std::int64_t eventos = 0);
// "4 nota(s) marcada(s) — 👁/🖨 imprime as marcadas"; none for no mark.
std::optional<std::string> texto_status_marcadas(std::size_t marcadas);

// ---- sorting ----
// A row's key for one column: a number, a text compared by code point, or
// the digits of a whole number of any length (no leading zeros) compared by
// value.
struct ChaveOrdenacao {
    enum class Tipo { numero, texto, digitos };
    double numero = 0;
    std::string texto;
    Tipo tipo = Tipo::texto;
    bool operator<(const ChaveOrdenacao& o) const;
};
std::function<ChaveOrdenacao(const nfse_core::Nota&)> chave_ordenacao(std::string_view col,
                                                                       const std::vector<Empresa>& empresas);
// The new sort state after a click on `col`: the other direction for the
// current column, ascending for any other.
std::pair<std::string, bool> proxima_ordenacao(const std::pair<std::string, bool>& atual, const std::string& col);
// Sorts in place, stable in both directions; each key computed once.
void ordenar_notas(std::vector<nfse_core::Nota>& notas, std::string_view col, bool decrescente,
                   const std::vector<Empresa>& empresas);

// ---- the rows an action works on ----
// The marked rows that are listed, in display order, else every listed row
// (the window's own list). `estado.iids` names the rows of `estado.notas`.
std::vector<nfse_core::Nota> notas_alvo(const EstadoApp& estado);
// The listed rows whose identifiers are marked, in display order.
std::vector<std::string> ids_marcados_listados(const EstadoApp& estado);
// The rows of `ids` (in the order given) that are listed; others skipped.
std::vector<nfse_core::Nota> notas_de_ids(const EstadoApp& estado, const std::vector<std::string>& ids);
// `ids` kept in display order (the order of `estado.iids`), for a selection
// the user made in any order.
std::vector<std::string> em_ordem_de_exibicao(const EstadoApp& estado, const std::vector<std::string>& ids);

// What the view and print actions take: the marked listed rows, else the
// selected ones (both in display order), else, when rows are listed, all of
// them once the user agrees.
struct EscolhaImpressao {
    enum class Tipo { ids, lista_vazia, perguntar_todas } tipo = Tipo::ids;
    std::vector<std::string> ids;  // tipo ids: the rows to use
};
EscolhaImpressao escolher_para_imprimir(const EstadoApp& estado, const std::vector<std::string>& selecionados);
// The texts of that choice.
inline constexpr std::string_view MSG_LISTA_VAZIA = "Não há notas na lista (ajuste os filtros).";
std::string pergunta_imprimir_todas(std::size_t n);
// More rows than this ask first.
inline constexpr std::size_t LIMITE_SEM_PERGUNTA = 300;
std::string pergunta_muitas(std::size_t n);

}  // namespace aplicacao
