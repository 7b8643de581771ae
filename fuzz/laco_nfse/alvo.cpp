// The NFS-e NSU loop of one company over scripted pages, filing into a store
// in the run's private data folder.
#include "../apoio.hpp"
#include "../roteiro.hpp"
#include "download/nfse_download.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    static nfse_core::Armazenamento arm(fuzz::dados());
    const std::string cnpj = "12345678000195";
    arm.set_ultimo_nsu(cnpj, "producao_restrita", 0);
    fuzz::SessaoRoteiro sess(fuzz::roteiro(fuzz::como_texto(d, n)), {404, ""});
    nfse_core::ParametrosBaixar p;
    p.base_url = "https://127.0.0.1:9";
    p.cnpj = cnpj;
    p.ambiente = configuracao::Ambiente::homologacao;
    p.apenas_recebidas = (n % 2) == 0;
    p.sess = &sess;
    p.arm = &arm;
    p.max_requisicoes = 8;
    p.intervalo = 0;
    p.log = [](const std::string&) {};
    (void)nfse_core::baixar(p);
    return 0;
}
