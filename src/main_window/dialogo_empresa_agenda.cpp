// The schedule section of the company dialog: its variables, its frame and
// the schedule it yields.
#include <string>

#include "main_window/dialogo_empresa.hpp"
#include "scheduling/agenda.hpp"
#include "ui_kit/tema.hpp"

namespace janela {

void DialogEmpresa::_criar_variaveis_agenda(const configuracao::Agenda& mostrada) {
    v_ag_ativo = std::make_unique<visual::Variavel>(tk_, mostrada.ativo ? "1" : "0");
    v_ag_dias.clear();
    for (int i = 0; i < 7; ++i) {
        bool marcado = false;
        for (int d : mostrada.dias) marcado = marcado || d == i;
        v_ag_dias.push_back(std::make_unique<visual::Variavel>(tk_, marcado ? "1" : "0"));
    }
    v_ag_ini = std::make_unique<visual::Variavel>(tk_, mostrada.inicio.empty() ? "00:00" : mostrada.inicio);
    v_ag_fim = std::make_unique<visual::Variavel>(tk_, mostrada.fim.empty() ? "23:59" : mostrada.fim);
    std::string freq = "a cada 4 horas";
    for (const auto& [rotulo, horas] : agendador::FREQUENCIAS)
        if (horas == mostrada.intervalo_h) {
            freq = std::string(rotulo);
            break;
        }
    v_ag_freq = std::make_unique<visual::Variavel>(tk_, freq);
    v_ag_info = std::make_unique<visual::Variavel>(tk_, "");
}

void DialogEmpresa::_montar_agenda(int linha) {
    w_agenda = form + ".agenda";
    tk_("ttk::labelframe", w_agenda, "-text", "Agendamento automático (Agendador do Windows)", "-padding", 8);
    tk_("grid", w_agenda, "-row", linha, "-column", 0, "-columnspan", 3, "-sticky", "ew", "-padx", 6, "-pady", 5);
    const std::string ativo = w_agenda + ".ativo";
    tk_("ttk::checkbutton", ativo, "-text", "Buscar automaticamente as notas desta empresa", "-variable",
        v_ag_ativo->nome(), "-command", tk_.comando_de(ativo, [this] { _ag_atualiza(); }));
    tk_("grid", ativo, "-row", 0, "-column", 0, "-columnspan", 8, "-sticky", "w");
    tk_("ttk::label", w_agenda + ".ldias", "-text", "Dias:");
    tk_("grid", w_agenda + ".ldias", "-row", 1, "-column", 0, "-sticky", "w");
    for (int i = 0; i < 7; ++i) {
        const std::string c = w_agenda + ".d" + std::to_string(i);
        tk_("ttk::checkbutton", c, "-text", agendador::dia_exibido(i), "-variable", v_ag_dias[i]->nome(), "-command",
            tk_.comando_de(c, [this] { _ag_atualiza(); }));
        tk_("grid", c, "-row", 1, "-column", i + 1, "-sticky", "w");
    }
    visual::Lista rotulos;
    for (const auto& f : agendador::FREQUENCIAS) rotulos.emplace_back(f.first);
    const std::string freq = w_agenda + ".freq";
    tk_("ttk::label", w_agenda + ".lfreq", "-text", "Frequência:");
    tk_("grid", w_agenda + ".lfreq", "-row", 2, "-column", 0, "-sticky", "w");
    tk_("ttk::combobox", freq, "-state", "readonly", "-width", 15, "-values", rotulos, "-textvariable",
        v_ag_freq->nome());
    tk_("grid", freq, "-row", 2, "-column", 1, "-columnspan", 3, "-sticky", "w");
    tk_.vincular(freq, "<<ComboboxSelected>>", [this] { _ag_atualiza(); });
    _e_ini = w_agenda + ".ini";
    _e_fim = w_agenda + ".fim";
    tk_("ttk::label", w_agenda + ".das", "-text", "das");
    tk_("ttk::entry", _e_ini, "-width", 6, "-textvariable", v_ag_ini->nome());
    tk_("ttk::label", w_agenda + ".ate", "-text", "até");
    tk_("ttk::entry", _e_fim, "-width", 6, "-textvariable", v_ag_fim->nome());
    tk_("grid", w_agenda + ".das", "-row", 2, "-column", 4);
    tk_("grid", _e_ini, "-row", 2, "-column", 5);
    tk_("grid", w_agenda + ".ate", "-row", 2, "-column", 6);
    tk_("grid", _e_fim, "-row", 2, "-column", 7);
    const std::string info = w_agenda + ".info";
    tk_("ttk::label", info, "-textvariable", v_ag_info->nome(), "-foreground", visual::AZUL_ESCURO, "-justify", "left");
    tk_("grid", info, "-row", 3, "-column", 0, "-columnspan", 8, "-sticky", "w", "-pady", visual::Lista{"6", "0"});
    _ag_atualiza();
}

configuracao::Agenda DialogEmpresa::_agenda_atual() {
    configuracao::Agenda a;
    a.ativo = booleano(*v_ag_ativo);
    for (int i = 0; i < 7; ++i)
        if (booleano(*v_ag_dias[i])) a.dias.push_back(i);
    auto aparar = [](std::string s) {
        const auto b = s.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return std::string();
        return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
    };
    a.inicio = aparar(v_ag_ini->valor());
    a.fim = aparar(v_ag_fim->valor());
    a.intervalo_h = 4;
    for (const auto& [rotulo, horas] : agendador::FREQUENCIAS)
        if (rotulo == v_ag_freq->valor()) a.intervalo_h = horas;
    return a;
}

void DialogEmpresa::_ag_atualiza() {
    const configuracao::Agenda a = _agenda_atual();
    if (!_e_fim.empty()) tk_(_e_fim, "configure", "-state", a.intervalo_h != 0 ? "normal" : "disabled");
    if (!a.ativo) {
        v_ag_info->definir("Desativado — só baixa quando você clicar em ▶ Baixar notas.");
        return;
    }
    const auto erros = agendador::validar(a);
    if (!erros.empty()) {
        std::string l = erros.front();
        const std::string pre = "• Agendamento: ";
        if (l.rfind(pre, 0) == 0) l = l.substr(pre.size());
        v_ag_info->definir("⚠ " + l);
        return;
    }
    v_ag_info->definir(agendador::resumo(a));
}

}  // namespace janela
