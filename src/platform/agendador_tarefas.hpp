#pragma once
// Our stand-in for the Windows Task Scheduler and its command-line tool: the
// tasks are JSON files in a per-user folder, and each one is mirrored into
// the user's crontab between two marker lines of its own, so it really runs.
// The tool program (dorvalen-schtasks) is a thin main around `executar_ferramenta`.
//
// Call forms (options in any letter case, "/" or "-"):
//   /Create [/F] /TN name /TR command /SC WEEKLY /D days /ST HH:MM [/RI min /DU HHHH:MM]
//   /Query /FO CSV /NH        every task: "\Folder\Name","N/A","Pronto"
//   /Query /TN name           exit 0 when the task exists
//   /Delete /TN name /F
//   /Run /TN name             starts the task's command now
// Exit code 0 on success; 1 with an "ERRO: " text on standard error otherwise.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma::agendador_tarefas {

struct Tarefa {
    std::string caminho;             // full path with a leading backslash
    std::string comando;             // Windows-style command line (/TR)
    std::vector<std::string> dias;   // MON … SUN
    std::string inicio;              // HH:MM
    int repeticao_min = 0;           // /RI, 0 when it does not repeat
    int duracao_min = 0;             // /DU in minutes
};

struct Configuracao {
    std::filesystem::path pasta;     // where the task files live
    std::string crontab;             // absolute path of crontab; empty: no mirror
};

// The per-user task folder: <local app data>/dorvalen/agendador.
std::filesystem::path pasta_padrao();

// Runs one call of the tool. Returns the exit code; `saida` and `erro` get
// what goes to standard output and standard error.
int executar_ferramenta(const std::vector<std::string>& args, const Configuracao& cfg, std::string& saida,
                        std::string& erro);

// Splits a Windows-style command line into its arguments (the inverse of the
// quoting the program writes into /TR).
std::vector<std::string> dividir_linha_de_comando(std::string_view linha);

// The crontab lines of the tasks, between the marker lines; empty when there
// is no task.
std::string bloco_crontab(const std::vector<Tarefa>& tarefas);
// `atual` with any earlier block removed and `bloco` appended; every other
// line is kept exactly as it was.
std::string mesclar_crontab(std::string_view atual, std::string_view bloco);

inline constexpr std::string_view MARCA_INICIO = "# >>> dorvalen-schtasks: tarefas agendadas (não edite este bloco) >>>";
inline constexpr std::string_view MARCA_FIM = "# <<< dorvalen-schtasks <<<";

}  // namespace plataforma::agendador_tarefas
