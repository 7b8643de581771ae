#pragma once
// Package identity of the process. On Windows a Store (MSIX) installation has
// one; here a process never has, unless a test says otherwise.
#include <cstdint>

namespace plataforma {

// The answer of the current-package-full-name query asked with a zero-length
// buffer: 122 (buffer too small) when the process has a package identity,
// 15700 (no package) otherwise.
std::uint32_t consultar_nome_pacote(std::uint32_t* tamanho);

}  // namespace plataforma
