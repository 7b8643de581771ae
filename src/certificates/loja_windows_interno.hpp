#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "certificates/loja_windows.hpp"

namespace certificado {

// Walks the certificates of the current user's system store `nome` in the
// store's order, handing each context to `visitar`, which returns false to
// stop. A store that does not open yields nothing. The context is valid only
// during the call; on every way out (end, stop, exception) the walk frees the
// context it handed out last and closes the store.
void _enum_store(const std::string& nome, const std::function<bool(win::PCC)>& visitar);

// Finds the certificate whose SHA-1 thumbprint has the hexadecimal digits of
// `thumb` (case, blanks, colons and invisible marks ignored) in "MY" and
// returns a duplicate of its context (the caller frees it with
// CertFreeCertificateContext) and its DER bytes. Throws ErroWindows
// "Certificado não encontrado no Windows. ..." when none matches.
std::pair<win::PCC, std::string> _abrir_contexto(const std::optional<std::string>& thumb);

// The certificate's DER bytes, copied out of the context.
std::string _der(win::PCC pctx);

// Whether the store knows where the certificate's private key is (only the
// key-provider property is looked at; no token is contacted).
bool _tem_chave(win::PCC pctx);

}  // namespace certificado
