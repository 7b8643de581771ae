#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "scheduling/comando.hpp"

namespace agendador {

// The NFKD decomposition of `txt` with every non-ASCII character dropped
// (São João -> Sao Joao).
std::string _ascii(std::string_view txt);

// The program a scheduled run starts: "dorvalen" beside the running
// executable when that is an executable file, else the running executable
// itself, else (neither qualifies) the first path all the same. The running
// executable's own path is used, never the first command-line argument.
std::string _exe_programa();

}  // namespace agendador
