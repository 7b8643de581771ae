// The download console: company choice, the tracked worker, stop and end.
#include "main_window/console.hpp"

#include <utility>

#include "application/constantes.hpp"
#include "base/relogio.hpp"

namespace janela {

using aplicacao::APP_NOME;

Console::Console(JanelaConsole janela)
    : j_(std::move(janela)), acompanhamento_(j_.comum.estado.log_auto), resumo_(std::move(j_.consulta_farol)) {
    agora = [] { return dorvalen::relogio::agora(); };
    j_.acoes["_baixar_click"] = [this] { _baixar_click(); };
}

Console::~Console() {
    for (auto* job : {&job_acompanhar_, &job_farol_})
        if (*job) j_.comum.relogio.cancelar(**job);
}

std::vector<configuracao::Empresa> Console::_empresas_para_baixar() {
    visual::Lista sel;
    if (!j_.tree_emp.empty() && j_.comum.tk.existe(j_.tree_emp)) sel = j_.comum.tk.lista(j_.tree_emp, "selection");
    aplicacao::PerguntasDownload p;
    p.avisar = [this](const std::string& m) { j_.comum.dialogos.aviso(std::string(APP_NOME), m); };
    p.perguntar = [this](const std::string& m) { return j_.comum.dialogos.sim_nao(std::string(APP_NOME), m); };
    return aplicacao::empresas_para_baixar(j_.comum.estado.config.empresas, j_.comum.estado.senha_mem, sel, p);
}

void Console::_baixar_click() {
    auto empresas = _empresas_para_baixar();
    if (empresas.empty()) return;
    try {
        _iniciar_download(std::move(empresas));
    } catch (const std::exception& e) {
        j_.comum.dialogos.erro(std::string(APP_NOME),
                               std::string("Não foi possível salvar a configuração:\n") + e.what());
    }
}

void Console::_iniciar_download(std::vector<configuracao::Empresa> empresas) {
    if (j_.ocupado.operacao.em_curso()) return;
    j_.persistir_config();
    j_.abrir_armazenamento();
    aplicacao::PedidoDownload pedido{std::move(empresas), j_.comum.estado.config.pasta_dados,
                                     j_.comum.estado.config.apenas_recebidas};
    iniciar_rastreada("Baixando…", aplicacao::trabalho_download(std::move(pedido), lotes));
}

void Console::_estado_botoes(bool ocupado) {
    j_.ocupado.liberar_baixar(!ocupado);
    j_.ocupado.liberar_parar(ocupado);
}

bool Console::iniciar_rastreada(const std::string& status, aplicacao::OperacaoRastreada::Trabalho trabalho) {
    if (j_.ocupado.operacao.em_curso()) return false;
    _estado_botoes(true);
    j_.ocupado.mostrar_status(status);
    return j_.ocupado.operacao.iniciar(status, std::move(trabalho));
}

void Console::ao_fim(std::function<void()> fn) { ao_fim_.push_back(std::move(fn)); }

void Console::_fim_operacao() {
    // The buttons are back already (the window's end handling); the status
    // label is what the reload writes.
    j_.ocupado.mostrar_status("");
    try {
        j_.recarregar();
    } catch (const std::exception& e) {
        j_.comum.log(std::string("[ERRO] Não foi possível recarregar a lista de notas: ") + e.what());
    }
    _atualizar_farol();
    for (const auto& fn : ao_fim_) {
        try {
            fn();
        } catch (const std::exception& e) {
            j_.comum.log(std::string("[ERRO] ") + e.what());
        }
    }
}

void Console::_tick_auto() {
    try {
        if (j_.comum.estado.config.empresas.empty()) return;
        j_.comum.log("[auto] iniciando download de todas as empresas…");
        auto copias = aplicacao::empresas_automaticas(j_.comum.estado.config.empresas, j_.comum.estado.senha_mem,
                                                      [this](const std::string& l) { j_.comum.log(l); });
        if (!copias.empty()) _iniciar_download(std::move(copias));
    } catch (const std::exception& e) {
        // The next tick is armed already; this one is told in the log.
        j_.comum.log(std::string("[auto] não foi possível iniciar o download: ") + e.what());
    }
}

}  // namespace janela
