#include "application/estado.hpp"

#include "config/config_janela.hpp"

#include <limits>

namespace aplicacao {

std::optional<long long> numero_inteiro(const std::string& texto) {
    constexpr long long NADA = std::numeric_limits<long long>::min();
    const long long n = configuracao::inteiro(configuracao::Json(texto), NADA);
    if (n == NADA) return std::nullopt;
    return n;
}

void EstadoApp::definir_auto_min(const std::string& texto) {
    auto_min = texto;
    if (auto n = numero_inteiro(texto); n && *n > 0) auto_min_valido = *n;
}

long long dias_lembrete_backup(const configuracao::Json& valor) {
    if (valor.is_boolean()) return BACKUP_DIAS_PADRAO;
    return configuracao::inteiro(valor, BACKUP_DIAS_PADRAO);
}

EstadoApp estado_inicial(const Configuracao& cfg) {
    using namespace configuracao;
    EstadoApp e;
    for (const Json& emp : empresas(cfg)) e.empresas.push_back(emp);
    for (const Empresa& emp : e.empresas) {
        std::string senha = texto(emp, "senha");
        if (!senha.empty()) e.senha_mem[cnpj_num(emp)] = senha;
    }
    e.pasta = pasta_dados(cfg);
    e.recebidas = apenas_recebidas(cfg);
    const long long minutos = auto_min(cfg);
    e.auto_ligado = minutos > 0;
    e.definir_auto_min(std::to_string(minutos > 0 ? minutos : AUTO_MIN_PADRAO));
    e.dicas = booleano(cfg, "dicas", true);
    e.tutorial_visto = booleano(cfg, "tutorial_visto", false);
    e.tutorial_empresa_visto = booleano(cfg, "tutorial_empresa_visto", false);
    e.smtp = smtp(cfg);
    e.email_entrada = booleano(cfg, "email_entrada", false);
    if (const Json& r = valor(cfg, "recorrentes_vistos"); r.is_array()) {
        for (const Json& item : r)
            if (item.is_string()) e.recorrentes_vistos.push_back(item.get<std::string>());
    }
    e.backup_ultimo = texto(cfg, "backup_ultimo");
    e.backup_adiado_em = texto(cfg, "backup_adiado_em");
    e.backup_dias = dias_lembrete_backup(valor(cfg, "backup_lembrete_dias"));
    e.agendas_versao = texto(cfg, "agendas_versao");
    return e;
}

Configuracao config_dict(const EstadoApp& e) {
    configuracao::EstadoJanela j;
    j.empresas = e.empresas;
    j.senha_mem = e.senha_mem;
    j.pasta = e.pasta;
    j.recebidas = e.recebidas;
    j.auto_ligado = e.auto_ligado;
    j.auto_min = std::to_string(e.auto_min_valido);
    j.dicas = e.dicas;
    j.tutorial_visto = e.tutorial_visto;
    j.tutorial_empresa_visto = e.tutorial_empresa_visto;
    j.agendas_versao = e.agendas_versao;
    j.smtp = e.smtp;
    j.email_entrada = e.email_entrada;
    j.recorrentes_vistos = e.recorrentes_vistos;
    j.backup_ultimo = e.backup_ultimo;
    j.backup_lembrete_dias = e.backup_dias;
    j.backup_adiado_em = e.backup_adiado_em;
    return configuracao::config_dict(j);
}

}  // namespace aplicacao
