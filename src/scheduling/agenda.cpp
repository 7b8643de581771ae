/*
 * Turns a schedule's typed times and weekday list into error messages, run times and a one-line
 * summary, keeping no state between calls. Both times go through _hhmm, which yields a normalised
 * "HH:MM" or nothing, and _min turns that into minutes for comparing and stepping. validar reports
 * a time that cannot be read, while horarios_do_dia falls back to the ends of the day, so resumo
 * can describe a schedule that would not pass validation.
 */
#include "scheduling/agenda.hpp"
#include "scheduling/agenda_interno.hpp"

#include "base/texto.hpp"

#include <unicode/uchar.h>

#include <algorithm>

namespace agendador {

namespace tx = dorvalen::texto;

// Read from its object, so that a save writes every key of it.
const Agenda AGENDA_PADRAO = Agenda::carregar({
    {"ativo", false},
    {"dias", {0, 1, 2, 3, 4}},
    {"inicio", "00:00"},
    {"fim", "23:59"},
    {"intervalo_h", 4},
});

namespace {

std::string dois_digitos(int n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

// Takes minutes since midnight: 545 gives 9 and 5, hence "09:05".
std::string hhmm_de_minutos(int t) { return dois_digitos(t / 60) + ":" + dois_digitos(t % 60); }

}  // namespace

std::string dia_exibido(int indice) {
    if (indice < 0 || indice >= static_cast<int>(DIAS.size())) return {};
    std::string s(DIAS[static_cast<std::size_t>(indice)]);
    return s.substr(0, 1) + tx::minusculas_ascii(s.substr(1));
}


// Digits are matched by Unicode category, so decimal digits of other scripts are accepted and come
// out as ASCII. "9:30" and "930" both give "09:30"; "9:5" is refused.
std::optional<std::string> _hhmm(std::string_view txt) {
    const std::string limpo = tx::strip(txt);
    // Decimal digit values, with -1 standing for the one optional colon.
    std::vector<int> partes;
    std::size_t i = 0;
    while (i < limpo.size()) {
        const char32_t c = tx::utf8_proximo(limpo, i);
        if (c == U':') {
            partes.push_back(-1);
        } else if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
            partes.push_back(u_charDigitValue(static_cast<UChar32>(c)));
        } else {
            return std::nullopt;
        }
    }
    const auto dois_pontos = std::count(partes.begin(), partes.end(), -1);
    std::vector<int> horas, minutos;
    if (dois_pontos == 1) {
        const auto pos = std::find(partes.begin(), partes.end(), -1);
        horas.assign(partes.begin(), pos);
        minutos.assign(pos + 1, partes.end());
        if (horas.empty() || horas.size() > 2 || minutos.size() != 2) return std::nullopt;
    } else if (dois_pontos == 0 && (partes.size() == 3 || partes.size() == 4)) {
        // Without a colon the last two digits are the minutes, so "930" splits into 9 and 30.
        horas.assign(partes.begin(), partes.end() - 2);
        minutos.assign(partes.end() - 2, partes.end());
    } else {
        return std::nullopt;
    }
    int h = 0, m = 0;
    for (int d : horas) h = h * 10 + d;
    for (int d : minutos) m = m * 10 + d;
    if (h > 23 || m > 59) return std::nullopt;
    return dois_digitos(h) + ":" + dois_digitos(m);
}

// Reads fixed positions, so it relies on the form _hhmm returns: "09:30" gives 570. Another length
// counts as midnight.
int _min(std::string_view hhmm) {
    if (hhmm.size() != 5) return 0;
    return ((hhmm[0] - '0') * 10 + (hhmm[1] - '0')) * 60 + (hhmm[3] - '0') * 10 + (hhmm[4] - '0');
}

int intervalo_horas(const Agenda& agenda) { return agenda.intervalo_h; }

std::vector<int> dias_validos(const Agenda& agenda) {
    // Sorted in a copy, which lets resumo compare the list with its fixed weekday sets.
    std::vector<int> dias = agenda.dias;
    std::sort(dias.begin(), dias.end());
    return dias;
}

std::vector<std::string> validar(const Agenda& agenda) {
    std::vector<std::string> erros;
    if (!agenda.ativo) return erros;
    if (dias_validos(agenda).empty()) erros.emplace_back("• Agendamento: marque pelo menos um dia da semana.");
    const auto ini = _hhmm(agenda.inicio);
    if (!ini) erros.emplace_back("• Agendamento: horário inicial inválido (use HH:MM).");
    // With one run a day the end time is unused, so an unreadable one is not reported.
    if (intervalo_horas(agenda) != 0) {
        const auto fim = _hhmm(agenda.fim);
        if (!fim) erros.emplace_back("• Agendamento: horário final inválido (use HH:MM).");
        if (ini && fim && _min(*fim) <= _min(*ini))
            erros.emplace_back("• Agendamento: o horário final deve ser depois do inicial.");
    }
    return erros;
}

std::vector<std::string> horarios_do_dia(const Agenda& agenda) {
    const std::string ini = _hhmm(agenda.inicio).value_or("00:00");
    const int n = intervalo_horas(agenda);
    if (n == 0) return {ini};
    const std::string fim = _hhmm(agenda.fim).value_or("23:59");
    std::vector<std::string> r;
    // The end is inclusive. From 00:00 to 23:59 every 4 hours, t goes 0, 240, up to 1200, giving
    // six runs, the last at 20:00. An end before the start gives an empty list.
    for (int t = _min(ini), f = _min(fim); t <= f; t += n * 60) r.push_back(hhmm_de_minutos(t));
    return r;
}

std::string resumo(const Agenda& agenda) {
    if (!agenda.ativo) return "—";
    const std::vector<int> dias = dias_validos(agenda);
    std::string parte_dias;
    if (dias == std::vector<int>{0, 1, 2, 3, 4, 5, 6}) {
        parte_dias = "Todo dia";
    } else if (dias == std::vector<int>{0, 1, 2, 3, 4}) {
        parte_dias = "Seg-Sex";
    } else {
        for (std::size_t k = 0; k < dias.size(); ++k) {
            if (k) parte_dias += ",";
            parte_dias += dia_exibido(dias[k]);
        }
    }
    const std::vector<std::string> h = horarios_do_dia(agenda);
    if (h.empty()) return parte_dias + " · sem horário (o final é antes do inicial)";
    if (h.size() == 1) return parte_dias + " · " + h.front();
    // Six runs from Monday to Friday read "Seg-Sex · 6x/dia (00:00…20:00)".
    return parte_dias + " · " + std::to_string(h.size()) + "x/dia (" + h.front() + "…" + h.back() + ")";
}

}  // namespace agendador
