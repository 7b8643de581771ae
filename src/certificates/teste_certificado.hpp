#pragma once
// The certificate test of the company dialog: whether a company's certificate
// works, without contacting any service.
#include <nlohmann/json.hpp>

#include "base/erros.hpp"
#include "config/registros.hpp"

namespace certificado {

// Store kind: the certificate is in "MY" and its key signs a test text (the
// token may ask for its PIN). A1: the file opens with the record's `senha`,
// holds a certificate and the private key that matches it. On success the text
// names the holder, the CNPJ/CPF and the end of validity (with a warning when
// expired). Never throws: every failure is {false, text}.
dorvalen::Resultado testar(const configuracao::Empresa& emp);

}  // namespace certificado
