#pragma once
// Recognition of fiscal XML: what one NFS-e, NF-e or CT-e document is, before
// it is filed. Every parse goes through the hardened reader (no network, no
// disk, bounded entity expansion); text that is not well-formed XML gives
// nothing. Both functions keep no state and may run on any thread.
#include "store/busca_xml.hpp"
#include "store/formatadores.hpp"
#include "base/xml_leitor.hpp"

#include <optional>
#include <string_view>

namespace nfse_core {

// National NFS-e (and any other well-formed document: its root's local name
// becomes `tipo`). `cnpj_titular` is the CNPJ/CPF of the company the document
// was obtained for, in any case and formatting (a CNPJ with letters too); it
// decides `papel` (taker first: recebida, then issuer: emitida, else
// outro). No `modelo`. The key is chave_nfse_normalizada's.
// Text input is read as UTF-8 whatever the XML declaration names.
std::optional<MetaDocumento> parse_nfse(std::string_view xml_str, TextoOpcional cnpj_titular = {});
// The same over a document already parsed (for raw bytes, use
// dorvalen::xml::Documento::ler_bytes, which honours the declared encoding).
MetaDocumento parse_nfse(const dorvalen::xml::Documento& doc, TextoOpcional cnpj_titular = {});

// Complete and summary NF-e and CT-e: roots nfeProc, NFe, procNFe, resNFe,
// cteProc, CTe, procCTe, resCTe (namespace ignored); any other root gives
// nothing. The key keeps the letters of the issuer's CNPJ
// (chave_normalizada), and so does the number read from it; `empresa_doc`
// (doc_normalizado) becomes `cnpj_tomador`; `papel` is always recebida.
std::optional<MetaDocumento> parse_dfe_doc(std::string_view xml_str, TextoOpcional empresa_doc = {});
std::optional<MetaDocumento> parse_dfe_doc(const dorvalen::xml::Documento& doc, TextoOpcional empresa_doc = {});

}  // namespace nfse_core
