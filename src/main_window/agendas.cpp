/*
 * Carries each company's schedule over to the Windows scheduler through agendador and tells the
 * outcome in the log or a box. The call for one company, the menu's re-apply and the start-up
 * repair all go through aplicar, while the report only reads. The two runs over several companies
 * hand aplicar one shared flag, so its question about the old task comes up at most once a run.
 */
#include "main_window/agendas.hpp"

#include <filesystem>

#include "application/constantes.hpp"
#include "config/versao.hpp"
#include "scheduling/agenda.hpp"
#include "scheduling/tarefas.hpp"

namespace janela {

namespace {
std::string titulo() { return std::string(aplicacao::APP_NOME); }
}  // namespace

Agendas::Agendas(JanelaAgendas janela) : j_(std::move(janela)) {
    j_.acoes["_ver_agendas"] = [this] { _ver_agendas(); };
    j_.acoes["_reaplicar_agendas"] = [this] { _reaplicar_agendas(); };
    j_.acoes["_abrir_agendador"] = [] { agendador::abrir_agendador(); };
}

bool Agendas::_aplicar_agenda(const configuracao::Empresa& emp, bool avisar) { return aplicar(emp, avisar, nullptr); }

bool Agendas::aplicar(const configuracao::Empresa& emp, bool avisar, bool* ja_perguntou) {
    const dorvalen::Resultado r = agendador::aplicar(emp, std::filesystem::path(j_.pasta_programa()));
    j_.comum.log("[Agenda] " + emp.nome + ": " + r.mensagem);
    if (!r.ok && avisar) j_.comum.dialogos.aviso(titulo(), "Agendamento de '" + emp.nome + "':\n" + r.mensagem);
    // The scheduler is asked about the old task only after a success, for an active schedule, and
    // when this run has not asked yet. A null ja_perguntou keeps no memory, so the next single
    // call may ask again. The flag is set before the box opens, so a "no" also holds for the rest
    // of the run.
    if (r.ok && emp.agenda.ativo && !(ja_perguntou && *ja_perguntou) && agendador::existe_tarefa_antiga()) {
        if (ja_perguntou) *ja_perguntou = true;
        const bool sim = j_.comum.dialogos.sim_nao(
            titulo(), "Existe a tarefa antiga '" + std::string(agendador::TAREFA_ANTIGA) +
                          "' que baixa TODAS as empresas juntas (criada pelo agendar_windows.bat).\n\n"
                          "Remover para não duplicar as buscas?");
        if (sim && agendador::remover_tarefa_antiga()) j_.comum.log("[Agenda] Tarefa antiga removida.");
    }
    return r.ok;
}

void Agendas::_reaplicar_agendas() {
    int ok = 0, erro = 0;
    bool ja_perguntou = false;
    // A copy: a box shown meanwhile runs the event loop.
    const std::vector<configuracao::Empresa> empresas = j_.comum.estado.config.empresas;
    // The conditional yields the counter itself, so ++ lands on ok or erro: three companies with
    // one failure give "2 ok, 1 com erro". Inactive schedules are passed on and counted too.
    for (const auto& emp : empresas) (aplicar(emp, false, &ja_perguntou) ? ok : erro)++;
    j_.comum.dialogos.info(titulo(), "Agendamentos recriados: " + std::to_string(ok) + " ok, " + std::to_string(erro) +
                                         " com erro.\nDetalhes no Log.");
}

void Agendas::_ver_agendas() {
    std::string empresas;
    for (const auto& emp : j_.comum.estado.config.empresas) {
        if (!empresas.empty()) empresas += "\n";
        empresas += "• " + emp.nome + ": " + agendador::resumo(emp.agenda);
    }
    const std::vector<std::string> tarefas = agendador::tarefas_existentes();
    std::string lista;
    for (const auto& t : tarefas) lista += (lista.empty() ? "" : "\n") + t;
    j_.comum.dialogos.info(titulo(), "Agenda cadastrada por empresa:\n" + empresas +
                                         "\n\nTarefas no Agendador do Windows (" + std::to_string(tarefas.size()) +
                                         "):\n" + (tarefas.empty() ? "(nenhuma)" : lista));
}

void Agendas::_reparar_agendas() {
    // Also copies, since aplicar can open its question box in the middle of the loop.
    std::vector<configuracao::Empresa> ativas;
    for (const auto& emp : j_.comum.estado.config.empresas)
        if (emp.agenda.ativo) ativas.push_back(emp);
    int erros = 0;
    bool ja_perguntou = false;
    for (const auto& emp : ativas)
        if (!aplicar(emp, false, &ja_perguntou)) ++erros;
    const std::string versao(atualizador::VERSAO);
    if (!ativas.empty()) {
        std::string linha = "[Agenda] Tarefas do Windows conferidas/recriadas para a v" + versao + ": " +
                            std::to_string(static_cast<int>(ativas.size()) - erros) + " ok";
        if (erros > 0) linha += ", " + std::to_string(erros) + " com erro (veja acima)";
        j_.comum.log(linha + ".");
    }
    // With no active schedule erros stays 0, so the version is recorded without a log line.
    if (erros > 0) return;
    j_.comum.estado.config.agendas_versao = versao;
    j_.salvar_ou_avisar();
}

}  // namespace janela
