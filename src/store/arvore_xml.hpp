#pragma once
// Where a document's file lies in the XML tree of a data folder:
// xml/<company digits>/<model, not for NFS-e>/<role>/<name>.xml.
// Every level is a checked value, so no outside text ever reaches a path.
#include <filesystem>
#include <string>
#include <string_view>

namespace nfse_core {

// "NFSE", "NFE" or "CTE" from the record's model (empty means NFS-e; case is
// ignored). Anything else raises ErroValor.
std::string modelo_valido(std::string_view modelo);
// "RECEBIDA", "EMITIDA" or "OUTRO" from the record's role (empty means
// "OUTRO"; case is ignored). Anything else raises ErroValor.
std::string papel_valido(std::string_view papel);

// The role folder of a document: `pasta_xml`, then the company's digits when
// there are any, then the model in lower case unless it is NFS-e, then the
// role in lower case. `empresa_digitos` must already be digits only.
std::filesystem::path pasta_do_documento(const std::filesystem::path& pasta_xml, std::string_view empresa_digitos,
                                         std::string_view modelo, std::string_view papel);

}  // namespace nfse_core
