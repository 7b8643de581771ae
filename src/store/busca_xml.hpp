#pragma once
// Namespace-blind lookups over fiscal XML and the record that recognition
// makes of one document. An element is found by its local name as the first
// match in document order (descendant-or-self, pre-order) below the starting
// element; namespaces and prefixes never matter. The lookups keep no state,
// never change the tree and allocate only for the text they return.
#include "store/formatadores.hpp"
#include "store/papel.hpp"
#include "base/xml_leitor.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nfse_core {

using dorvalen::xml::Elemento;

// What recognition extracts from one XML document before it is filed. What
// is not found is the empty text, never absent; only `modelo` may be absent.
struct MetaDocumento {
    // "NFE" or "CTE"; absent means an NFS-e (filed as "NFSE").
    std::optional<std::string> modelo;
    std::string tipo;            // "NFSe", "NFe", "NFe (resumo)", "CTe", "CTe (resumo)", a root name, "DESCONHECIDO"
    std::string chave;           // access key
    std::string numero;          // document number
    std::string data_emissao;    // date as found in the XML (stripped)
    std::string valor;           // total value as found in the XML
    std::string cnpj_prestador;  // issuer's CNPJ/CPF (doc_normalizado)
    std::string nome_prestador;  // issuer's name
    std::string cnpj_tomador;    // taker's / recipient's CNPJ/CPF (doc_normalizado)
    Papel papel = Papel::outro;
    // `_partes`: CNPJ/CPF (doc_normalizado) of the parties of a full CT-e
    // (import only, never stored).
    std::vector<std::string> partes;

    // The record filed for a download document that could not be read.
    static MetaDocumento desconhecido();

    bool operator==(const MetaDocumento&) const = default;
};

// The fields in the record's key order (after `modelo`) with their text (the
// role as stored), for code that walks the record as a map (logs, exports,
// tests).
struct CampoMeta {
    std::string_view nome;
    std::string_view (*texto)(const MetaDocumento&);
};
inline constexpr std::array<CampoMeta, 9> CAMPOS_META{{
    {"tipo", [](const MetaDocumento& m) -> std::string_view { return m.tipo; }},
    {"chave", [](const MetaDocumento& m) -> std::string_view { return m.chave; }},
    {"numero", [](const MetaDocumento& m) -> std::string_view { return m.numero; }},
    {"data_emissao", [](const MetaDocumento& m) -> std::string_view { return m.data_emissao; }},
    {"valor", [](const MetaDocumento& m) -> std::string_view { return m.valor; }},
    {"cnpj_prestador", [](const MetaDocumento& m) -> std::string_view { return m.cnpj_prestador; }},
    {"nome_prestador", [](const MetaDocumento& m) -> std::string_view { return m.nome_prestador; }},
    {"cnpj_tomador", [](const MetaDocumento& m) -> std::string_view { return m.cnpj_tomador; }},
    {"papel", [](const MetaDocumento& m) { return texto_papel(m.papel); }},
}};

// `_acha_texto` for each name in turn: the text of the first name that has
// one (each name is a fresh walk from `elem`).
std::optional<std::string> _acha_primeiro_texto(const Elemento& elem, std::initializer_list<std::string_view> nomes);

// Stripped leading text of the first element named `nome_tag` (from `elem`
// itself on) whose leading text is not blank (Unicode white space).
std::optional<std::string> _acha_texto(const Elemento& elem, std::string_view nome_tag);

// The CNPJ, else the CPF (doc_normalizado: a CNPJ with letters keeps them),
// inside the first block named `nome_bloco` that holds either (at any
// depth). A found text that is no CNPJ/CPF and has no digits gives the empty
// text; no such block gives nothing.
std::optional<std::string> _acha_doc_em(const Elemento& elem, std::string_view nome_bloco);

}  // namespace nfse_core
