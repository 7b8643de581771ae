/*
 * Two helpers that share no state: a containment test that resolves both paths and compares them
 * part by part, and a message that turns a byte count into whole gigabytes.
 */
#include "application/backups.hpp"

#include <cmath>
#include <filesystem>

namespace aplicacao {

namespace fs = std::filesystem;

namespace {

fs::path real(const std::string& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    // When links cannot be resolved, dots are still taken out of the text alone, so the comparison
    // has something to work on.
    if (ec) r = fs::absolute(p, ec).lexically_normal();
    return r;
}

}  // namespace

bool dentro_da_pasta(const std::string& destino, const std::string& pasta) {
    if (pasta.empty()) return false;
    const fs::path d = real(destino), p = real(pasta);
    auto i = d.begin();
    for (const fs::path& parte : p) {
        if (parte.empty()) continue;  // the empty last part of "pasta/"
        // Equal paths use up `pasta` without a mismatch and count as inside; a `destino` that ends
        // first is a parent folder and does not.
        if (i == d.end() || *i != parte) return false;
        ++i;
    }
    return true;
}

std::string aviso_limpeza(unsigned long long liberado) {
    constexpr unsigned long long GiB = 1073741824ull;
    // Past this limit the rounded number is at least 1: 1.5 GiB and 2.5 GiB both show as 2.
    if (liberado <= GiB) return {};
    // Nearest whole number, an exact half to its even neighbour.
    const double gb = std::nearbyint(static_cast<double>(liberado) / static_cast<double>(GiB));
    return "O Dorvalen apagou um backup automático com defeito e liberou " +
           std::to_string(static_cast<long long>(gb)) +
           " GB no disco.\n\nSuas notas e o banco de dados não foram alterados.";
}

}  // namespace aplicacao
