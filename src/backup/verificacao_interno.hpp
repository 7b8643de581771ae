#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <optional>

#include <nlohmann/json.hpp>

namespace atualizador {

// verificar() over a reply already received.
std::optional<nlohmann::ordered_json> _verificar_resposta(const nlohmann::ordered_json& resposta);

}  // namespace atualizador
