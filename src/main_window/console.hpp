#pragma once
// The download console of the main window ("▶  Baixar notas", "■ Parar",
// the status label and the tracked worker), automatic mode's download, the
// watcher of headless runs and the two header beacons. The decisions live
// in application/ (console, acompanhamento, farois); this part wires them
// to the window's widgets and timers.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/acompanhamento.hpp"
#include "application/console.hpp"
#include "application/farois.hpp"
#include "application/operacao.hpp"

namespace janela {

class App;

class Console {
public:
    // `resumo`: the holder of the maker API's summary (a real query by default).
    explicit Console(App& app, aplicacao::ResumoGlobal::Consulta consulta = {});
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // ---- the download -----------------------------------------------------
    void _baixar_click();
    // The company copies the button downloads; empty when nothing is to be
    // done (the user was told why, or declined).
    std::vector<configuracao::Empresa> _empresas_para_baixar();
    // Starts a download of `empresas` unless an operation runs. The
    // configuration is saved first; a failure to save throws before anything
    // changes on screen.
    void _iniciar_download(std::vector<configuracao::Empresa> empresas);

    // Starts any tracked operation of the window on its one worker, unless
    // one runs (false, nothing shown): "▶  Baixar notas" disabled, "■ Parar"
    // enabled, `status` in the status label. The work gets the stop token
    // and the queue's post function; the end message follows on every way
    // out and brings the console back to idle.
    bool iniciar_rastreada(const std::string& status, aplicacao::OperacaoRastreada::Trabalho trabalho);
    // Adds something the end of every tracked operation also does (after the
    // buttons, the table reload and the beacons).
    void ao_fim(std::function<void()> fn);

    // ---- automatic mode ---------------------------------------------------
    // A tick that found no operation running: downloads every company that
    // has its password.
    void _tick_auto();

    // ---- watcher of headless runs and beacons -------------------------------
    void _acompanhar_busca_automatica();
    void _atualizar_farol();
    void _buscar_farol_global();
    aplicacao::ResumoGlobal& resumo() { return resumo_; }

    // ---- seams --------------------------------------------------------------
    aplicacao::LotesDownload lotes = aplicacao::lotes_padrao();
    std::function<std::chrono::system_clock::time_point()> agora;  // the shared clock by default

private:
    void _fim_operacao();
    void _estado_botoes(bool ocupado);

    App& app_;
    aplicacao::Acompanhamento acompanhamento_;
    aplicacao::ResumoGlobal resumo_;
    std::vector<std::function<void()>> ao_fim_;
    std::optional<std::string> job_acompanhar_, job_farol_;
};

}  // namespace janela
