#pragma once
// The national NF-e distribution service (operation nfeDistDFeInteresse, SOAP
// 1.2): the request text and the reader of its reply (its addresses are
// ajustes::dfe()). Pure functions over constant tables; safe on any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certificates/cabecalhos.hpp"
#include "base/erros.hpp"

namespace nfse_core {

inline constexpr const char* NS_NFE = "http://www.portalfiscal.inf.br/nfe";
inline constexpr const char* NS_WSDL_DIST = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe";
inline constexpr const char* SOAPACTION_DIST =
    "http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse";

// Content-Type (with the action), SOAPAction, Accept, User-Agent, in this order.
const certificado::Cabecalhos& HEADERS_DIST();

// State abbreviation -> IBGE code (two digits), the 27 states in the order
// of the code table.
const std::vector<std::pair<std::string, std::string>>& UF_CODIGO();
// The code of `uf` (exact, upper case); nothing for anything else.
std::optional<std::string> codigo_uf(std::string_view uf);

// One document of a reply.
struct DocumentoZip {
    std::int64_t nsu = 0;  // NSU attribute; 0 when absent or not an integer
    std::string schema;    // schema attribute as sent; "" when absent
    std::string conteudo;  // text, stripped: Base64 of gzip-compressed XML
    bool operator==(const DocumentoZip&) const = default;
};

// One reply of the service.
struct RetornoDistribuicao {
    std::string cStat;   // "" when absent
    std::string xMotivo; // "" when absent
    std::int64_t ultNSU = 0;  // 0 when absent or not an integer
    std::int64_t maxNSU = 0;
    std::vector<DocumentoZip> docs;
    // Whether ultNSU was present and read as an integer.
    bool ult_nsu_lido = false;
};

// A reply that is not a distribution answer: malformed XML (the reader's
// message) or no retDistDFeInt element ("resposta sem retDistDFeInt").
class ErroRespostaDist : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

}  // namespace nfse_core
