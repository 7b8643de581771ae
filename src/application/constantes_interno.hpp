#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <optional>
#include <string_view>

#include "application/constantes.hpp"

namespace aplicacao {

// FAROL_COR / FAROL_TXT: the entry for a state, or none.
inline std::optional<std::string_view> FAROL_COR(std::string_view estado) {
    for (const auto& f : FAROL)
        if (f.estado == estado) return f.cor;
    return std::nullopt;
}
inline std::optional<std::string_view> FAROL_TXT(std::string_view estado) {
    for (const auto& f : FAROL)
        if (f.estado == estado) return f.texto;
    return std::nullopt;
}

}  // namespace aplicacao
