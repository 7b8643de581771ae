#pragma once
// The owners of the OpenSSL handles the program keeps (one deleter for every
// kind, so a handle is freed the one way its kind is freed), and the reader
// of a PEM file of certificates (the extra trusted roots every TLS client of
// the program adds beside the system's).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace dorvalen {

struct LiberaOpenSSL {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

using X509Ptr = std::unique_ptr<X509, LiberaOpenSSL>;
using ChavePtr = std::unique_ptr<EVP_PKEY, LiberaOpenSSL>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, LiberaOpenSSL>;
using BioPtr = std::unique_ptr<BIO, LiberaOpenSSL>;
using SslPtr = std::unique_ptr<SSL, LiberaOpenSSL>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, LiberaOpenSSL>;
using X509StorePtr = std::unique_ptr<X509_STORE, LiberaOpenSSL>;
using PilhaX509Ptr = std::unique_ptr<STACK_OF(X509), LiberaOpenSSL>;
using NomesGeraisPtr = std::unique_ptr<GENERAL_NAMES, LiberaOpenSSL>;
using CtxDigestPtr = std::unique_ptr<EVP_MD_CTX, LiberaOpenSSL>;
using CtxCifraPtr = std::unique_ptr<EVP_CIPHER_CTX, LiberaOpenSSL>;
using CtxChavePtr = std::unique_ptr<EVP_PKEY_CTX, LiberaOpenSSL>;

// A new reference to `x` (X509_up_ref) in its own owner.
inline X509Ptr copiar(X509* x) {
    if (x) X509_up_ref(x);
    return X509Ptr(x);
}
inline ChavePtr copiar(EVP_PKEY* k) {
    if (k) EVP_PKEY_up_ref(k);
    return ChavePtr(k);
}

// The certificates of the PEM file `caminho`, in file order (what follows the
// last readable one is ignored): read anew at every call, so a changed file
// counts at once. An empty path: none. Nothing when the file cannot be
// opened.
std::optional<std::vector<X509Ptr>> ler_certificados_pem(const std::string& caminho);

}  // namespace dorvalen
