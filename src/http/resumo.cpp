/*
 * Computes a SHA-256 through an OpenSSL context: acrescentar feeds it block by block, and hex ends
 * it and returns the text.
 */
#include "http/resumo.hpp"

#include <new>

namespace dorvalen::http {

ResumoSha256::ResumoSha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when the constructor throws, so the context is freed here.
        EVP_MD_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

ResumoSha256::~ResumoSha256() { EVP_MD_CTX_free(ctx_); }

void ResumoSha256::acrescentar(const void* dados, std::size_t n) {
    if (n > 0 && !fechado_) EVP_DigestUpdate(ctx_, dados, n);
}

std::string ResumoSha256::hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // A second call gives empty text.
    if (fechado_ || EVP_DigestFinal_ex(ctx_, d, &n) != 1) return {};
    fechado_ = true;
    static constexpr char DIGITOS[] = "0123456789abcdef";
    std::string r;
    r.reserve(std::size_t{2} * n);
    for (unsigned int i = 0; i < n; ++i) {
        r += DIGITOS[d[i] >> 4];
        r += DIGITOS[d[i] & 0xf];
    }
    return r;
}

}  // namespace dorvalen::http
