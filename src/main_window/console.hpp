#pragma once
// The download console of the main window ("▶  Baixar notas", "■ Parar",
// the status label and the tracked worker), automatic mode's download, the
// watcher of headless runs and the two header beacons. The decisions live
// in application/ (console, acompanhamento, farois); this part wires them
// to the window's widgets and timers.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "application/acoes.hpp"
#include "application/acompanhamento.hpp"
#include "application/console.hpp"
#include "application/farois.hpp"
#include "application/operacao.hpp"
#include "main_window/janela_partes.hpp"

namespace janela {

// What the download console takes from the window, and nothing more.
struct JanelaConsole {
    JanelaComum comum;
    PainelOcupado ocupado;
    aplicacao::AcoesNomeadas<std::function<void()>>& acoes;  // "_baixar_click" is registered here
    // The widgets it reads, the window's own paths (set as the window builds
    // them, so held by reference): the company list whose selection a
    // download takes, and the header beacons' keys and labels.
    const std::string& tree_emp;
    const std::vector<std::string>& farol_ordem;
    const std::map<std::string, std::string>& farol_lbl;
    std::function<void()> persistir_config;            // saves the configuration; throws when it cannot
    std::function<void()> abrir_armazenamento;         // opens the store of the data folder
    std::function<void()> recarregar;                  // the document table's reload
    aplicacao::ResumoGlobal::Consulta consulta_farol;  // the maker API's summary query (a real one when empty)
};

class Console {
public:
    // Registers "_baixar_click" in `janela.acoes`. The window calls
    // `_tick_auto` at each automatic tick and `_fim_operacao` at the end of
    // every tracked operation.
    explicit Console(JanelaConsole janela);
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
    // The end of a tracked operation, after the window has given the buttons
    // back: the status line, the table reload, the beacons, then each `ao_fim`.
    void _fim_operacao();

    // ---- watcher of headless runs and beacons -------------------------------
    void _acompanhar_busca_automatica();
    void _atualizar_farol();
    void _buscar_farol_global();
    aplicacao::ResumoGlobal& resumo() { return resumo_; }

    // ---- seams --------------------------------------------------------------
    aplicacao::LotesDownload lotes = aplicacao::lotes_padrao();
    std::function<std::chrono::system_clock::time_point()> agora;  // the shared clock by default

private:
    void _estado_botoes(bool ocupado);

    JanelaConsole j_;
    aplicacao::Acompanhamento acompanhamento_;
    aplicacao::ResumoGlobal resumo_;
    std::vector<std::function<void()>> ao_fim_;
    std::optional<std::string> job_acompanhar_, job_farol_;
};

}  // namespace janela
