// An A1 (PKCS#12) file as any bytes on disk, with and without a password.
#include "../apoio.hpp"
#include "certificates/certificado.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    const auto arq = fuzz::raiz() / "certificado.pfx";
    fuzz::gravar(arq, fuzz::como_texto(d, n));
    for (const char* senha : {"", "1234"}) {
        try {
            (void)certificado::ler_a1(arq, senha);
        } catch (const dorvalen::Erro&) {
            // "senha", "sem_certificado": what the dialog tells the user.
        }
    }
    return 0;
}
