#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "email/pacote.hpp"
#include "store/nota.hpp"

namespace envio_contador {

// The month's rows of the company (by data_iso, then numero). A missing
// nfse.db raises "Banco de dados não encontrado: " + its path.
std::vector<nfse_core::Nota> _consultar_notas(const std::filesystem::path& pasta_dados, const std::string& empresa_cnpj,
                                              int ano, int mes);

// The file holding the row's XML: the stored path, else its name in the
// data folder's "xml", else the stored path under the data folder.
std::optional<std::filesystem::path> _resolve_arquivo(const nfse_core::Nota& nota,
                                                      const std::filesystem::path& pasta_dados);

// The summary workbook: one sheet per model with rows, in the fixed order.
void _gerar_excel(const std::map<std::string, std::vector<nfse_core::Nota>>& notas_por_modelo,
                  const std::filesystem::path& caminho);

}  // namespace envio_contador
