#include "application/tabela_empresas.hpp"

#include "base/identificadores.hpp"
#include "certificates/certificado.hpp"
#include "config/ambiente.hpp"
#include "scheduling/agenda.hpp"

namespace aplicacao {

using configuracao::Empresa;

std::string texto_baixa(const Empresa& e) {
    std::string t;
    auto junta = [&t](const char* r) { t += (t.empty() ? "" : ", ") + std::string(r); };
    if (e.baixar_nfse) junta("NFS-e");
    if (e.baixar_nfe) junta("NFe");
    if (e.baixar_cte) junta("CT-e");
    if (t.empty()) return "—";
    if ((e.baixar_nfe || e.baixar_cte) && !e.uf.empty()) t += " (" + e.uf + ")";
    return t;
}

std::array<std::string, 6> valores_linha(const Empresa& e) {
    return {e.nome,
            dorvalen::mascarar_documento(e.cnpj_num()),
            std::string(configuracao::rotulo_ambiente(configuracao::ambiente_do_texto(e.ambiente.value_or(""))
                                                          .value_or(configuracao::Ambiente::homologacao))),
            texto_baixa(e),
            agendador::resumo(e.agenda),
            certificado::descricao(e)};
}

}  // namespace aplicacao
