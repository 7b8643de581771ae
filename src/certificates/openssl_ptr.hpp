#pragma once
// The OpenSSL owners the certificate code passes around: base's, under the
// names this module has always used.
#include "base/openssl.hpp"

namespace certificado {

using dorvalen::BioPtr;
using dorvalen::ChavePtr;
using dorvalen::copiar;
using dorvalen::LiberaOpenSSL;
using dorvalen::Pkcs12Ptr;
using dorvalen::SslCtxPtr;
using dorvalen::X509Ptr;
using dorvalen::X509StorePtr;

// Loads OpenSSL's "default" and "legacy" providers once per process, so the
// RC2/3DES PKCS#12 files that many real A1 certificates still use decode.
// Safe to call from any thread, any number of times. Returns false when the
// legacy provider is not available (modern files still open).
bool carregar_provedores();

}  // namespace certificado
