#pragma once
// Shared by the filing (arquivamento.cpp) and the batch's durability
// (lote.cpp) only, not part of the store's interface.
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace nfse_core {

using Relogio = std::chrono::steady_clock;

// `dentro` lies in `raiz` (both without links), component by component.
bool dentro_de(const std::filesystem::path& dentro, const std::filesystem::path& raiz);

// fsync of a file or folder by its path; 0 or the error.
int sincronizar_caminho(const std::filesystem::path& p, bool pasta);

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
