#pragma once
// Where a document's file lies in the XML tree of a data folder:
// xml/<company CNPJ/CPF>/<model, not for NFS-e>/<role>/<name>.xml.
// Every level is a checked value, so no outside text ever reaches a path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/papel.hpp"

namespace nfse_core {

// "NFSE", "NFE" or "CTE" from the record's model (empty means NFS-e; case is
// ignored). Anything else raises ErroValor.
std::string modelo_valido(std::string_view modelo);

// The role folder of a document: `pasta_xml`, then the company's CNPJ/CPF
// when there is one, then the model in lower case unless it is NFS-e, then
// the role's text in lower case. `empresa` must already be doc_normalizado's
// form (0-9 and A-Z only).
std::filesystem::path pasta_do_documento(const std::filesystem::path& pasta_xml, std::string_view empresa,
                                         std::string_view modelo, Papel papel);

}  // namespace nfse_core

namespace nfse_core {

namespace banco {
class Conexao;
}

// Where a row's file lies in the tree of `pasta_dados` when its stored path
// names another folder (a data folder restored elsewhere, or renamed): the
// part of the stored path after its last "xml" component, under this
// folder's "xml"; else, from the row's company, model and role, its file
// name in the folder the store files it in (a stored role papel_do_texto
// does not know names no folder). Nothing when neither holds a file. Separators of either kind are understood in the stored path.
std::optional<std::filesystem::path> arquivo_na_pasta(const std::filesystem::path& pasta_dados,
                                                      std::string_view arquivo, std::string_view empresa = {},
                                                      std::string_view modelo = {}, std::string_view papel = {});

// Points every row of the database whose file is not under `pasta_dados` at
// its file there (arquivo_na_pasta), in one transaction; rows whose file is
// found nowhere keep their path. Returns how many rows changed.
std::int64_t reapontar_arquivos(banco::Conexao& conn, const std::filesystem::path& pasta_dados);

}  // namespace nfse_core
