#pragma once
// The update keys and download page of the test programs. Linked into a test
// program, chaves_teste.cpp takes the place of the build's own definitions
// (src/backup/chaves_atualizacao.cpp): the program then trusts only the keys
// a test makes as it runs and puts in here, and the download page a test
// points at its server on loopback. Nothing is trusted until a test says.
//
//   auto k = teste_atualizacao::ChaveTeste::nova();
//   teste_atualizacao::Chaves c({k.publica_b64()}, srv.base() + "/download/");
//   api.definir_atualizacao(teste_atualizacao::resposta_assinada(manifesto, k));
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace teste_atualizacao {

// The download page trusted until a test says otherwise (the build's default).
inline constexpr const char* URL_PADRAO = "https://dorvalen.invalid/download/";

// The key list as the build setting holds it (keys separated by ","), and the
// download page. Safe to call while another thread checks an update.
void definir_lista_chaves(std::string lista);
void definir_url_permitida(std::string url);

// Sets both for the life of the object and then trusts nothing again.
class Chaves {
public:
    Chaves(const std::vector<std::string>& chaves_b64, const std::string& url_permitida = URL_PADRAO);
    ~Chaves();
    Chaves(const Chaves&) = delete;
    Chaves& operator=(const Chaves&) = delete;
};

// An Ed25519 key pair made on the spot.
class ChaveTeste {
public:
    static ChaveTeste nova();
    // The public key as the build setting holds one: standard Base64 of 32 bytes.
    std::string publica_b64() const;
    // The 64-byte signature over `dados`.
    std::string assinar(const std::string& dados) const;

private:
    std::shared_ptr<EVP_PKEY> k_;
};

// URL-safe Base64, without "=" unless asked.
std::string b64u(const std::string& s, bool com_iguais = false);

// The maker API's reply carrying `dados` (the manifest's exact text) signed by `k`.
nlohmann::ordered_json resposta_assinada(const std::string& dados, const ChaveTeste& k, bool com_iguais = false);

}  // namespace teste_atualizacao
