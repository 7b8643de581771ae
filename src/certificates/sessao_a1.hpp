#pragma once
// The A1 kind of SessaoCertificado: libcurl (OpenSSL backend) presenting the
// certificate and key of the company's PKCS#12 file on every https connection.
#include <memory>

#include <nlohmann/json.hpp>

#include "certificates/sessao.hpp"

namespace certificado {

// Opens the A1 session of `emp` (reads `pfx` with `senha` at once); only
// sessao() and tests call it. Errors as sessao() lists for the A1 kind.
std::unique_ptr<SessaoCertificado> _sessao_a1(const nlohmann::ordered_json& emp);

}  // namespace certificado
