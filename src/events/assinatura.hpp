#pragma once
// XML-DSig enveloped signatures of the fiscal events, built as text over the
// canonical forms libxml2 makes:
//  - NF-e and CT-e events: Canonical XML 1.0, SHA-1, RSA-SHA1; the caller
//    places the returned Signature right after the event element.
//  - NFS-e event requests: exclusive canonicalisation, SHA-256, RSA-SHA256;
//    the Signature is appended to the document's root.
// The key is the company's signing key of either certificate kind
// (certificado::chave_cert); a store key may ask for the token's PIN.
#include <string>
#include <string_view>

#include "base/erros.hpp"
#include "certificates/chave_windows.hpp"

namespace nfse_core {

inline constexpr const char* NS_SIG = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* ALG_C14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr const char* ALG_EXC_C14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline constexpr const char* ALG_ENVELOPED = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr const char* ALG_RSA_SHA1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr const char* ALG_SHA1 = "http://www.w3.org/2000/09/xmldsig#sha1";
inline constexpr const char* ALG_RSA_SHA256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr const char* ALG_SHA256 = "http://www.w3.org/2001/04/xmlenc#sha256";

// The text to sign does not parse, names no element with the Id, or the
// certificate gives no key to sign with.
class ErroAssinatura : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

}  // namespace nfse_core
