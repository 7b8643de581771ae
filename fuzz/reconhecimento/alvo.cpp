// Fiscal XML recognition over any bytes: as text, as raw bytes by their
// declaration, and over a parsed tree, for a CNPJ and a CPF holder.
#include "../apoio.hpp"
#include "store/reconhecimento.hpp"
#include "base/xml_leitor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    const std::string_view x = fuzz::como_texto(d, n);
    for (const char* titular : {"12345678000195", "12345678909"}) {
        (void)nfse_core::parse_nfse(x, std::string(titular));
        (void)nfse_core::parse_dfe_doc(x, std::string(titular));
    }
    if (auto doc = dorvalen::xml::Documento::ler_bytes(x)) {
        (void)nfse_core::parse_nfse(*doc);
        (void)nfse_core::parse_dfe_doc(*doc);
    }
    return 0;
}
