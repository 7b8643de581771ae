#pragma once
// RAII owners for the OpenSSL handles the certificate code passes around.
#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace certificado {

struct LiberaOpenSSL {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

using X509Ptr = std::unique_ptr<X509, LiberaOpenSSL>;
using ChavePtr = std::unique_ptr<EVP_PKEY, LiberaOpenSSL>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, LiberaOpenSSL>;
using BioPtr = std::unique_ptr<BIO, LiberaOpenSSL>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, LiberaOpenSSL>;
using X509StorePtr = std::unique_ptr<X509_STORE, LiberaOpenSSL>;

// A new reference to `x` (X509_up_ref) in its own owner.
inline X509Ptr copiar(X509* x) {
    if (x) X509_up_ref(x);
    return X509Ptr(x);
}
inline ChavePtr copiar(EVP_PKEY* k) {
    if (k) EVP_PKEY_up_ref(k);
    return ChavePtr(k);
}

// Loads OpenSSL's "default" and "legacy" providers once per process, so the
// RC2/3DES PKCS#12 files that many real A1 certificates still use decode.
// Safe to call from any thread, any number of times. Returns false when the
// legacy provider is not available (modern files still open).
bool carregar_provedores();

}  // namespace certificado
