#pragma once
// A tiny test PKI made at test time: RSA keys, a root, server and client
// certificates, written as PEM/DER where the tests want them.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pki_teste {

struct LiberaPkey {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct LiberaX509 {
    void operator()(X509* p) const { X509_free(p); }
};
using Chave = std::unique_ptr<EVP_PKEY, LiberaPkey>;
using Cert = std::unique_ptr<X509, LiberaX509>;

inline Chave gerar_rsa(int bits = 2048) {
    EVP_PKEY* k = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!k) throw std::runtime_error("EVP_RSA_gen");
    return Chave(k);
}

struct Opcoes {
    Opcoes(std::string nome, bool e_ca = false) : cn(std::move(nome)), ca(e_ca) {}
    Opcoes& com_dns(std::string d) { dns = std::move(d); return *this; }
    Opcoes& com_ip(std::string i) { ip = std::move(i); return *this; }
    Opcoes& com_validade(long segundos) { segundos_validade = segundos; return *this; }
    std::string cn;
    bool ca = false;
    long segundos_validade = 365L * 86400;
    long inicio = -3600;  // not-before relative to now
    std::string dns;      // subject-alternative-name DNS entry (server certificates)
    std::string ip;
    std::string org = "Dorvalen Testes";
};

inline void extensao(X509* x, X509* emissor, int nid, const char* valor) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emissor, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
    if (!e) throw std::runtime_error("extensão");
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
}

// Signed by (emissor, chave_emissor), or self-signed when those are null.
inline Cert emitir(const Opcoes& o, EVP_PKEY* chave, X509* emissor = nullptr, EVP_PKEY* chave_emissor = nullptr) {
    static long serie = 1000;
    Cert x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), ++serie);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), o.inicio);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), o.segundos_validade);
    X509_set_pubkey(x.get(), chave);
    X509_NAME* nome = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(nome, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(o.org.c_str()), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(o.cn.c_str()), -1,
                               -1, 0);
    X509* emissor_efetivo = emissor ? emissor : x.get();
    X509_set_issuer_name(x.get(), X509_get_subject_name(emissor_efetivo));
    if (o.ca) {
        extensao(x.get(), emissor_efetivo, NID_basic_constraints, "critical,CA:TRUE");
        extensao(x.get(), emissor_efetivo, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        extensao(x.get(), emissor_efetivo, NID_basic_constraints, "CA:FALSE");
    }
    std::string san;
    if (!o.dns.empty()) san = "DNS:" + o.dns;
    if (!o.ip.empty()) san += (san.empty() ? "IP:" : ",IP:") + o.ip;
    if (!san.empty()) extensao(x.get(), emissor_efetivo, NID_subject_alt_name, san.c_str());
    if (X509_sign(x.get(), chave_emissor ? chave_emissor : chave, EVP_sha256()) <= 0)
        throw std::runtime_error("X509_sign");
    return x;
}

inline std::vector<std::uint8_t> der(X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    std::vector<std::uint8_t> r(p, p + n);
    OPENSSL_free(p);
    return r;
}

inline std::string pem_cert(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* d;
    long n = BIO_get_mem_data(b, &d);
    std::string r(d, static_cast<std::size_t>(n));
    BIO_free(b);
    return r;
}

inline std::string pem_chave(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* d;
    long n = BIO_get_mem_data(b, &d);
    std::string r(d, static_cast<std::size_t>(n));
    BIO_free(b);
    return r;
}

inline void gravar(const std::filesystem::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}

// PKCS#1 v1.5 check of `assinatura` over `dados` with the certificate's key.
inline bool verificar(X509* cert, const std::string& dados, const std::vector<std::uint8_t>& assinatura,
                      const EVP_MD* md) {
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pc = nullptr;
    if (EVP_DigestVerifyInit(c.get(), &pc, md, nullptr, pub) != 1) return false;
    EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING);
    return EVP_DigestVerify(c.get(), assinatura.data(), assinatura.size(),
                            reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}

}  // namespace pki_teste
