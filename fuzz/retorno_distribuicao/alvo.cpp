// The distribution service's reply reader, then the decoding of every
// docZip it lists, as the download does.
#include "../apoio.hpp"
#include "download/distribuicao.hpp"
#include "download/distribuicao_interno.hpp"
#include "download/documentos_baixados.hpp"
#include "download/documentos_baixados_interno.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    nfse_core::RetornoDistribuicao ret;
    try {
        ret = nfse_core::_parse_ret_dist(fuzz::como_texto(d, n));
    } catch (const nfse_core::ErroRespostaDist&) {
        return 0;
    }
    for (const auto& doc : ret.docs) {
        auto bin = nfse_core::_b64_decodificar(doc.conteudo);
        if (!bin) continue;
        std::string xml;
        (void)nfse_core::_gunzip(*bin, xml);
    }
    return 0;
}
