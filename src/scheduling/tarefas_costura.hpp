#pragma once
// Test seams: what the tests replace in-process. Production code never calls them.
#include "scheduling/tarefas.hpp"

namespace agendador {

// Test seam: the runner `_schtasks` uses (an empty one restores the tool).
using Executor = std::function<std::pair<int, std::string>(const std::vector<std::string>&)>;
void _definir_executor_para_teste(Executor executor);

}  // namespace agendador
