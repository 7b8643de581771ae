// The watcher of headless runs: today's log of the data folder, every 15 s.
#include "application/temporizadores.hpp"
#include "main_window/console.hpp"

namespace janela {

void Console::_acompanhar_busca_automatica() {
    job_acompanhar_.reset();
    // Nothing that goes wrong here is told: the next tick tries again from
    // the offset stored.
    try {
        if (!j_.comum.estado.config.pasta_dados.empty()) {
            const auto r = acompanhamento_.tique(j_.comum.estado.config.pasta_dados, agora());
            for (const std::string& linha : r.mostrar) j_.comum.log(linha);
            if (r.fim && !j_.ocupado.operacao.em_curso()) j_.recarregar();
        }
    } catch (const std::exception&) {
    }
    _atualizar_farol();
    job_acompanhar_ =
        j_.comum.relogio.depois(aplicacao::PERIODO_ACOMPANHAR_BUSCA, [this] { _acompanhar_busca_automatica(); });
}

}  // namespace janela
