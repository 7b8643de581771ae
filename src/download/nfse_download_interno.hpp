#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "download/nfse_download.hpp"

namespace nfse_core {

// Closes a session, swallowing any error.
void _fechar_sessao(certificado::SessaoCertificado* sess) noexcept;

// Opens the company's session for a batch. Nothing when it failed: a
// failure of this company logs `prefixo_falha` + the error's text; a missing
// HTTPS/PKCS#12 support logs LINHA_DEPENDENCIAS and sets `parar` (no further
// company can work). A store certificate that this build cannot serve is
// that company's failure only.
std::unique_ptr<certificado::SessaoCertificado> _abrir_sessao_lote(const configuracao::Empresa& emp,
                                                                   const std::string& prefixo_falha,
                                                                   const FuncaoLog& log, bool& parar);

}  // namespace nfse_core
