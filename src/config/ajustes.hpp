#pragma once
// Program settings: each has a built-in default and an environment override,
// read here and nowhere else. None of them can switch TLS verification off.
#include <cstdint>
#include <string>

#include "config/ambiente.hpp"

namespace ajustes {

// The value of environment variable `nome` when set and not empty, else `padrao`.
std::string ler(const char* nome, const std::string& padrao);

// Bytes one HTTPS answer may take (headers and body after content decoding):
// DORVALEN_LIMITE_RESPOSTA_MIB mebibytes, default 64; a value that is not a
// whole number from 1 to 4096 counts as the default.
std::uint64_t limite_resposta();  // DORVALEN_LIMITE_RESPOSTA_MIB

// Extra trusted root certificates (a PEM file) for every HTTPS peer; empty
// means the system's trust store only.
std::string ca_bundle();  // DORVALEN_CA_BUNDLE

// Hosts of the national portals printed on the sheets (no scheme): the NFS-e
// public consultation (QR code of the DANFSe), and the NF-e and CT-e
// authenticity consultation named on the DANFE and DACTE.
std::string portal_nfse();  // DORVALEN_PORTAL_NFSE
std::string portal_nfe();   // DORVALEN_PORTAL_NFE
std::string portal_cte();   // DORVALEN_PORTAL_CTE

// The scheduler tool the scheduled tasks are kept with (an absolute path;
// never looked up on PATH). Default: dorvalen-schtasks beside the program.
std::string agendador_tarefas();  // DORVALEN_SCHTASKS

// The crontab command the scheduler tool mirrors tasks into (an absolute
// path). Default /usr/bin/crontab; a path that is not an executable file
// (the tests set /dev/null) means no mirror.
std::string crontab();  // DORVALEN_CRONTAB

// The maker's web API: the one https address every action is posted to.
std::string api_url();  // DORVALEN_API, default "https://api.dorvalen.invalid/api/"

// The maker's web domain (its site and web API), named where the user's IT is
// asked to let HTTPS through uninspected.
std::string dominio_fabricante();  // DORVALEN_DOMINIO, default "dorvalen.invalid"

// Each service's addresses, production and homologation (restricted
// production for the national NFS-e services), read at each call.
// Base address (scheme and host, no path, no trailing slash) of the national
// NFS-e data environment.
configuracao::EnderecosServico nfse();  // DORVALEN_NFSE_PRODUCAO, DORVALEN_NFSE_PRODUCAO_RESTRITA
// Full address of the national NF-e distribution service (NF-e and CT-e).
configuracao::EnderecosServico dfe();  // DORVALEN_DFE_PRODUCAO, DORVALEN_DFE_PRODUCAO_RESTRITA

// Base addresses (scheme and host, no trailing slash) of the fiscal event
// services; each service appends its own fixed path.
// The national NF-e event reception.
configuracao::EnderecosServico evento_nfe();  // DORVALEN_EVENTO_NFE_PRODUCAO, DORVALEN_EVENTO_NFE_HOMOLOGACAO
// The CT-e event reception of authoriser `autorizadora` ("SP", "SVRS", "MG",
// "MS", "MT", "PR"): DORVALEN_EVENTO_CTE_<AUTORIZADORA>_PRODUCAO /
// _HOMOLOGACAO. Both empty for an authoriser outside that list.
configuracao::EnderecosServico evento_cte(const std::string& autorizadora);
// The national NFS-e service (SefinNacional): everything before
// "/SefinNacional".
configuracao::EnderecosServico sefin();  // DORVALEN_SEFIN_PRODUCAO, DORVALEN_SEFIN_PRODUCAO_RESTRITA

}  // namespace ajustes
