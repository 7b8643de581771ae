#pragma once
// The process's application identity, which the Windows taskbar groups the
// program's windows by. Here the window's X class carries it; this records
// that the process set it, before anything else, on every path.
#include <optional>
#include <string>
#include <string_view>

namespace plataforma {

// Sets the identity (once at process start); never fails.
void definir_identidade_aplicacao(std::string_view identidade);
// The identity set, or none; and how many times it was set.
std::optional<std::string> identidade_aplicacao();
int definicoes_identidade();

}  // namespace plataforma
