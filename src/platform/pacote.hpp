#pragma once
// Package identity of the process. On Windows a Store (MSIX) installation has
// one; here a process never has, unless a test says otherwise.
#include <cstdint>
#include <optional>

namespace plataforma {

// The answer of the current-package-full-name query asked with a zero-length
// buffer: 122 (buffer too small) when the process has a package identity,
// 15700 (no package) otherwise.
std::uint32_t consultar_nome_pacote(std::uint32_t* tamanho);

// Test seam: the code the query answers from now on (nothing: the real answer),
// and how many times the query was made.
void definir_resposta_pacote_para_teste(std::optional<std::uint32_t> codigo);
int consultas_pacote();

}  // namespace plataforma
