#pragma once
// The main window's share of the scheduled tasks: one company's schedule
// applied (after an add or an edit), every schedule re-applied from the
// menu, the report of schedules next to the scheduler's tasks, and the
// repair of the tasks at the first start under a new version. Everything
// runs on the Tk thread and waits for the scheduler tool.
#include <functional>
#include <string>

#include "application/acoes.hpp"
#include "config/registros.hpp"
#include "main_window/janela_partes.hpp"

namespace janela {

// What the schedule part takes from the window, and nothing more.
struct JanelaAgendas {
    JanelaComum comum;                            // the companies, the version a repair records; boxes and log
    aplicacao::AcoesNomeadas<std::function<void()>>& acoes;  // its three menu actions are registered here
    std::function<std::string()> pasta_programa;  // where the program a task runs lies
    std::function<bool()> salvar_ou_avisar;       // saves the recorded version; a failure shows a box
};

class Agendas {
public:
    // Registers "_ver_agendas", "_reaplicar_agendas" and "_abrir_agendador"
    // (the scheduler tool itself) in `janela.acoes`.
    explicit Agendas(JanelaAgendas janela);

    // Has the scheduler replace the company's task by its schedule's; logs
    // the outcome, warns in a box on failure when `avisar`, and after a
    // success of an active schedule offers to remove the legacy
    // all-companies task. True when the scheduler reported success.
    bool _aplicar_agenda(const configuracao::Empresa& emp, bool avisar = true);
    // Menu "Recriar agendamentos de todas as empresas".
    void _reaplicar_agendas();
    // Menu "Ver agendamentos".
    void _ver_agendas();
    // Start-up: re-creates the tasks of every active schedule; the version is
    // recorded only when none failed.
    void _reparar_agendas();

private:
    // `ja_perguntou`, when given, lets a run over many companies ask about
    // the legacy task only once.
    bool aplicar(const configuracao::Empresa& emp, bool avisar, bool* ja_perguntou);
    JanelaAgendas j_;
};

}  // namespace janela
