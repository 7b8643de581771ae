// The download console: company choice, the tracked worker, stop and end.
#include "main_window/console.hpp"

#include "application/constantes.hpp"
#include "base/relogio.hpp"
#include "main_window/app.hpp"

namespace janela {

using aplicacao::APP_NOME;

Console::Console(App& app, aplicacao::ResumoGlobal::Consulta consulta)
    : app_(app), acompanhamento_(app.estado.log_auto), resumo_(std::move(consulta)) {
    agora = [] { return dorvalen::relogio::agora(); };
    app_.acoes["_baixar_click"] = [this] { _baixar_click(); };
    app_.ao_tick_auto = [this] { _tick_auto(); };
    app_.ao_fim_operacao = [this] { _fim_operacao(); };
}

Console::~Console() {
    for (auto* job : {&job_acompanhar_, &job_farol_})
        if (*job) app_.relogio().cancelar(**job);
}

std::vector<configuracao::Empresa> Console::_empresas_para_baixar() {
    visual::Lista sel;
    if (!app_.widgets().tree_emp.empty() && app_.tk().existe(app_.widgets().tree_emp))
        sel = app_.tk().lista(app_.widgets().tree_emp, "selection");
    aplicacao::PerguntasDownload p;
    p.avisar = [this](const std::string& m) { app_.dialogos().aviso(std::string(APP_NOME), m); };
    p.perguntar = [this](const std::string& m) { return app_.dialogos().sim_nao(std::string(APP_NOME), m); };
    return aplicacao::empresas_para_baixar(app_.estado.config.empresas, app_.estado.senha_mem, sel, p);
}

void Console::_baixar_click() {
    auto empresas = _empresas_para_baixar();
    if (empresas.empty()) return;
    try {
        _iniciar_download(std::move(empresas));
    } catch (const std::exception& e) {
        app_.dialogos().erro(std::string(APP_NOME), std::string("Não foi possível salvar a configuração:\n") + e.what());
    }
}

void Console::_iniciar_download(std::vector<configuracao::Empresa> empresas) {
    if (app_.operacao.em_curso()) return;
    app_._persistir_config();
    app_._abrir_armazenamento();
    aplicacao::PedidoDownload pedido{std::move(empresas), app_.estado.config.pasta_dados,
                                     app_.estado.config.apenas_recebidas};
    iniciar_rastreada("Baixando…", aplicacao::trabalho_download(std::move(pedido), lotes));
}

void Console::_estado_botoes(bool ocupado) {
    app_._liberar_baixar(!ocupado);
    app_._liberar_parar(ocupado);
}

bool Console::iniciar_rastreada(const std::string& status, aplicacao::OperacaoRastreada::Trabalho trabalho) {
    if (app_.operacao.em_curso()) return false;
    _estado_botoes(true);
    app_._mostrar_status(status);
    return app_.operacao.iniciar(status, std::move(trabalho));
}

void Console::ao_fim(std::function<void()> fn) { ao_fim_.push_back(std::move(fn)); }

void Console::_fim_operacao() {
    // The buttons are back already (the window's end handling); the status
    // label is what the reload writes.
    app_._mostrar_status("");
    try {
        app_._recarregar();
    } catch (const std::exception& e) {
        app_._log(std::string("[ERRO] Não foi possível recarregar a lista de notas: ") + e.what());
    }
    _atualizar_farol();
    for (const auto& fn : ao_fim_) {
        try {
            fn();
        } catch (const std::exception& e) {
            app_._log(std::string("[ERRO] ") + e.what());
        }
    }
}

void Console::_tick_auto() {
    try {
        if (app_.estado.config.empresas.empty()) return;
        app_._log("[auto] iniciando download de todas as empresas…");
        auto copias = aplicacao::empresas_automaticas(app_.estado.config.empresas, app_.estado.senha_mem,
                                                      [this](const std::string& l) { app_._log(l); });
        if (!copias.empty()) _iniciar_download(std::move(copias));
    } catch (const std::exception& e) {
        // The next tick is armed already; this one is told in the log.
        app_._log(std::string("[auto] não foi possível iniciar o download: ") + e.what());
    }
}

}  // namespace janela
