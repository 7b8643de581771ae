// A page of the national NFS-e data environment: the JSON reader, the
// document list, each entry's NSU and its Base64/gzip XML.
#include "../apoio.hpp"
#include "download/paginas_nfse.hpp"
#include "download/paginas_nfse_interno.hpp"
#include "base/json_limitado.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    const nfse_core::Json pagina = dorvalen::json::ler(fuzz::como_texto(d, n));
    if (pagina.is_discarded()) return 0;
    (void)pagina.dump(-1, ' ', false, nfse_core::Json::error_handler_t::replace);
    const nfse_core::Json docs = nfse_core::extrair_documentos(pagina);
    if (!docs.is_array()) return 0;
    for (const auto& entrada : docs) {
        (void)nfse_core::_nsu_da_entrada(entrada);
        std::string xml;
        (void)nfse_core::_extrair_xml(entrada, xml);
    }
    return 0;
}
