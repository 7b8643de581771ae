#pragma once
// The company table without Tk: the texts of a company's row. The window's
// company registry draws them.
#include <array>
#include <string>

#include "config/registros.hpp"

namespace aplicacao {

// The "Baixa" column: the kinds to download ("NFS-e", "NFe", "CT-e"), and
// the state in parentheses when NF-e or CT-e is on; "—" for none.
std::string texto_baixa(const configuracao::Empresa& e);
// The six values of a company's row: nome, cnpj, ambiente, baixa, agenda, cert.
std::array<std::string, 6> valores_linha(const configuracao::Empresa& e);

}  // namespace aplicacao
