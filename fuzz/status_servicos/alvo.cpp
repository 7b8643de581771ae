// The status file as any bytes on disk: read, then written back.
#include "../apoio.hpp"
#include "download/diagnostico.hpp"
#include "download/diagnostico_interno.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    fuzz::gravar(diagnostico::_arq(fuzz::dados()), fuzz::como_texto(d, n));
    const auto mapa = diagnostico::ler(fuzz::dados());
    (void)diagnostico::_serializar(mapa);
    return 0;
}
