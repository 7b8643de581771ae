#include "application/tabela_notas.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "application/constantes.hpp"
#include "base/identificadores.hpp"
#include "base/texto.hpp"
#include "store/formatadores.hpp"

namespace aplicacao {

using nfse_core::Nota;
using nfse_core::texto_de;
namespace texto = dorvalen::texto;

namespace {

bool vazio(const std::optional<std::string>& v) { return !v || v->empty(); }

// "Carta de Correção" of "Evento 110110 — Carta de Correção"; the label
// without its leading word when it names no description; "Evento" for none.
std::string nome_evento(const std::string& rotulo) {
    static const std::string travessao = " \u2014 ";
    if (const std::size_t p = rotulo.find(travessao); p != std::string::npos) return rotulo.substr(p + travessao.size());
    if (rotulo.rfind("Evento ", 0) == 0) return rotulo.substr(7);
    return rotulo.empty() ? std::string("Evento") : rotulo;
}

}  // namespace

std::string nome_por_cnpj(const std::vector<Empresa>& empresas, std::string_view cnpj) {
    const std::string d = configuracao::chave_documento(cnpj);
    if (d.empty()) return std::string(cnpj);
    for (const Empresa& e : empresas)
        if (e.cnpj_num() == d) return e.nome.empty() ? std::string(cnpj) : e.nome;
    return std::string(cnpj);
}

std::string rotulo_modelo(const std::optional<std::string>& modelo) {
    const std::string chave = vazio(modelo) ? "NFSE" : texto::maiusculas_ascii(*modelo);
    for (const auto& [m, r] : MODELO_ROTULO)
        if (m == chave) return std::string(r);
    return *modelo;
}

namespace {

// How often one text is a listed row's path and a listed row's id_doc, and
// how many rows took it as their identifier.
struct Usos {
    int como_arquivo = 0;
    int como_id = 0;
    int escolhas = 0;
};

// ids_linhas into `ids`, whose strings are written over (their storage is
// kept when it is large enough): each path and id_doc is hashed once.
void nomear_linhas(const std::vector<Nota>& notas, std::vector<std::string>& ids) {
    // Views into `notas`, which outlives the map; the counts of a row's path
    // and id_doc are reached through pointers, which a rehash keeps valid.
    std::unordered_map<std::string_view, Usos> usos;
    usos.reserve(2 * notas.size());
    struct Linha {
        Usos* arquivo = nullptr;
        Usos* id = nullptr;
        Usos* escolha = nullptr;
    };
    std::vector<Linha> linhas(notas.size());
    for (std::size_t i = 0; i < notas.size(); ++i) {
        const std::string& arq = texto_de(notas[i].arquivo);
        const std::string& id = texto_de(notas[i].id_doc);
        if (!arq.empty()) ++(linhas[i].arquivo = &usos[arq])->como_arquivo;
        if (!id.empty()) ++(linhas[i].id = &usos[id])->como_id;
    }
    for (Linha& l : linhas) {
        if (l.arquivo && l.arquivo->como_arquivo == 1)
            l.escolha = l.arquivo;
        else if (l.id && l.id->como_id == 1)
            l.escolha = l.id;
        if (l.escolha) ++l.escolha->escolhas;
    }
    // One row's path may be another row's id_doc: neither keeps it. A text
    // that starts with "#" could be another row's fallback name: never kept.
    ids.resize(notas.size());
    for (std::size_t i = 0; i < notas.size(); ++i) {
        const Linha& l = linhas[i];
        const std::string* propria = nullptr;
        if (l.escolha && l.escolha->escolhas == 1)
            propria = &texto_de(l.escolha == l.arquivo ? notas[i].arquivo : notas[i].id_doc);
        if (!propria || propria->front() == '#')
            ids[i] = "#" + std::to_string(i);
        else
            ids[i] = *propria;
    }
}

}  // namespace

std::vector<std::string> ids_linhas(const std::vector<Nota>& notas) {
    std::vector<std::string> ids;
    nomear_linhas(notas, ids);
    return ids;
}

void indexar_linhas(EstadoApp& e) {
    nomear_linhas(e.notas, e.iids);
    // The previous index's entries are taken out and filled again (their
    // keys' storage with them), so a redraw allocates only for rows beyond
    // the previous count.
    using Indice = decltype(e.notas_por_iid);
    std::vector<Indice::node_type> livres;
    livres.reserve(e.notas_por_iid.size());
    while (!e.notas_por_iid.empty()) livres.push_back(e.notas_por_iid.extract(e.notas_por_iid.begin()));
    e.notas_por_iid.reserve(e.iids.size());
    for (std::size_t i = 0; i < e.iids.size(); ++i) {
        if (livres.empty()) {
            e.notas_por_iid.emplace(e.iids[i], i);
            continue;
        }
        Indice::node_type no = std::move(livres.back());
        livres.pop_back();
        no.key() = e.iids[i];
        no.mapped() = i;
        e.notas_por_iid.insert(std::move(no));
    }
}

const Nota* nota_por_iid(const EstadoApp& e, const std::string& iid) {
    const auto it = e.notas_por_iid.find(iid);
    if (it == e.notas_por_iid.end() || it->second >= e.notas.size()) return nullptr;
    return &e.notas[it->second];
}

void celulas_linha_em(const Nota& n, const std::vector<Empresa>& empresas, std::vector<std::string>& destino) {
    std::string data = nfse_core::fmt_data_br(n.data_iso);
    if (data.empty()) data = texto_de(n.data_emissao);
    std::string prestador = texto_de(n.nome_prestador);
    if (prestador.empty()) prestador = dorvalen::mascarar_documento(texto_de(n.cnpj_prestador));
    std::string ciencia;
    if (!vazio(n.manifestado)) ciencia = vazio(n.manifestacao) ? "Ciência" : *n.manifestacao;
    // An event says so where a document shows its model, and which event it
    // is where a document shows its role (both columns are narrow: the
    // event's name, "Carta de Correção", rather than its whole label).
    const bool evento = nfse_core::eh_evento(n);
    std::string papel = texto_de(n.papel);
    if (evento) papel = nome_evento(texto_de(n.tipo));
    // Each text is made once and moved into place.
    destino.reserve(destino.size() + 9);
    destino.push_back(n.empresa_cnpj ? nome_por_cnpj(empresas, *n.empresa_cnpj) : std::string());
    destino.push_back(evento ? "Evento " + rotulo_modelo(n.modelo) : rotulo_modelo(n.modelo));
    destino.push_back(std::move(data));
    destino.push_back(texto_de(n.numero));
    destino.push_back(std::move(prestador));
    destino.push_back(nfse_core::fmt_valor_br(n.valor_num));
    destino.push_back(std::move(papel));
    destino.push_back(std::move(ciencia));
    destino.push_back(texto_de(n.chave));
}

std::vector<std::string> celulas_linha(const Nota& n, const std::vector<Empresa>& empresas) {
    std::vector<std::string> celulas;
    celulas_linha_em(n, empresas, celulas);
    return celulas;
}

std::string texto_status(std::int64_t qtd, double soma, std::int64_t eventos) {
    return std::to_string(qtd) + " nota(s) • Total R$ " + nfse_core::fmt_valor_br(soma) +
           (eventos > 0 ? " • " + std::to_string(eventos) + " evento(s)" : std::string());
}

std::optional<std::string> texto_status_marcadas(std::size_t marcadas) {
    if (marcadas == 0) return std::nullopt;
    return std::to_string(marcadas) + " nota(s) marcada(s) — 👁/🖨 imprime as marcadas";
}

// ---- sorting ----

bool ChaveOrdenacao::operator<(const ChaveOrdenacao& o) const {
    switch (tipo) {
        case Tipo::numero: return numero < o.numero;
        case Tipo::digitos:
            if (texto.size() != o.texto.size()) return texto.size() < o.texto.size();
            return texto < o.texto;
        case Tipo::texto: break;
    }
    return texto < o.texto;
}

namespace {

ChaveOrdenacao por_texto(std::string_view s) { return {0, texto::minusculas(s), ChaveOrdenacao::Tipo::texto}; }
ChaveOrdenacao por_valor(double v) { return {v, {}, ChaveOrdenacao::Tipo::numero}; }

// The digits of `numero` as one whole number, exact for any length: the
// digits without leading zeros, compared length first.
ChaveOrdenacao por_digitos(const std::optional<std::string>& numero) {
    std::string d = texto::so_digitos(texto_de(numero));
    const auto p = d.find_first_not_of('0');
    return {0, p == std::string::npos ? std::string() : d.substr(p), ChaveOrdenacao::Tipo::digitos};
}

}  // namespace

std::function<ChaveOrdenacao(const Nota&)> chave_ordenacao(std::string_view col, const std::vector<Empresa>& empresas) {
    if (col == "valor") return [](const Nota& n) { return por_valor(n.valor_num.value_or(0.0)); };
    if (col == "data") return [](const Nota& n) { return ChaveOrdenacao{0, texto_de(n.data_iso), ChaveOrdenacao::Tipo::texto}; };
    if (col == "numero") return [](const Nota& n) { return por_digitos(n.numero); };
    if (col == "prestador")
        return [](const Nota& n) {
            if (!vazio(n.nome_prestador)) return por_texto(*n.nome_prestador);
            return por_texto(texto_de(n.cnpj_prestador));
        };
    if (col == "empresa")
        return [&empresas](const Nota& n) {
            return por_texto(n.empresa_cnpj ? nome_por_cnpj(empresas, *n.empresa_cnpj) : std::string());
        };
    if (col == "modelo") return [](const Nota& n) { return por_texto(texto_de(n.modelo)); };
    if (col == "ciencia") return [](const Nota& n) { return por_valor(vazio(n.manifestado) ? 0.0 : 1.0); };
    const std::string c(col);
    return [c](const Nota& n) {
        if (c == "papel") return por_texto(texto_de(n.papel));
        if (c == "chave") return por_texto(texto_de(n.chave));
        return por_texto({});
    };
}

std::pair<std::string, bool> proxima_ordenacao(const std::pair<std::string, bool>& atual, const std::string& col) {
    if (col == atual.first) return {col, !atual.second};
    return {col, false};
}

void ordenar_notas(std::vector<Nota>& notas, std::string_view col, bool decrescente, const std::vector<Empresa>& empresas) {
    const auto chave = chave_ordenacao(col, empresas);
    std::vector<std::pair<ChaveOrdenacao, std::size_t>> chaves;
    chaves.reserve(notas.size());
    for (std::size_t i = 0; i < notas.size(); ++i) chaves.emplace_back(chave(notas[i]), i);
    std::stable_sort(chaves.begin(), chaves.end(), [decrescente](const auto& a, const auto& b) {
        return decrescente ? b.first < a.first : a.first < b.first;
    });
    std::vector<Nota> ordenadas;
    ordenadas.reserve(notas.size());
    for (const auto& [k, i] : chaves) ordenadas.push_back(std::move(notas[i]));
    notas = std::move(ordenadas);
}

// ---- the rows an action works on ----

std::vector<std::string> ids_marcados_listados(const EstadoApp& e) {
    std::vector<std::string> ids;
    if (e.marcadas.empty()) return ids;
    for (const std::string& iid : e.iids)
        if (e.marcadas.count(iid) && nota_por_iid(e, iid)) ids.push_back(iid);
    return ids;
}

std::vector<Nota> notas_de_ids(const EstadoApp& e, const std::vector<std::string>& ids) {
    std::vector<Nota> r;
    r.reserve(ids.size());
    for (const std::string& iid : ids)
        if (const Nota* n = nota_por_iid(e, iid)) r.push_back(*n);
    return r;
}

std::vector<Nota> notas_alvo(const EstadoApp& e) {
    std::vector<Nota> marcadas = notas_de_ids(e, ids_marcados_listados(e));
    if (!marcadas.empty()) return marcadas;
    return e.notas;
}

std::vector<std::string> em_ordem_de_exibicao(const EstadoApp& e, const std::vector<std::string>& ids) {
    const std::set<std::string> pedidos(ids.begin(), ids.end());
    std::vector<std::string> r;
    for (const std::string& iid : e.iids)
        if (pedidos.count(iid)) r.push_back(iid);
    return r;
}

EscolhaImpressao escolher_para_imprimir(const EstadoApp& e, const std::vector<std::string>& selecionados) {
    if (auto m = ids_marcados_listados(e); !m.empty()) return {EscolhaImpressao::Tipo::ids, std::move(m)};
    if (auto s = em_ordem_de_exibicao(e, selecionados); !s.empty()) return {EscolhaImpressao::Tipo::ids, std::move(s)};
    if (e.iids.empty()) return {EscolhaImpressao::Tipo::lista_vazia, {}};
    return {EscolhaImpressao::Tipo::perguntar_todas, e.iids};
}

std::string pergunta_imprimir_todas(std::size_t n) {
    return "Nenhuma nota marcada (☑) ou selecionada.\nVisualizar/imprimir TODAS as " + std::to_string(n) +
           " nota(s) do filtro atual?";
}

std::string pergunta_muitas(std::size_t n) {
    return "São " + std::to_string(n) + " documentos — a página pode ficar pesada no navegador.\nContinuar?";
}

}  // namespace aplicacao
