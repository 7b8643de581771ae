#pragma once
// One company's month for the accountant: a ZIP of the month's XML files,
// one folder per document model, and optionally its XLSX summary. The rows
// come from nfse.db through a read-only connection of its own.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/chamadas.hpp"
#include "email/mensal.hpp"
#include "store/nota.hpp"

namespace envio_contador {

struct Modelo {
    const char* codigo;
    const char* pasta;  // folder inside the ZIP
    const char* folha;  // worksheet of the summary
};
inline constexpr Modelo _MODELOS[] = {
    {"NFSE", "NFS-e", "NFS-e"},
    {"NFE", "NF-e", "NF-e"},
    {"CTE", "CT-e", "CT-e"},
};

// The key under which the package counts the month's fiscal events
// (cancellations, correction letters…), apart from the documents.
inline constexpr const char* EVENTOS = "EVENTO";

// No ZIP: nothing to send. With `faltando` not empty the month has rows
// whose XML is on no disk the package looked at: it is not empty, and must
// not be reported as sent.
struct PacoteMensal {
    std::optional<std::filesystem::path> zip;
    std::optional<std::filesystem::path> excel;
    Quantidades qtd{{"NFSE", 0}, {"NFE", 0}, {"CTE", 0}};
    std::vector<std::string> faltando;  // stored paths of the rows whose XML was not found
};

PacoteMensal montar_pacote(const std::filesystem::path& pasta_dados, const std::string& empresa_cnpj, int ano, int mes,
                           const std::filesystem::path& destino_dir, bool incluir_excel = true,
                           const std::string& nome_empresa = "", const dorvalen::FuncaoLog& log = {});

}  // namespace envio_contador
