#include "config/config_janela.hpp"

#include "config/segredos.hpp"

#include <string_view>

namespace configuracao {

namespace {

Json empresa_para_gravar(const Empresa& emp, const std::map<std::string, std::string>& senha_mem) {
    const Json salvo = emp.salvar();
    Json saida = Json::object();
    for (std::string_view chave : CHAVES_EMPRESA) {
        if (chave != "senha") saida[std::string(chave)] = valor(salvo, chave);
    }
    // A key the record never had is written as null, which reads back as
    // its empty value; for baixar_nfse that would switch the NFS-e download
    // off, so the record's own value is written.
    if (saida["baixar_nfse"].is_null()) saida["baixar_nfse"] = emp.baixar_nfse;
    std::string senha;
    if (emp.salvar_senha) {
        if (auto it = senha_mem.find(emp.cnpj_num()); it != senha_mem.end()) senha = segredos::proteger(it->second);
    }
    saida["senha"] = senha;
    return saida;
}

}  // namespace

Configuracao config_dict(const EstadoJanela& janela) {
    Json lista = Json::array();
    for (const Empresa& emp : janela.empresas) lista.push_back(empresa_para_gravar(emp, janela.senha_mem));

    Json smtp = janela.smtp.salvar();
    smtp["senha"] = segredos::proteger(janela.smtp.senha);

    const std::size_t n = janela.recorrentes_vistos.size();
    const auto inicio = janela.recorrentes_vistos.begin() +
                        static_cast<std::ptrdiff_t>(n > MAX_RECORRENTES ? n - MAX_RECORRENTES : 0);

    Json cfg = Json::object();
    cfg["empresas"] = std::move(lista);
    cfg["pasta_dados"] = janela.pasta;
    cfg["apenas_recebidas"] = janela.recebidas;
    cfg["auto_min"] = janela.auto_ligado ? inteiro(Json(janela.auto_min), 0) : 0;
    cfg["dicas"] = janela.dicas;
    cfg["tutorial_visto"] = janela.tutorial_visto;
    cfg["tutorial_empresa_visto"] = janela.tutorial_empresa_visto;
    cfg["agendas_versao"] = janela.agendas_versao;
    cfg["smtp"] = std::move(smtp);
    cfg["email_entrada"] = janela.email_entrada;
    cfg["recorrentes_vistos"] = Json(std::vector<std::string>(inicio, janela.recorrentes_vistos.end()));
    cfg["backup_ultimo"] = janela.backup_ultimo;
    cfg["backup_lembrete_dias"] = janela.backup_lembrete_dias;
    cfg["backup_adiado_em"] = janela.backup_adiado_em;
    return Configuracao::carregar(cfg);
}

}  // namespace configuracao
