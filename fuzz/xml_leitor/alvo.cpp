// The hardened XML reader and every accessor of its element view.
#include "../apoio.hpp"
#include "base/xml_leitor.hpp"

namespace {

void percorrer(const dorvalen::xml::Documento& doc) {
    const auto r = doc.raiz();
    (void)r.texto_completo();
    // Results are discarded and no handler surrounds the walk, so only a crash or an exception
    // escaping an accessor marks an input as bad.
    r.percorrer([](const dorvalen::xml::Elemento& e) {
        (void)e.tag();
        (void)e.atributos();
        (void)e.atributo("Id");
        (void)e.atributo("{http://www.w3.org/2000/xmlns/}x");
        (void)e.texto();
        (void)e.cauda();
        (void)e.filhos();
        (void)e.pai();
        return true;
    });
    (void)r.achar("infNFe");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    const std::string_view x = fuzz::como_texto(d, n);
    std::string erro;
    // Each document lives until its walk returns. Input the reader refuses yields an empty result
    // and is skipped, and the second reader still gets the same bytes.
    if (auto doc = dorvalen::xml::Documento::ler(x, &erro)) percorrer(*doc);
    if (auto doc = dorvalen::xml::Documento::ler_bytes(x, &erro)) percorrer(*doc);
    return 0;
}
