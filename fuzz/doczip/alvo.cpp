// docZip decoding: Base64 (as text) and gzip of consecutive members with its
// size cap (the raw bytes, and the Base64-decoded bytes).
#include "../apoio.hpp"
#include "download/documentos_baixados.hpp"
#include "download/documentos_baixados_interno.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    const std::string_view x = fuzz::como_texto(d, n);
    std::string saida;
    (void)nfse_core::_gunzip(x, saida, 1 << 20);
    if (auto bin = nfse_core::_b64_decodificar(x)) {
        saida.clear();
        (void)nfse_core::_gunzip(*bin, saida, 1 << 20);
    }
    (void)nfse_core::_para_log(x);
    return 0;
}
