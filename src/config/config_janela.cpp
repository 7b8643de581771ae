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

Configuracao config_dict(const Configuracao& janela, const std::map<std::string, std::string>& senha_mem) {
    Json cfg = janela.salvar_todas();
    Json lista = Json::array();
    for (const Empresa& emp : janela.empresas) lista.push_back(empresa_para_gravar(emp, senha_mem));
    cfg["empresas"] = std::move(lista);
    cfg["smtp"]["senha"] = segredos::proteger(janela.smtp.senha);
    const std::size_t n = janela.recorrentes_vistos.size();
    const auto inicio =
        janela.recorrentes_vistos.begin() + static_cast<std::ptrdiff_t>(n > MAX_RECORRENTES ? n - MAX_RECORRENTES : 0);
    cfg["recorrentes_vistos"] = Json(std::vector<std::string>(inicio, janela.recorrentes_vistos.end()));
    return Configuracao::carregar(cfg);
}

}  // namespace configuracao
