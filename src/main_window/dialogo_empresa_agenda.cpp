// The schedule section of the company dialog: its variables, its frame, the
// handlers of its controls and the schedule it yields. What it decides
// (mask, completion, summary) is in application/secao_agenda.
#include <algorithm>
#include <string>

#include "application/secao_agenda.hpp"
#include "main_window/dialogo_empresa.hpp"
#include "scheduling/agenda.hpp"
#include "ui_kit/tema.hpp"

namespace janela {

// Has to run before _montar_agenda, which ties its widgets to these variables by name. Clearing
// v_ag_dias first leaves exactly seven entries, and a day outside 0 to 6 in `mostrada.dias`
// matches no box and is dropped. With dias {0, 2} the boxes hold "1", "0", "1" and then four times
// "0".
void DialogEmpresa::_criar_variaveis_agenda(const configuracao::Agenda& mostrada) {
    v_ag_ativo = std::make_unique<visual::Variavel>(tk_, mostrada.ativo ? "1" : "0");
    v_ag_dias.clear();
    for (int i = 0; i < 7; ++i) {
        const bool marcado = std::find(mostrada.dias.begin(), mostrada.dias.end(), i) != mostrada.dias.end();
        v_ag_dias.push_back(std::make_unique<visual::Variavel>(tk_, marcado ? "1" : "0"));
    }
    v_ag_ini = std::make_unique<visual::Variavel>(tk_, mostrada.inicio);
    v_ag_fim = std::make_unique<visual::Variavel>(tk_, mostrada.fim);
    // The variable holds the label shown in the combobox, not the hours; _agenda_atual hands that
    // label to agenda_dos_campos.
    v_ag_freq = std::make_unique<visual::Variavel>(tk_, aplicacao::rotulo_frequencia(mostrada.intervalo_h));
    v_ag_info = std::make_unique<visual::Variavel>(tk_, "");
}

void DialogEmpresa::_montar_agenda(int linha) {
    w_agenda = form + ".agenda";
    tk_("ttk::labelframe", w_agenda, "-text", "Agendamento automático (Agendador do Windows)", "-padding",
        visual::Lista{"8", "4"});
    tk_("grid", w_agenda, "-row", linha, "-column", 0, "-columnspan", 3, "-sticky", "ew", "-padx", 6, "-pady",
        visual::Lista{"10", "0"});

    const std::string ativo = w_agenda + ".ativo";
    // Tk sets the variable before it runs -command, so _ag_atualiza already reads the new state.
    tk_("ttk::checkbutton", ativo, "-text", "Buscar automaticamente as notas desta empresa", "-variable",
        v_ag_ativo->nome(), "-command", tk_.comando_de(ativo, [this] { _ag_atualiza(); }));
    tk_("grid", ativo, "-row", 0, "-column", 0, "-columnspan", 8, "-sticky", "w");

    tk_("ttk::label", w_agenda + ".ldias", "-text", "Dias:");
    tk_("grid", w_agenda + ".ldias", "-row", 1, "-column", 0, "-sticky", "w", "-pady", 4);
    for (int i = 0; i < 7; ++i) {
        const std::string c = w_agenda + ".d" + std::to_string(i);
        tk_("ttk::checkbutton", c, "-text", agendador::dia_exibido(i), "-variable",
            v_ag_dias[static_cast<std::size_t>(i)]->nome(), "-command", tk_.comando_de(c, [this] { _ag_atualiza(); }));
        // Column 0 belongs to the "Dias:" label, so day 6 lands in column 7; that makes the eight
        // columns the full-width rows span.
        tk_("grid", c, "-row", 1, "-column", i + 1, "-sticky", "w");
    }

    const std::string atalhos = w_agenda + ".atalhos";
    tk_("ttk::frame", atalhos);
    tk_("grid", atalhos, "-row", 2, "-column", 1, "-columnspan", 7, "-sticky", "w");
    tk_("ttk::button", atalhos + ".uteis", "-text", "Seg a Sex", "-width", 10, "-command",
        tk_.comando_de(atalhos + ".uteis", [this] { _ag_dias(aplicacao::DIAS_SEG_A_SEX); }));
    tk_("pack", atalhos + ".uteis", "-side", "left");
    tk_("ttk::button", atalhos + ".todos", "-text", "Todos", "-width", 8, "-command",
        tk_.comando_de(atalhos + ".todos", [this] { _ag_dias(aplicacao::DIAS_TODOS); }));
    tk_("pack", atalhos + ".todos", "-side", "left", "-padx", 4);

    const std::string horas = w_agenda + ".horas";
    tk_("ttk::frame", horas);
    tk_("grid", horas, "-row", 3, "-column", 0, "-columnspan", 8, "-sticky", "w", "-pady", visual::Lista{"6", "2"});
    tk_("ttk::label", horas + ".lfreq", "-text", "Frequência:");
    tk_("pack", horas + ".lfreq", "-side", "left");
    visual::Lista rotulos;
    // Takes the labels in the table's order. The box is readonly, so the user can pick one of them
    // but not type another.
    for (const auto& f : agendador::FREQUENCIAS) rotulos.emplace_back(f.first);
    const std::string freq = horas + ".freq";
    tk_("ttk::combobox", freq, "-state", "readonly", "-width", 15, "-values", rotulos, "-textvariable",
        v_ag_freq->nome());
    tk_("pack", freq, "-side", "left", "-padx", visual::Lista{"4", "10"});
    tk_.vincular(freq, "<<ComboboxSelected>>", [this] { _ag_atualiza(); });
    _e_ini = horas + ".ini";
    _e_fim = horas + ".fim";
    tk_("ttk::label", horas + ".das", "-text", "das");
    tk_("pack", horas + ".das", "-side", "left");
    tk_("ttk::entry", _e_ini, "-width", 6, "-textvariable", v_ag_ini->nome());
    tk_("pack", _e_ini, "-side", "left", "-padx", 4);
    tk_("ttk::label", horas + ".ate", "-text", "até");
    tk_("pack", horas + ".ate", "-side", "left");
    tk_("ttk::entry", _e_fim, "-width", 6, "-textvariable", v_ag_fim->nome());
    tk_("pack", _e_fim, "-side", "left", "-padx", 4);

    // The handlers copy the path and a raw pointer to the variable, since the loop's own copies
    // end with each pass. The pointers refer to what v_ag_ini and v_ag_fim own now, so those
    // variables must not be recreated while these entries can still fire.
    for (auto [entrada, var] : {std::pair{_e_ini, v_ag_ini.get()}, std::pair{_e_fim, v_ag_fim.get()}}) {
        tk_.vincular(
            entrada, "<KeyRelease>",
            [this, e = entrada, v = var](const visual::Lista& a) {
                // On key release the entry's text is already in the variable. The mask goes first
                // so that the summary is computed from the masked time.
                _mask_hora(tk_, a.empty() ? std::string() : a[0], *v, e);
                _ag_atualiza();
            },
            "%K");
        // Selected once Tk is idle, so the next digit replaces the whole time.
        tk_.vincular(entrada, "<FocusIn>", [this, e = entrada] {
            // The idle callback may run after the dialog is gone. The flag is tested before `tk_`
            // is touched, because `this` would then dangle; `existe` covers a window destroyed
            // while the object still lives.
            std::weak_ptr<bool> vivo = vivo_;
            tk_.depois_ocioso([this, e, vivo] {
                if (auto v = vivo.lock(); v && *v && tk_.existe(e)) tk_(e, "selection", "range", 0, "end");
            });
        });
        tk_.vincular(entrada, "<FocusOut>", [this, v = var] {
            // Completed before the refresh, so the summary sees the full time and not the partly
            // typed one.
            _completa_hora(*v);
            _ag_atualiza();
        });
    }

    const std::string info = w_agenda + ".info";
    tk_("ttk::label", info, "-textvariable", v_ag_info->nome(), "-foreground", visual::AZUL_ESCURO, "-justify", "left");
    tk_("grid", info, "-row", 4, "-column", 0, "-columnspan", 8, "-sticky", "w", "-pady", visual::Lista{"2", "0"});
    // Comes last because it needs _e_fim built: this first call gives the end field its enabled or
    // disabled state and fills the summary line.
    _ag_atualiza();
}

// Reads the controls afresh on each call and keeps no copy. Days start as false and the loop stops
// at the shorter of the two sizes, so a missing day variable counts as unchecked.
configuracao::Agenda DialogEmpresa::_agenda_atual() {
    std::array<bool, 7> dias{};
    for (std::size_t i = 0; i < dias.size() && i < v_ag_dias.size(); ++i) dias[i] = booleano(*v_ag_dias[i]);
    return aplicacao::agenda_dos_campos(booleano(*v_ag_ativo), dias, v_ag_ini->valor(), v_ag_fim->valor(),
                                        v_ag_freq->valor());
}

void DialogEmpresa::_ag_atualiza() {
    const configuracao::Agenda a = _agenda_atual();
    // _e_fim is empty until _montar_agenda names it, and configuring a widget that no longer
    // exists is a Tcl error.
    if (!_e_fim.empty() && tk_.existe(_e_fim))
        tk_(_e_fim, "configure", "-state", aplicacao::fim_habilitado(a) ? "normal" : "disabled");
    // The summary also depends on the certificate type, so it has to be refreshed when that type
    // changes. The null test lets this run without v_ctipo.
    const bool token = v_ctipo && v_ctipo->valor() == certificado::TIPO_WIN;
    v_ag_info->definir(aplicacao::resumo_da_secao(a, token));
}

void DialogEmpresa::_ag_dias(const std::vector<int>& dias) {
    // Each box is written, so earlier choices don't survive: {0, 4} leaves the first and fifth
    // checked and the other five cleared. Setting a variable from code doesn't run the check
    // button's -command, hence the single explicit refresh afterwards.
    for (std::size_t i = 0; i < v_ag_dias.size(); ++i)
        v_ag_dias[i]->definir(std::find(dias.begin(), dias.end(), static_cast<int>(i)) != dias.end() ? "1" : "0");
    _ag_atualiza();
}

void DialogEmpresa::_mask_hora(visual::Tk& tk, const std::string& tecla, visual::Variavel& var, const std::string& w) {
    if (aplicacao::tecla_sem_mascara_hora(tecla)) return;
    const std::string atual = var.valor();
    const std::string novo = aplicacao::mascara_hora(atual);
    // Returning here leaves the cursor alone when the mask changes nothing, so the user can edit
    // in the middle of a time.
    if (novo == atual) return;
    var.definir(novo);
    // The mask may have lengthened the text; at the end, the next digit follows what was inserted.
    tk(w, "icursor", "end");
}

void DialogEmpresa::_completa_hora(visual::Variavel& var) {
    // Without a completed value the field keeps its text as typed. The summary isn't refreshed
    // here; the caller does that.
    if (auto completo = aplicacao::completa_hora(var.valor())) var.definir(*completo);
}

}  // namespace janela
