#pragma once
// The CT-e disagreement event (610110, "Prestação do Serviço em Desacordo")
// of the freight taker, sent to the authoriser of the CT-e's state (SOAP 1.2
// over the company's mutual-TLS session).
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/chamadas.hpp"
#include "certificates/chave_windows.hpp"
#include "config/registros.hpp"

namespace nfse_core {

inline constexpr const char* NS_CTE = "http://www.portalfiscal.inf.br/cte";
inline constexpr const char* NS_WSDL_CTE_EVENTO = "http://www.portalfiscal.inf.br/cte/wsdl/CTeRecepcaoEventoV4";
inline constexpr const char* ACTION_CTE_EVENTO =
    "http://www.portalfiscal.inf.br/cte/wsdl/CTeRecepcaoEventoV4/cteRecepcaoEvento";

// IBGE state code (first two digits of the key) -> authoriser; any other
// code goes to "SVRS".
const std::map<std::string, std::string>& CUF_AUTORIZADORA_CTE();
// Authoriser -> its addresses: the hosts are settings (ajustes::evento_cte),
// the paths fixed.
std::map<std::string, configuracao::EnderecosServico> WS_CTE_EVENTO();

// The environment a CT-e event of `emp` goes to: the one it stored,
// homologation when the stored text names none.
configuracao::Ambiente ambiente_evento_cte(const configuracao::Empresa& emp);

// (address in `ambiente`, authoriser) for the key's state.
std::pair<std::string, std::string> url_evento_cte(std::string_view chave, configuracao::Ambiente ambiente);

// The signed eventoCTe. The key (letters of the issuer's CNPJ kept) must have
// 44 characters and the reason 15
// characters after cleaning (ErroEventoValor otherwise).
std::string montar_evento_desacordo_cte(std::string_view chave, std::string_view doc, std::string_view tp_amb,
                                        const std::optional<std::string>& xobs, certificado::ChaveAssinatura* key,
                                        X509* cert);

struct ResultadoDesacordo {
    bool ok = false;
    std::string cStat, xMotivo, nProt;
    bool operator==(const ResultadoDesacordo&) const = default;
};

// Sends the event for one CT-e of `emp` (password filled) to
// ambiente_evento_cte(emp): at most two posts, the second with the SOAP
// header. Registered (135, 136), or already held by
// the authoriser (631, duplicate event), marks the row "Desacordo" in the
// store of `pasta` (unless empty). Refusals come back as the result;
// certificate, validation, transport and store errors are raised after the
// session is closed.
ResultadoDesacordo desacordo_cte(const configuracao::Empresa& emp, std::string_view chave,
                                 const std::optional<std::string>& xobs, const dorvalen::FuncaoLog& log,
                                 const std::filesystem::path& pasta);

}  // namespace nfse_core
