#pragma once
// What the main window knows, as plain values: the companies, the passwords
// typed or loaded in this run, the options and filters its widgets show, the
// tour, backup-reminder and alert state. The window's Tk variables write
// into it on every change, so the snapshot and every decision below read it
// without a window.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/registros.hpp"
#include "store/nota.hpp"

namespace aplicacao {

using configuracao::ConfigSmtp;
using configuracao::Configuracao;
using configuracao::Empresa;

// Minutes between automatic downloads when none was chosen.
inline constexpr long long AUTO_MIN_PADRAO = 30;
using configuracao::BACKUP_DIAS_PADRAO;
// Answer to an action asked for while another operation runs.
inline constexpr const char* MSG_AGUARDE = "Aguarde a operação atual terminar.";

struct LogAutomatico {
    std::optional<std::string> arq;  // the headless run's log file being followed
    long long pos = 0;               // read offset in it
};

struct EstadoApp {
    // The document table (the browser fills these).
    std::vector<nfse_core::Nota> notas;
    std::vector<std::string> iids;  // row identifier of each of `notas`, as last drawn
    // Position in `notas` of each drawn row, by its identifier (see
    // nota_por_iid and indexar_linhas in tabela_notas.hpp).
    std::unordered_map<std::string, std::size_t> notas_por_iid;
    std::set<std::string> marcadas;
    std::pair<std::string, bool> ordenacao{"data", true};  // column, descending
    std::optional<std::string> auto_job;                  // pending automatic-download timer

    // The saved settings, as the typed record (companies included; their and
    // the SMTP password plain in memory). auto_min there is what was loaded:
    // what is saved comes from the minutes field below.
    Configuracao config;
    std::map<std::string, std::string> senha_mem;  // company key -> plain password of this run

    bool auto_ligado = false;    // var_auto
    std::string auto_min = "30";  // var_auto_min as the field holds it (typed text too)
    long long auto_min_valido = AUTO_MIN_PADRAO;  // the period the last number it held gives
    bool tour_em_curso = false;                   // a main-window tour is showing (_tour present)
    bool backup_adiado_sessao = false;

    // Filter bar.
    std::string f_ini, f_fim, f_busca;
    std::string f_papel = "Recebidas";
    std::string f_empresa = "Todas";
    std::string f_modelo = "Todos";

    LogAutomatico log_auto;
    bool forcar_tut_empresa = false;
    std::map<std::string, std::string> farol_dica;  // beacon key -> its tip text

    // Takes what the minutes field now holds; a number becomes the period
    // it gives (30 for 0, at least 5), the value used and saved from now on.
    void definir_auto_min(const std::string& texto);
};

// A whole number spelled by `texto` (blanks around it allowed), or none.
std::optional<long long> numero_inteiro(const std::string& texto);

// The window's state right after loading `cfg` (defaults filled in,
// passwords opened): the record itself, passwords by company key (the first
// company with the same key wins; an empty password gives no entry) and
// the automatic mode's fields.
EstadoApp estado_inicial(const Configuracao& cfg);

// Takes the saved settings of `novo` (a state from estado_inicial) into
// `estado`, as a restore does: the record, the passwords and the automatic
// mode's fields; what is no saved setting (the table, marks, filters,
// timers, tour and alert state) stays as it is.
void adotar_configuracao(EstadoApp& estado, EstadoApp&& novo);

// The record the window saves: the fixed keys in their order, each company
// rebuilt with its passwords protected by the password rule, the SMTP
// password protected; auto_min is the period the last number in the minutes
// field gives when automatic download is on (so closing with garbage typed in the
// field still saves), else 0. `estado` is not changed.
Configuracao config_dict(const EstadoApp& estado);

}  // namespace aplicacao
