#pragma once
// The core module's own helpers for an A1 certificate file (PKCS#12 with its
// password): an HTTPS session presenting it, a user-facing check that
// describes it, and its key and certificate. Each call reads the file anew
// and keeps nothing; the password is never logged or kept.
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "certificates/openssl_ptr.hpp"
#include "certificates/sessao.hpp"
#include "base/erros.hpp"

namespace nfse_core {

// An HTTPS session (A1 kind, server verification on) that presents the
// file's certificate on every exchange, with "Accept: application/json" and
// the program's User-Agent as default headers. The file is read and checked
// at once: a missing or unreadable file (certificado::ErroSistema), a wrong
// password or bytes that are no PKCS#12, a file without certificate or key,
// and an expired certificate (certificado::ErroValor) all throw here, before
// any exchange. The caller closes the session.
std::unique_ptr<certificado::SessaoCertificado> criar_sessao(const std::filesystem::path& pfx_path,
                                                             std::string_view senha);

// (true, "Certificado OK.\nTitular: <subject, RFC 4514>\nVálido até: DD/MM/YYYY"
// [+ "\n\n⚠ ATENÇÃO: certificado VENCIDO."]) when the file opens and holds a
// certificate; (false, reason) otherwise. Never throws. The date is the UTC
// not-after; "now" is dorvalen::relogio::agora().
dorvalen::Resultado testar_certificado(const std::filesystem::path& pfx_path, std::string_view senha);

}  // namespace nfse_core
