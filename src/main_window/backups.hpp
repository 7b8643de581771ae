#pragma once
// The main window's backups: the manual backup and the restore (menu
// "Arquivo"), taking a restored configuration as the window's own, the
// backup reminder and the start-up clean-up of the pre-update backups.
#include <memory>
#include <string>

#include "config/registros.hpp"

namespace janela {

class App;

class Backups {
public:
    explicit Backups(App& app) : app_(app) {}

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
    App& app_;
    // Completions and timers that outlive the window find this gone.
    std::shared_ptr<int> vida_ = std::make_shared<int>(0);
};

// Whether `destino` lies in `pasta` or below it, whole folder names compared
// (links resolved as far as the paths exist).
bool dentro_da_pasta(const std::string& destino, const std::string& pasta);
// The text of the clean-up's message for `liberado` bytes; empty when it
// freed 1 GiB or less.
std::string aviso_limpeza(unsigned long long liberado);

}  // namespace janela
