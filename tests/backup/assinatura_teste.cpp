// Key pairs and signed replies for the update tests (no seam here: the
// program's own build may link this too).
#include "backup/chaves_teste.hpp"

#include <stdexcept>

namespace teste_atualizacao {

// Each call makes a fresh random pair, so no private key has to be kept with the tests.
ChaveTeste ChaveTeste::nova() {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    // The chain stops at the first failure, a null context included; the context is freed before
    // the result is looked at, so the throw leaks nothing.
    const bool feito = c && EVP_PKEY_keygen_init(c) == 1 && EVP_PKEY_keygen(c, &k) == 1;
    EVP_PKEY_CTX_free(c);
    if (!feito) throw std::runtime_error("Ed25519 key generation failed");
    ChaveTeste r;
    // The deleter goes in with the pointer, so the key is freed with its last owner.
    r.k_.reset(k, EVP_PKEY_free);
    return r;
}

std::string ChaveTeste::publica_b64() const {
    unsigned char bruta[32];
    std::size_t n = sizeof bruta;
    if (EVP_PKEY_get_raw_public_key(k_.get(), bruta, &n) != 1 || n != 32) throw std::runtime_error("raw public key");
    // 32 bytes become 44 Base64 characters, and EVP_EncodeBlock adds a NUL, hence 45; the resize
    // below drops the NUL.
    std::string out(45, '\0');
    const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bruta, 32);
    out.resize(static_cast<std::size_t>(m));
    return out;
}

// Ed25519 does its own hashing, so no digest is named and the data is signed in a single call. The
// signature is 64 bytes.
std::string ChaveTeste::assinar(const std::string& dados) const {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    const bool feito = c && EVP_DigestSignInit(c, nullptr, nullptr, nullptr, k_.get()) == 1 &&
                       EVP_DigestSign(c, reinterpret_cast<unsigned char*>(sig.data()), &n,
                                      reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
    EVP_MD_CTX_free(c);
    if (!feito) throw std::runtime_error("Ed25519 signing failed");
    sig.resize(n);
    return sig;
}

std::string b64u(const std::string& s, bool com_iguais) {
    // Four characters for each started group of three bytes, plus the NUL: 4 bytes need 4 * 2 + 1
    // = 9.
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    out.resize(static_cast<std::size_t>(n));
    // Swaps the two characters that differ in the URL-safe alphabet.
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    if (!com_iguais)
        while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

// The signature covers the raw data, not its Base64 text, so padding does not affect it.
nlohmann::ordered_json resposta_assinada(const std::string& dados, const ChaveTeste& k, bool com_iguais) {
    return nlohmann::ordered_json{
        {"ok", true},
        {"manifesto", {{"dados", b64u(dados, com_iguais)}, {"assinatura", b64u(k.assinar(dados), com_iguais)}}}};
}

}  // namespace teste_atualizacao
