#pragma once
// What the main module fixes once at start-up and every window reads: the
// program's title and version, where its configuration and data live, the
// labels of the document filters and the service beacon's colours and words.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "config/arquivo_config.hpp"
#include "config/versao.hpp"
#include "store/papel.hpp"

namespace aplicacao {

// The window title, the About box's first line and the title of every box
// the main window shows (an em dash between single spaces).
inline constexpr std::string_view APP_NOME = "Dorvalen — Notas Fiscais (NFS-e / NF-e / CT-e)";
inline constexpr std::string_view APP_VERSAO = atualizador::VERSAO;

// The folders and file, named exactly as the headless run names them (both
// read the same home folder at the time of the call).
inline std::filesystem::path PASTA_CONFIG() { return configuracao::PASTA_CONFIG(); }
inline std::filesystem::path ARQ_CONFIG() { return configuracao::ARQ_CONFIG(); }
inline std::filesystem::path PASTA_DADOS_PADRAO() { return configuracao::PASTA_DADOS_PADRAO(); }

// Label of a filter choice and the stored value it stands for (none: no filter).
using RotuloFiltro = std::pair<std::string_view, std::optional<std::string_view>>;

// "Tipo:" filter, in the order the choice lists them.
inline constexpr std::array<RotuloFiltro, 4> PAPEIS_UI{{
    {"Recebidas", nfse_core::texto_papel(nfse_core::Papel::recebida)},
    {"Emitidas", nfse_core::texto_papel(nfse_core::Papel::emitida)},
    {"Outros", nfse_core::texto_papel(nfse_core::Papel::outro)},
    {"Todas", std::nullopt},
}};

// "Modelo:" filter, in the order the choice lists them.
inline constexpr std::array<RotuloFiltro, 4> MODELOS_UI{{
    {"Todos", std::nullopt},
    {"NFS-e", "NFSE"},
    {"NFe", "NFE"},
    {"CT-e", "CTE"},
}};

// The document model as the document table shows it.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> MODELO_ROTULO{{
    {"NFSE", "NFS-e"},
    {"NFE", "NFe"},
    {"CTE", "CT-e"},
}};

// The stored value of a filter label; none for "Todas"/"Todos" and for a
// label the table does not know.
template <std::size_t N>
std::optional<std::string_view> valor_do_rotulo(const std::array<RotuloFiltro, N>& tabela, std::string_view rotulo) {
    for (const auto& [r, v] : tabela)
        if (r == rotulo) return v;
    return std::nullopt;
}

// A service's last observed state: the beacon label's colour and the words
// its tip uses.
struct Farol {
    std::string_view estado;
    std::string_view cor;
    std::string_view texto;
};
inline constexpr std::array<Farol, 4> FAROL{{
    {"ok", "#4ade80", "funcionando"},
    {"atencao", "#fde047", "atenção"},
    {"fora", "#fca5a5", "fora do ar / sem resposta"},
    {"rede", "#fdba74", "bloqueado pela sua rede (firewall)"},
}};
// The colour of a beacon label that has no observation yet.
inline constexpr std::string_view FAROL_SEM_REGISTRO = "#e2e8f0";

}  // namespace aplicacao
