#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace envio_contador {

double _tamanho_mb(std::uintmax_t b);

// Next fit in the given order; never an empty list (no attachment: one
// empty part).
std::vector<std::vector<std::string>> _dividir_em_partes(
    const std::vector<std::pair<std::string, std::uintmax_t>>& anexos, std::uintmax_t limite_bytes);

}  // namespace envio_contador
