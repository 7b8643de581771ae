#pragma once
// Namespace-blind readers of fiscal XML (NF-e, CT-e, national NFS-e). They
// compare local names only, so a document reads the same whatever namespace
// it declares, or none; they never fail on a missing element: absence gives a
// null element or the empty text. Every renderer and the spreadsheet report
// read documents through these, so they must not grow private variants.
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/erros.hpp"
#include "base/xml_leitor.hpp"

namespace danfse {

using dorvalen::xml::Documento;
using dorvalen::xml::Elemento;

// The XML text given to a print record is not well-formed: what() is the
// reader's own message.
class ErroXml : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// A well-formed document that is not what the record expects (no infNFSe,
// infNFe, infCte …).
class ErroDocumento : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// Parses stored XML (raw bytes, decoded by its own declaration); throws
// ErroXml with the reader's message.
Documento ler_xml(std::string_view xml);

// Follows a path of local names one direct child at a time (first match in
// document order); null as soon as a step finds nothing. An empty path gives
// `el` itself.
Elemento _filho(Elemento el, std::initializer_list<std::string_view> caminho);
Elemento _filho(Elemento el, std::string_view nome);

// First element named `nome` in `el` and its descendants (pre-order, `el`
// itself first); null when none.
Elemento _desc(Elemento el, std::string_view nome);

// Trimmed leading text of an element; empty for null or no text.
std::string texto_aparado(Elemento el);

// Every name but the last is a direct-child step; the last is searched at any
// depth below the element reached. Empty text for null, an empty path or no
// match.
std::string _t(Elemento el, std::initializer_list<std::string_view> caminho);
std::string _t(Elemento el, std::string_view nome);

// Trimmed text of the first direct child named `nome`.
std::string _tf(Elemento el, std::string_view nome);

// CNPJ, else CPF, else NIF text of a party element (not masked).
std::string _doc_de(Elemento el);

// Address of a party: line ("street, number, complement, district[, city,
// country]"), municipality code, postal code, state — raw texts.
struct Endereco {
    std::string linha, cmun, cep, uf;
    bool operator==(const Endereco&) const = default;
};

}  // namespace danfse
