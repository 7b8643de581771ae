#include "application/estado.hpp"

#include "application/console.hpp"
#include "config/config_janela.hpp"

#include <limits>
#include <tuple>

namespace aplicacao {

std::optional<long long> numero_inteiro(const std::string& texto) {
    constexpr long long NADA = std::numeric_limits<long long>::min();
    const long long n = configuracao::inteiro(configuracao::Json(texto), NADA);
    if (n == NADA) return std::nullopt;
    return n;
}

void EstadoApp::definir_auto_min(const std::string& texto) {
    auto_min = texto;
    // The period in effect is what is kept, so a 0 or a negative number typed
    // while the mode is on never saves the mode as off.
    if (auto n = minutos_digitados(texto)) auto_min_valido = periodo_auto(*n);
}

EstadoApp estado_inicial(const Configuracao& cfg) {
    EstadoApp e;
    e.empresas = cfg.empresas;
    for (const Empresa& emp : e.empresas) {
        // The first record of a key is the one the company list shows and the
        // downloads use, so its password is the one kept.
        if (!emp.senha.empty()) e.senha_mem.try_emplace(emp.cnpj_num(), emp.senha);
    }
    e.pasta = cfg.pasta_dados;
    e.recebidas = cfg.apenas_recebidas;
    const long long minutos = cfg.auto_min;
    e.auto_ligado = minutos > 0;
    e.definir_auto_min(std::to_string(minutos > 0 ? minutos : AUTO_MIN_PADRAO));
    e.dicas = cfg.dicas;
    e.tutorial_visto = cfg.tutorial_visto;
    e.tutorial_empresa_visto = cfg.tutorial_empresa_visto;
    e.smtp = cfg.smtp;
    e.email_entrada = cfg.email_entrada;
    e.recorrentes_vistos = cfg.recorrentes_vistos;
    e.backup_ultimo = cfg.backup_ultimo;
    e.backup_adiado_em = cfg.backup_adiado_em;
    e.backup_dias = cfg.backup_lembrete_dias;
    e.agendas_versao = cfg.agendas_versao;
    return e;
}

void adotar_configuracao(EstadoApp& e, EstadoApp&& novo) {
    // The restored state whole, then back what the window has that is no
    // saved setting: the settings are not listed here, so none is left out.
    const auto nao_salvos = [](EstadoApp& x) {
        return std::tie(x.notas, x.iids, x.notas_por_iid, x.marcadas, x.ordenacao, x.auto_job, x.tour_em_curso,
                        x.backup_adiado_sessao, x.f_ini, x.f_fim, x.f_busca, x.f_papel, x.f_empresa, x.f_modelo,
                        x.log_auto, x.forcar_tut_empresa, x.farol_dica);
    };
    EstadoApp antes = std::move(e);
    e = std::move(novo);
    auto destino = nao_salvos(e);
    auto origem = nao_salvos(antes);
    destino.swap(origem);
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
