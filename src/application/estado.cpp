#include "application/estado.hpp"

#include "application/console.hpp"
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
    // The period in effect is what is kept, so a 0 or a negative number typed
    // while the mode is on never saves the mode as off.
    if (auto n = minutos_digitados(texto)) auto_min_valido = periodo_auto(*n);
}

EstadoApp estado_inicial(const Configuracao& cfg) {
    EstadoApp e;
    e.config = cfg;
    for (const Empresa& emp : cfg.empresas) {
        // The first record of a key is the one the company list shows and the
        // downloads use, so its password is the one kept.
        if (!emp.senha.empty()) e.senha_mem.try_emplace(emp.cnpj_num(), emp.senha);
    }
    const long long minutos = cfg.auto_min;
    e.auto_ligado = minutos > 0;
    e.definir_auto_min(std::to_string(minutos > 0 ? minutos : AUTO_MIN_PADRAO));
    return e;
}

void adotar_configuracao(EstadoApp& e, EstadoApp&& novo) {
    // The saved settings are the record: nothing of them is listed here.
    e.config = std::move(novo.config);
    e.senha_mem = std::move(novo.senha_mem);
    e.auto_ligado = novo.auto_ligado;
    e.auto_min = std::move(novo.auto_min);
    e.auto_min_valido = novo.auto_min_valido;
}

Configuracao config_dict(const EstadoApp& e) {
    Configuracao c = e.config;
    c.auto_min = e.auto_ligado ? e.auto_min_valido : 0;
    return configuracao::config_dict(c, e.senha_mem);
}

}  // namespace aplicacao
