#pragma once
// The A1 kind of SessaoCertificado: libcurl (OpenSSL backend) presenting the
// certificate and key of the company's PKCS#12 file on every https connection;
// and the same transport without a client certificate.
//
// Transport rules:
//  - https only; the server's chain and host name are always verified against
//    the system's roots plus the PEM file of DORVALEN_CA_BUNDLE;
//  - one libcurl handle per session, so connections are kept alive and reused
//    (one TLS handshake per host serves an NSU loop);
//  - the time limit bounds connecting (TCP + TLS) and each wait for data;
//  - redirects are followed only to the same host and port over https (at
//    most 30); any other redirect comes back as the 3xx response itself, so
//    the company's certificate is never shown to another host;
//  - gzip and deflate bodies are decoded; nothing is retried.
#include <chrono>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificates/openssl_ptr.hpp"
#include "certificates/sessao.hpp"

namespace certificado {

// The transport: an HTTPS session over libcurl that presents the given
// client certificate and key on every connection, or none when both are null.
class SessaoHttps : public SessaoCertificado {
public:
    // `chave` and `cert` (both or neither), the further certificates sent with
    // it, and the extra trusted roots. Starts with no session headers.
    SessaoHttps(ChavePtr chave, X509Ptr cert, std::vector<X509Ptr> cadeia, std::vector<X509Ptr> raizes_extras);
    ~SessaoHttps() override;

    Resposta request(const std::string& metodo, const std::string& url, const std::optional<std::string>& data,
                     const Cabecalhos& headers, Limite timeout) override;
    void close() override;

    // The client certificate and its private key (null for none).
    X509* cert() const { return cert_.get(); }
    EVP_PKEY* chave() const { return chave_.get(); }

private:
    struct Estado;
    std::unique_ptr<Estado> e_;
    ChavePtr chave_;
    X509Ptr cert_;
    std::vector<X509Ptr> cadeia_;
    std::vector<X509Ptr> raizes_;
};

// The A1 kind: the transport with the company's certificate and the HTTP
// client's default headers ("User-Agent", "Accept-Encoding" gzip/deflate,
// "Accept", "Connection" keep-alive), Accept and User-Agent set to ours.
class SessaoA1 : public SessaoHttps {
public:
    SessaoA1(ChavePtr chave, X509Ptr cert, std::vector<X509Ptr> cadeia, std::vector<X509Ptr> raizes_extras);
};

// A session that presents no client certificate (the maker's web API): the
// same transport, verification, time limits, redirect rule and error family,
// and no session headers at all, so a call sends exactly its own headers
// (libcurl adds only Host and Content-Length). Throws ErroValor for an
// unreadable DORVALEN_CA_BUNDLE.
std::unique_ptr<SessaoCertificado> sessao_sem_certificado();

// The trusted roots that DORVALEN_CA_BUNDLE adds (empty when unset). Throws
// ErroValor when the file is set but cannot be read or holds no certificate.
std::vector<X509Ptr> raizes_extras();

}  // namespace certificado
