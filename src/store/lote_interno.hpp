#pragma once
// Shared by the filing (arquivamento.cpp) and the batch's durability
// (lote.cpp) only, not part of the store's interface.
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/gravacao_atomica.hpp"

namespace nfse_core {

using Relogio = std::chrono::steady_clock;

// `dentro` lies in `raiz` (both without links), component by component.
bool dentro_de(const std::filesystem::path& dentro, const std::filesystem::path& raiz);

using dorvalen::sincronizar_caminho;

// Removes the files of `lista` that no row refers to (best effort).
template <class Referenciado>
void remover_soltos(std::vector<std::string>& lista, Referenciado&& referenciado) noexcept {
    for (const auto& a : lista) {
        try {
            if (!referenciado(a)) {
                std::error_code ec;
                std::filesystem::remove(a, ec);
            }
        } catch (...) {
        }
    }
    lista.clear();
}

}  // namespace nfse_core
