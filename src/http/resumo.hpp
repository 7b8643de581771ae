#pragma once
// A running SHA-256 digest: the one the transport takes of a body written to
// a file as it arrives, and the one a file is checked with again later.
#include <cstddef>
#include <string>

#include <openssl/evp.h>

namespace dorvalen::http {

class ResumoSha256 {
public:
    // Throws std::bad_alloc when OpenSSL cannot make the digest.
    ResumoSha256();
    ~ResumoSha256();
    ResumoSha256(const ResumoSha256&) = delete;
    ResumoSha256& operator=(const ResumoSha256&) = delete;

    void acrescentar(const void* dados, std::size_t n);
    // The digest of every byte added, as 64 lower-case hexadecimal digits.
    // Ends the digest: nothing may be added after it.
    std::string hex();

private:
    EVP_MD_CTX* ctx_;
    bool fechado_ = false;
};

}  // namespace dorvalen::http
