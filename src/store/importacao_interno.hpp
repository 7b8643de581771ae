#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "store/importacao.hpp"
#include "base/xml_leitor.hpp"

namespace nfse_core {

// The record of a full NF-e or CT-e with the import's party fields: for an
// NF-e the recipient ("dest") as `cnpj_tomador`; for a CT-e the parties of
// toma4, toma, dest, rem, exped and receb in `partes` and the first of them
// as `cnpj_tomador`. Nothing for text that is not well-formed XML or whose
// root is not nfeProc, NFe, procNFe, cteProc, CTe or procCTe.
std::optional<MetaDocumento> _meta_import_dfe(std::string_view xml_str);
// The same over a document already parsed.
std::optional<MetaDocumento> _meta_import_dfe(const dorvalen::xml::Documento& doc);

}  // namespace nfse_core
