// The print assembly over one stored document: the row comes from the
// document's own recognition (as the store files it), or names a model the
// document does not have, as a damaged store could.
#include "../apoio.hpp"
#include "print/lote.hpp"
#include "store/reconhecimento.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    if (n == 0) return 0;
    const std::string_view xml = fuzz::como_texto(d + 1, n - 1);
    nfse_core::Nota nota;
    auto meta = nfse_core::parse_dfe_doc(xml);
    if (!meta) meta = nfse_core::parse_nfse(xml);
    static const char* modelos[] = {"NFSE", "NFE", "CTE", ""};
    nota.modelo = (d[0] & 4) && meta ? meta->modelo.value_or("NFSE") : modelos[d[0] & 3];
    if (meta) {
        nota.numero = meta->numero;
        nota.chave = meta->chave;
        nota.tipo = meta->tipo;
        nota.valor = meta->valor;
        nota.data_emissao = meta->data_emissao;
        nota.cnpj_prestador = meta->cnpj_prestador;
        nota.nome_prestador = meta->nome_prestador;
    }
    nota.papel = "RECEBIDA";
    (void)nfse_core::gerar_html_lote({{nota, std::string(xml)}}, (d[0] & 8) != 0);
    return 0;
}
