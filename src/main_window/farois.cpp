// The two header beacons and the summary of all installations.
#include "application/temporizadores.hpp"
#include "download/diagnostico.hpp"
#include "main_window/console.hpp"

namespace janela {

void Console::_atualizar_farol() {
    // Never reported: a record that cannot be read leaves the labels after
    // it as they were.
    try {
        const aplicacao::JsonFarol status = j_.comum.estado.config.pasta_dados.empty()
                                                ? aplicacao::JsonFarol::object()
                                                : diagnostico::ler(j_.comum.estado.config.pasta_dados);
        aplicacao::redesenhar_farois(
            status, resumo_.atual(), j_.farol_ordem,
            [this](const std::string& chave, const std::string& cor) {
                j_.comum.tk(j_.farol_lbl.at(chave), "configure", "-foreground", cor);
            },
            j_.comum.estado.farol_dica);
    } catch (const std::exception&) {
    }
}

void Console::_buscar_farol_global() {
    job_farol_.reset();
    resumo_.buscar_em_fundo();
    job_farol_ = j_.comum.relogio.depois(aplicacao::PERIODO_FAROL_GLOBAL, [this] { _buscar_farol_global(); });
}

}  // namespace janela
