#pragma once
// The export and report commands' rules without Tk: the name the report's
// save dialog offers.
#include <string>

namespace aplicacao {

// "relatorio_nfe_20250102_1405.xlsx": the type's display name in lower case
// without hyphens and the local time given.
std::string nome_inicial_relatorio(const std::string& nome_tipo, const std::string& data_hora);

}  // namespace aplicacao
