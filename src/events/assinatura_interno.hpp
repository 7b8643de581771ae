#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "events/assinatura.hpp"

namespace nfse_core {

// Base64, standard alphabet, "=" padding, no line breaks.
std::string _b64(std::string_view dados);

// The Signature element of `inf_xml` (text beginning "<infEvento " and
// declaring no namespace), referring to it by `Id`. `ns` is the namespace
// the element has in the message; empty means the NF-e namespace.
std::string _assinar_infevento(std::string_view inf_xml, std::string_view Id, certificado::ChaveAssinatura* key,
                               X509* cert, std::string_view ns = {});

// `xml_raiz` with the signature of its first element whose Id attribute is
// `id_ref` appended as the root's last child, serialised by libxml2 without
// an XML declaration (non-ASCII kept as characters).
std::string _assinar_sha256_exc(std::string_view xml_raiz, std::string_view id_ref,
                                certificado::ChaveAssinatura* key, X509* cert);

}  // namespace nfse_core
