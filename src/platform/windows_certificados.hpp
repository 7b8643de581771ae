#pragma once
// Our stand-in for the current user's system certificate stores ("MY" and
// others): a per-user folder under the local application-data folder with one
// sub-folder per certificate (enumerated in name order):
//   cert.der    the certificate (DER)
//   chave.protegida  its private key (PKCS#8 PEM) wrapped for the current user
//               with the data-protection service, bound to the thumbprint;
//               absent when the key lives elsewhere. The key is opened in
//               memory only, never written out in the clear.
//   chave.json  where the key lives: provider "cng" or "capi", key kind, whether
//               the caller frees the handle, the token's state; its presence is
//               the key-provider property of the certificate
// Contexts are reference counted: a duplicate outlives the store handle.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_tipos.hpp"

namespace plataforma::win {

HCERTSTORE CertOpenSystemStoreW(void* provedor_legado, LPCWSTR nome);
BOOL CertCloseStore(HCERTSTORE loja, DWORD flags);
PCC CertEnumCertificatesInStore(HCERTSTORE loja, PCC anterior);
PCC CertDuplicateCertificateContext(PCC ctx);
BOOL CertFreeCertificateContext(PCC ctx);
BOOL CertGetCertificateContextProperty(PCC ctx, DWORD propriedade, void* dados, DWORD* tamanho);

// Where the store named `nome` lives.
std::filesystem::path pasta_loja(const std::string& nome = "MY");

// Where a certificate's private key lives, as the store records it.
enum class Provedor { cng, capi };
// The token's answer when the key is acquired: the PIN is entered, the PIN
// dialog is cancelled, the card is not in the reader, or the key may not be used.
enum class EstadoToken { ok, pin_cancelado, removido, sem_permissao };

struct InfoChave {
    Provedor provedor = Provedor::cng;
    DWORD key_spec = CERT_NCRYPT_KEY_SPEC;  // CAPI: AT_KEYEXCHANGE or AT_SIGNATURE
    bool liberar = true;                // the caller must free the acquired handle
    EstadoToken token = EstadoToken::ok;
    bool sha256 = true;                 // CAPI: the provider hashes SHA-256
};

struct NovoCertificado {
    std::vector<std::uint8_t> der;
    std::string chave_pem;              // PKCS#8 PEM, stored wrapped; empty: key not kept in the store folder
    std::optional<InfoChave> chave;     // absent: certificate without a private key
    std::string nome_amigavel;
};

// Puts a certificate into the store (folder 0700, key file 0600) and returns
// its thumbprint (SHA-1 of the DER, 40 upper-case hexadecimal digits).
std::string instalar_certificado(const NovoCertificado& novo, const std::string& loja = "MY");
// Rewrites the key-provider record of an installed certificate (a token pulled
// out, a PIN dialog that will be cancelled); false when it is not installed.
bool definir_info_chave(const std::string& thumb, const InfoChave& info, const std::string& loja = "MY");
std::string thumbprint(const std::vector<std::uint8_t>& der);

}  // namespace plataforma::win
