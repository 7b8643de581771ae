// The watcher of headless runs: today's log of the data folder, every 15 s.
#include "application/temporizadores.hpp"
#include "main_window/app.hpp"
#include "main_window/console.hpp"

namespace janela {

void Console::_acompanhar_busca_automatica() {
    job_acompanhar_.reset();
    // Nothing that goes wrong here is told: the next tick tries again from
    // the offset stored.
    try {
        if (!app_.estado.config.pasta_dados.empty()) {
            const auto r = acompanhamento_.tique(app_.estado.config.pasta_dados, agora());
            for (const std::string& linha : r.mostrar) app_._log(linha);
            if (r.fim && !app_.operacao.em_curso()) app_._recarregar();
        }
    } catch (const std::exception&) {
    }
    _atualizar_farol();
    job_acompanhar_ =
        app_.relogio().depois(aplicacao::PERIODO_ACOMPANHAR_BUSCA, [this] { _acompanhar_busca_automatica(); });
}

}  // namespace janela
