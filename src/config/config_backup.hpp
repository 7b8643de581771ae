#pragma once
// The configuration as a backup carries it: the copy that goes into the
// archive, and the copy read back from one, pointed at where it was restored.
#include "config/registros.hpp"

#include <map>
#include <string>

namespace configuracao {

// `cfg` (the stored form of a configuration) with every company's password
// blanked: each company object gets "senha": "" (added at its end when it had
// none); everything else stays as it was, order included.
Json sem_senhas_das_empresas(Json cfg);

// A configuration read back from a backup, pointed at its new home:
// "pasta_dados" becomes `pasta_dados`, and each company whose CNPJ/CPF key
// (`chave_documento`: the normalised CNPJ with its letters, or the CPF)
// `pfx_por_documento` maps gets that certificate file as "pfx".
// The company's CNPJ/CPF is read as stored (a text as it is, another value as
// its JSON text).
// False when "empresas" is present, not null and not a list of objects (`cfg`
// is then partly changed and not to be used).
bool apontar_config_restaurada(Json& cfg, const std::string& pasta_dados,
                               const std::map<std::string, std::string>& pfx_por_documento);

}  // namespace configuracao
