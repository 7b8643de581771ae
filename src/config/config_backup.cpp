/*
 * Works on the raw JSON instead of the typed records, so keys the program does not know pass
 * through a backup and a restore untouched. One function blanks secrets in a copy, the other edits
 * the restored object in place.
 */
#include "config/config_backup.hpp"


namespace configuracao {

Json sem_senhas_das_empresas(Json cfg) {
    if (auto e = cfg.find("empresas"); e != cfg.end() && e->is_array())
        for (Json& emp : *e)
            if (emp.is_object()) emp["senha"] = "";
    return cfg;
}

namespace {

std::string texto_guardado(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

}  // namespace

bool apontar_config_restaurada(Json& cfg, const std::string& pasta_dados,
                               const std::map<std::string, std::string>& pfx_por_documento) {
    cfg["pasta_dados"] = pasta_dados;
    auto emp = cfg.find("empresas");
    if (emp == cfg.end() || emp->is_null()) return true;
    if (!emp->is_array()) return false;
    for (Json& e : *emp) {
        if (!e.is_object()) return false;
        // The map has to be keyed by chave_documento results, since a CNPJ stored with its mask is
        // looked up without it.
        const std::string doc = chave_documento(texto_guardado(e.value("cnpj", Json(""))));
        if (auto p = pfx_por_documento.find(doc); p != pfx_por_documento.end()) e["pfx"] = p->second;
    }
    return true;
}

}  // namespace configuracao
