#pragma once
// A company's download schedule (`Agenda`, the `agenda` key of its record) and
// the pure functions that check, expand and summarise it. Nothing here touches
// a file, the scheduler or a thread.
#include "config/registros.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agendador {

using Agenda = configuracao::Agenda;

// The schedule a new company starts with: inactive, Monday to Friday, from
// 00:00 to 23:59, every 4 hours. Copy it; never change it. (Not for use by
// other static initialisers.)
extern const Agenda AGENDA_PADRAO;

// Weekday labels (0 = Monday) and the scheduler tool's day names.
inline constexpr std::array<std::string_view, 7> DIAS = {"SEG", "TER", "QUA", "QUI", "SEX", "SAB", "DOM"};
inline constexpr std::array<std::string_view, 7> DIAS_WIN = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};

// Frequency labels, in the order the company dialog offers them, with their
// `intervalo_h` value.
inline constexpr std::array<std::pair<std::string_view, int>, 8> FREQUENCIAS = {{
    {"1 vez por dia", 0},
    {"a cada 1 hora", 1},
    {"a cada 2 horas", 2},
    {"a cada 3 horas", 3},
    {"a cada 4 horas", 4},
    {"a cada 6 horas", 6},
    {"a cada 8 horas", 8},
    {"a cada 12 horas", 12},
}};

// A DIAS label as shown: first letter upper case, the rest lower ("Seg").
std::string dia_exibido(int indice);

// Hours between two runs of a day: 1-23, or 0 for one run a day (the record
// reads anything else as 0).
int intervalo_horas(const Agenda& agenda);
// The weekday numbers of `dias`, sorted ascending, repeats kept.
std::vector<int> dias_validos(const Agenda& agenda);

// The schedule's error messages, in order; empty when inactive or valid.
std::vector<std::string> validar(const Agenda& agenda);
// The run times "HH:MM" of one scheduled day, ascending.
std::vector<std::string> horarios_do_dia(const Agenda& agenda);
// The one-line summary ("—" when inactive, which a missing record is).
std::string resumo(const Agenda& agenda);

}  // namespace agendador
