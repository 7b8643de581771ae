#pragma once
// Test seam of the restore: how much room the target's file system has.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace nfse_core {

// Replaces the free-space reading of the restore (empty: the file system's
// own). `f` gets the nearest existing folder of the target.
void _medir_espaco_livre(std::function<std::uintmax_t(const std::filesystem::path&)> f);

}  // namespace nfse_core
