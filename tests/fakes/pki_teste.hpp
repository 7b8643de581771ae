#pragma once
// The test PKI: certificate authorities, server certificates and A1 (PKCS#12)
// files made at test time with OpenSSL into a temporary folder. Nothing here
// is committed; every process makes its own.
//
//   const auto& pki = dorvalen::fakes::PkiTeste::padrao();
//   certificado::ler_a1(pki.pfx_empresa, pki.senha);
//   setenv("DORVALEN_CA_BUNDLE", pki.ca_pem.c_str(), 1);   // trust the test root
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/asn1.h>

#include "certificates/openssl_ptr.hpp"

namespace dorvalen::fakes {

// One other-name entry of the subject-alternative-name extension. `valor`
// is the content of the value; `tipo_asn1` its ASN.1 string type
// (V_ASN1_OCTET_STRING, V_ASN1_PRINTABLESTRING, V_ASN1_UTF8STRING, ...).
struct OutroNome {
    std::string oid{};
    std::string valor{};
    int tipo_asn1 = V_ASN1_OCTET_STRING;
};

// OIDs of the ICP-Brasil standard.
inline constexpr const char* OID_CNPJ = "2.16.76.1.3.3";
inline constexpr const char* OID_PESSOA_FISICA = "2.16.76.1.3.1";

struct PedidoCertificado {
    // Subject attributes in order (short names: C, O, OU, ST, L, CN, ...; UTF-8 values).
    std::vector<std::pair<std::string, std::string>> sujeito{};
    std::vector<OutroNome> outros_nomes{};
    std::vector<std::string> dns{};  // subject-alternative-name DNS entries
    std::vector<std::string> ips{};  // subject-alternative-name IP entries
    // Validity; defaults: from one day ago to one year ahead (real clock).
    std::chrono::system_clock::time_point inicio = std::chrono::system_clock::now() - std::chrono::hours(24);
    std::chrono::system_clock::time_point fim = std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
    bool autoridade = false;  // a CA certificate
    bool servidor = false;    // extended key usage serverAuth (else clientAuth)
};

struct Identidade {
    certificado::ChavePtr chave;
    certificado::X509Ptr cert;
};

// A certificate authority that issues certificates.
class Autoridade {
public:
    // A self-signed root with common name `cn`.
    static Autoridade raiz(const std::string& cn);
    // Issues `pedido`; with `chave` null a new key is made (RSA 2048 for
    // clients, as A1 certificates are; EC P-256 for authorities and servers).
    Identidade emitir(const PedidoCertificado& pedido, EVP_PKEY* chave = nullptr) const;
    X509* cert() const { return id_.cert.get(); }
    EVP_PKEY* chave() const { return id_.chave.get(); }

private:
    Identidade id_;
};

// A new RSA key (2048 bits).
certificado::ChavePtr nova_chave_rsa();

// The certificate in DER; the private key in PEM (PKCS#8, unencrypted).
std::vector<std::uint8_t> der_certificado(X509* cert);
std::string pem_chave_privada(EVP_PKEY* chave);
// PKCS#1 v1.5 check of `assinatura` over `dados` (hashed with `md`) against
// the certificate's public key.
bool verificar_assinatura(X509* cert, std::string_view dados, const std::vector<std::uint8_t>& assinatura,
                          const EVP_MD* md);

class PkiTeste {
public:
    // The process's PKI, made on first use in a fresh temporary folder
    // (plataforma::pasta_temporaria() at that moment) and removed at exit.
    static const PkiTeste& padrao();

    explicit PkiTeste(const std::filesystem::path& pasta);

    std::filesystem::path pasta;

    // Roots (PEM). `ca_pem` is the trusted test root; `ca_estrangeira_pem`
    // a second root that nothing trusts.
    std::filesystem::path ca_pem, ca_estrangeira_pem;
    // Server certificate and key for 127.0.0.1 and localhost, from the test root ...
    std::filesystem::path servidor_cert_pem, servidor_chave_pem;
    // ... and the same names from the foreign root.
    std::filesystem::path servidor_estrangeiro_cert_pem, servidor_estrangeiro_chave_pem;
    // From the test root with the key of servidor_chave_pem: the same names,
    // expired a day ago and valid only from a day ahead; and a certificate
    // for another host ("outro.invalid") only.
    std::filesystem::path servidor_vencido_cert_pem, servidor_futuro_cert_pem, servidor_outro_nome_cert_pem;

    std::string senha = "senha123";           // password of the A1 files below
    std::string senha_acentuada = "ção123";   // password of pfx_acentos
    std::string cnpj = "12345678000195";
    std::string cnpj_letras = "12ABC34501DE35";  // a CNPJ with letters (the Receita Federal's example)
    std::string cpf = "12345678909";
    std::string nome_empresa = "EMPRESA TESTE LTDA";
    std::string nome_empresa_letras = "EMPRESA LETRAS LTDA";
    std::string nome_pessoa = "FULANO DE TAL";

    // A1 files, each from the test root unless noted:
    std::filesystem::path pfx_empresa;      // CN "EMPRESA TESTE LTDA:12345678000195", CNPJ other-name
    // CN "EMPRESA LETRAS LTDA:12ABC34501DE35", CNPJ other-name, the company's key:
    std::filesystem::path pfx_empresa_letras;
    std::filesystem::path pfx_cpf;          // CN "FULANO DE TAL:12345678909", 2.16.76.1.3.1 of 55 bytes
    std::filesystem::path pfx_vencido;      // the company, not-after one day ago
    std::filesystem::path pfx_legado;       // the company, RC2-40/3DES encrypted (old format)
    std::filesystem::path pfx_sem_senha;    // the company, no password
    std::filesystem::path pfx_acentos;      // the company, password senha_acentuada
    std::filesystem::path pfx_so_chave;     // a private key and no certificate
    std::filesystem::path pfx_sem_chave;    // the company's certificate without its key
    std::filesystem::path pfx_estrangeiro;  // the company, issued by the foreign root
    std::filesystem::path nao_pfx;          // a text file named ".pfx"

    const Autoridade& ca() const { return ca_; }
    const Autoridade& ca_estrangeira() const { return ca_estrangeira_; }
    // The client key shared by the company's certificates.
    EVP_PKEY* chave_cliente() const { return chave_cliente_.get(); }

    // The company's certificate request (CN and CNPJ other-name), of `nome`
    // and `cnpj` when given.
    PedidoCertificado pedido_empresa() const;
    PedidoCertificado pedido_empresa(const std::string& nome, const std::string& cnpj_titular) const;

    // Writes a PKCS#12 file `nome` into `pasta`. `cert` or `chave` may be null.
    // `legado`: RC2-40 for certificates, 3DES for the key, SHA-1 MAC.
    std::filesystem::path gravar_pfx(const std::string& nome, X509* cert, EVP_PKEY* chave, const std::string& senha,
                                     bool legado = false, const std::vector<X509*>& cadeia = {}) const;
    std::filesystem::path gravar_cert_pem(const std::string& nome, X509* cert) const;
    std::filesystem::path gravar_chave_pem(const std::string& nome, EVP_PKEY* chave) const;

private:
    Autoridade ca_, ca_estrangeira_;
    certificado::ChavePtr chave_cliente_;
};

}  // namespace dorvalen::fakes
