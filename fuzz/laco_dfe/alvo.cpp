// The NF-e/CT-e distribution loop of one company over scripted replies,
// filing into a store in the run's private data folder.
#include "../apoio.hpp"
#include "../roteiro.hpp"
#include "download/dfe_download.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    static nfse_core::Armazenamento arm(fuzz::dados());
    const std::string cnpj = "12345678000195";
    arm.set_ultimo_nsu(cnpj, "producao_restrita_dfe", 0);
    const fuzz::Resposta nada{200,
                              "<retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>137</cStat>"
                              "<xMotivo>Nenhum documento localizado</xMotivo></retDistDFeInt>"};
    fuzz::SessaoRoteiro sess(fuzz::roteiro(fuzz::como_texto(d, n)), nada);
    nfse_core::ParametrosBaixarDfe p;
    p.base_url = "https://127.0.0.1:9/ws";
    p.cnpj = cnpj;
    p.c_uf = "35";
    p.ambiente = configuracao::Ambiente::homologacao;
    p.sess = &sess;
    p.arm = &arm;
    p.max_requisicoes = 8;
    p.intervalo = 0;
    p.log = [](const std::string&) {};
    (void)nfse_core::baixar_dfe(p);
    return 0;
}
