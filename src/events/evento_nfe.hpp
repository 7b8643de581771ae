#pragma once
// NF-e recipient events (the four manifestations) sent to the national NF-e
// event service (SOAP 1.2 over the company's mutual-TLS session), and the
// batch that sends one event for documents of several companies.
//
//   int ok = nfse_core::manifestar_varias(itens, cfg.empresas, pasta, log, deve_parar, 10, "210200");
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chamadas.hpp"
#include "certificates/cabecalhos.hpp"
#include "certificates/chave_windows.hpp"
#include "certificates/sessao.hpp"
#include "config/registros.hpp"

namespace nfse_core {

inline constexpr const char* NS_WSDL_EVENTO = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4";
inline constexpr const char* SOAPACTION_EVENTO =
    "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4/nfeRecepcaoEvento";
inline constexpr const char* NS_SOAP12 = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* CAMINHO_EVENTO_NFE = "/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx";

// Service address by environment: the settings ajustes::evento_nfe() plus the
// fixed path.
configuracao::EnderecosServico BASES_EVENTO();

// Content-Type (with the action), SOAPAction, Accept, User-Agent, in order.
const certificado::Cabecalhos& HEADERS_EVENTO();

// envEvento holding the signed event (idLote 1).
std::string montar_envevento_assinado(std::string_view chave, std::string_view doc, std::string_view tp_amb,
                                      certificado::ChaveAssinatura* key, X509* cert,
                                      std::string_view tp_evento = "210210",
                                      const std::optional<std::string>& xjust = std::nullopt);

struct ResultadoEvento {
    bool ok = false;
    std::string cStat;
    std::string xMotivo;
    bool operator==(const ResultadoEvento&) const = default;
};

class ErroRespostaEvento : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// Builds, signs and posts one event (60 s, no retry) with the tpAmb of
// `ambiente`. HTTP 400 and above:
// (false, status, first 200 characters). Otherwise ok for cStat 135, 136
// or 573 (the service already holds the event). Build, signing, transport
// and malformed-answer failures are raised.
ResultadoEvento manifestar_ciencia_uma(const std::string& base_url, certificado::SessaoCertificado& sess,
                                       std::string_view doc, std::string_view chave, configuracao::Ambiente ambiente,
                                       certificado::ChaveAssinatura* key, X509* cert,
                                       std::string_view tp_evento = "210210",
                                       const std::optional<std::string>& xjust = std::nullopt);

// One NF-e row of a batch (empty fields count as absent).
struct ItemManifestacao {
    std::string empresa_cnpj;
    std::string chave;
    std::string numero;
    std::string data_iso;
};

// The batch: rows grouped by company (in the order of their first row), one
// session and one key per company, one event per row, every accepted one
// marked on the store of `pasta`. Returns the events accepted and recorded.
int manifestar_varias(const std::vector<ItemManifestacao>& itens, const std::vector<configuracao::Empresa>& empresas,
                      const std::filesystem::path& pasta, const dorvalen::FuncaoLog& log = {},
                      const dorvalen::FuncaoParar& deve_parar = {}, int dias_limite = 10,
                      const std::string& tp_evento = "210210", const std::optional<std::string>& xjust = std::nullopt);

}  // namespace nfse_core
