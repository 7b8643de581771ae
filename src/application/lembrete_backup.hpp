#pragma once
// The backup reminder's rule: whether today's start asks for a backup, and
// the sentence the question opens with. The window decides only when to ask
// (not during the tour, not over another modal window).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace aplicacao {

// The date of an ISO 8601 date or date and time ("2025-03-05",
// "2025-03-05T10:20:30", "2025-03-05 10:20", with seconds, fractions or an
// offset after the minutes), or none for anything else.
std::optional<std::chrono::year_month_day> data_iso(std::string_view s);
// "2025-03-05".
std::string texto_iso(const std::chrono::year_month_day& d);

// Whether the reminder is on at all: a positive interval and at least one
// company.
bool lembrete_backup_ligado(long long dias, bool tem_empresas);

// What the reminder knows on a start.
struct DadosLembrete {
    long long dias = 0;          // the interval in days
    std::string ultimo;          // the last backup (ISO date or date and time), "" for none
    std::string adiado_em;       // the day the reminder was last put off (ISO date), "" for none
    std::chrono::year_month_day hoje;
};

// The sentence that opens the question ("Você ainda não fez nenhum
// backup." or "Seu último backup foi em dd/mm/aaaa (há N dias)."), or none
// when nothing is due today: the reminder is off, was put off today, or the
// last backup is less than `dias` days old. A last-backup date that does not
// read counts as none made.
std::optional<std::string> frase_lembrete_backup(const DadosLembrete& d);

}  // namespace aplicacao
