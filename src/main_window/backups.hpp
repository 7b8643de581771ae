#pragma once
// The main window's backups: the manual backup and the restore (menu
// "Arquivo"), taking a restored configuration as the window's own, the
// backup reminder and the start-up clean-up of the pre-update backups.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "application/acoes.hpp"
#include "application/operacao.hpp"
#include "config/registros.hpp"
#include "main_window/janela_partes.hpp"
#include "store/armazenamento.hpp"
#include "store/trava_pasta.hpp"
#include "ui_kit/tk.hpp"

namespace janela {

// The window's variables of the settings a restore brings back: their
// traces write the state, so a restore sets them before it takes the state.
struct VariaveisBackup {
    visual::Variavel& pasta;
    visual::Variavel& recebidas;
    visual::Variavel& automatico;
    visual::Variavel& auto_min;
    visual::Variavel& dicas;
    visual::Variavel& email_entrada;
    visual::Variavel& backup_dias;
};

// What the backup part takes from the window, and nothing more.
struct JanelaBackups {
    JanelaComum comum;
    aplicacao::AcoesNomeadas<std::function<void()>>& acoes;  // its two menu actions are registered here
    aplicacao::OperacaoRastreada& operacao;  // whether one runs, and the queue the clean-up posts to
    // The store and the window's hold on its folder: flushed before a
    // backup, both let go for a restore.
    std::unique_ptr<nfse_core::Armazenamento>& arm;
    std::optional<nfse_core::TravaPasta>& trava_pasta;
    VariaveisBackup variaveis;
    std::function<configuracao::Configuracao()> config;  // the record a backup copies and a save writes
    std::function<void()> persistir_config;              // saves it; throws when it cannot
    std::function<void()> abrir_armazenamento;           // the data folder's store, after a restore
    std::function<void()> recarregar;                    // the document table
    std::function<void()> agendar_auto;                  // the automatic download's next tick
    std::function<void()> refresh_empresas;              // the company table
    std::function<bool()> tour_aberto;                   // the first-steps tour is on screen
    std::string janela;                                  // the Tk window whose end drops the clean-up's completion
};

class Backups {
public:
    // Registers "_fazer_backup" and "_restaurar_backup" in `janela.acoes`.
    explicit Backups(JanelaBackups janela);

    // "Fazer backup (.zip)…": asks about the certificate files and where to
    // save, refuses a place inside the data folder, writes the archive with
    // the company passwords blank and records the time.
    void _fazer_backup();
    // "Restaurar backup…": picks the archive and the folder, confirms,
    // closes the store, restores and takes the restored configuration.
    void _restaurar_backup();
    // Makes `cfg` the window's configuration as at start-up: the stored
    // form (a restored file: passwords protected), or what carregar_config
    // gave (passwords opened).
    void _carregar_estado(configuracao::Json cfg);
    void _carregar_estado(const configuracao::Configuracao& cfg);
    // Timers: the reminder 20 s after start (again each minute while the
    // tour or a modal dialog is open), the clean-up 8 s after start.
    void _verificar_lembrete_backup();
    void _limpar_backups_gigantes();

private:
    void _lembrete();
    JanelaBackups j_;
    // Completions and timers that outlive the window find this gone.
    std::shared_ptr<int> vida_ = std::make_shared<int>(0);
};

}  // namespace janela
