#pragma once
// What the company dialog's schedule section decides, without Tk: the time
// fields' typing mask and completion, the weekday shortcuts, the frequency
// labels, the schedule the section starts from and the one it returns, and
// the live summary line.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/registros.hpp"

namespace aplicacao {

using configuracao::Agenda;

// Weekdays of the two shortcut buttons.
inline const std::vector<int> DIAS_SEG_A_SEX = {0, 1, 2, 3, 4};
inline const std::vector<int> DIAS_TODOS = {0, 1, 2, 3, 4, 5, 6};

// The frequency chosen when the stored hours match no label.
inline constexpr std::string_view FREQUENCIA_PADRAO = "a cada 4 horas";

// Summary texts of the section.
inline constexpr std::string_view RESUMO_DESATIVADO = "Desativado — só baixa quando você clicar em ▶ Baixar notas.";
inline constexpr std::string_view LINHA_TOKEN = "(token A3: o Windows pedirá o PIN em cada horário)";

// Keys whose release leaves a time field alone (moving the cursor, leaving
// the field), by their Tk key symbol.
bool tecla_sem_mascara_hora(std::string_view keysym);

// The time field's text after a key release: its first four ASCII digits,
// as typed up to two ("1", "12"), else two digits, ":" and the rest
// ("12:3", "12:34"). Every other character is dropped.
std::string mascara_hora(std::string_view texto);

// The completed time when a field loses the focus: one or two digits are the
// hour with "00" minutes, three get a leading "0", four are used as they
// are; always "HH:MM". None when the text holds no digit (it stays as it is).
// No range is checked ("99:00" stays).
std::optional<std::string> completa_hora(std::string_view texto);

// The frequency label of `intervalo_h`: the first of the table with those
// hours, else FREQUENCIA_PADRAO.
std::string rotulo_frequencia(int intervalo_h);
// The hours of a frequency label; 4 for a label not in the table.
int horas_da_frequencia(std::string_view rotulo);

// The schedule the section shows for a company: the default schedule with
// each key the company's record holds laid over it (a company without one
// gets the defaults).
Agenda agenda_exibida(const Agenda& da_empresa);

// The section's fields as a new schedule: the days checked, ascending; both
// times without surrounding blanks; the frequency's hours. Not validated.
Agenda agenda_dos_campos(bool ativo, const std::array<bool, 7>& dias, std::string_view inicio, std::string_view fim,
                         std::string_view frequencia);

// Whether the end-time field takes input: only when runs repeat.
bool fim_habilitado(const Agenda& agenda);

// The summary line under the section: off; or the first validation problem
// as "⚠ …"; or the schedule's description, "  →  " and up to eight run times
// (" …" when there are more), with LINHA_TOKEN on a second line for a
// store certificate (`token`).
std::string resumo_da_secao(const Agenda& agenda, bool token);

}  // namespace aplicacao
