#include "base/openssl.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace dorvalen {

std::optional<std::vector<X509Ptr>> ler_certificados_pem(const std::string& caminho) {
    std::vector<X509Ptr> r;
    if (caminho.empty()) return r;
    BioPtr bio(BIO_new_file(caminho.c_str(), "rb"));
    if (!bio) {
        ERR_clear_error();
        return std::nullopt;
    }
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) r.emplace_back(x);
    // The end of the file (or a block that is no certificate) leaves an error behind.
    ERR_clear_error();
    return r;
}

}  // namespace dorvalen
