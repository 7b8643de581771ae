#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "download/saude_download.hpp"

namespace nfse_core {

// True when a failed exchange lies in the company's own certificate rather
// than in the network or the service (by its cause): the server refused the
// client certificate during the TLS handshake, or (store certificates) the
// key could not be used: PIN cancelled, token removed, 12044, 12175.
bool _falha_do_certificado(const certificado::ErroRequisicao& e);

FalhaExplicada _explicar_falha(const certificado::ErroRequisicao& e, const std::string& url);

}  // namespace nfse_core
