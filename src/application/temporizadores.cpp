/*
 * Arms a window's timers from an ordered list of rows and computes the automatic download delay.
 * Rows are added first, then armed once; rows added after that never get armed. Identifiers of
 * timers still waiting sit in a shared list, which each firing shrinks and a cancel empties.
 */
#include "application/temporizadores.hpp"

#include <algorithm>
#include <limits>

#include "config/versao.hpp"

namespace aplicacao {

void TabelaTemporizadores::adicionar(LinhaTemporizador linha) { linhas_.push_back(std::move(linha)); }

std::vector<std::string> TabelaTemporizadores::armar(Temporizador& relogio) {
    std::vector<std::string> armados;
    if (armada_) return armados;
    armada_ = true;
    for (const LinhaTemporizador& l : linhas_) {
        if (l.quando && !l.quando()) continue;
        // The identifier exists only once the timer is created, so the callback shares a string
        // filled in afterwards.
        auto id = std::make_shared<std::string>();
        *id = relogio.depois(l.atraso_ms, [p = pendentes_, id, alvo = l.alvo] {
            std::erase(*p, *id);
            alvo();
        });
        pendentes_->push_back(*id);
        armados.push_back(l.nome);
    }
    return armados;
}

// The table still counts as armed afterwards, so a later arming does nothing.
void TabelaTemporizadores::cancelar(Temporizador& relogio) {
    for (const std::string& id : *pendentes_) relogio.cancelar(id);
    pendentes_->clear();
}

bool reparar_agendas_pendente(const EstadoApp& e) { return e.config.agendas_versao != atualizador::VERSAO; }

bool verificar_atualizacao_ao_iniciar(bool empacotado) { return !empacotado; }

bool tutorial_automatico(const EstadoApp& e) { return !e.config.tutorial_visto; }

long long intervalo_auto_ms(long long minutos) {
    if (minutos <= 0) minutos = AUTO_MIN_PADRAO;
    // A typed number of minutes can be anything; Tk's timers take an int.
    constexpr long long TETO = std::numeric_limits<int>::max();
    // Dividing the ceiling avoids overflow: 35791 minutes still fits, 35792 returns the ceiling.
    if (minutos > TETO / 60000) return TETO;
    return std::max(5LL, minutos) * 60 * 1000;
}

}  // namespace aplicacao
