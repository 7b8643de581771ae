#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "certificates/sessao_a1.hpp"

namespace certificado {

// Opens the A1 session of `emp` (reads `pfx` with `senha` at once); only
// sessao() and tests call it. Errors as sessao() lists for the A1 kind.
std::unique_ptr<SessaoCertificado> _sessao_a1(const configuracao::Empresa& emp);

}  // namespace certificado
