#include "application/lembrete_backup.hpp"

#include "base/relogio.hpp"

#include <cstdio>

namespace aplicacao {

namespace {

bool digitos(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int numero(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

}  // namespace

std::optional<std::chrono::year_month_day> data_iso(std::string_view s) {
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    if (!digitos(s.substr(0, 4)) || !digitos(s.substr(5, 2)) || !digitos(s.substr(8, 2))) return std::nullopt;
    const std::chrono::year_month_day d{std::chrono::year(numero(s.substr(0, 4))),
                                        std::chrono::month(static_cast<unsigned>(numero(s.substr(5, 2)))),
                                        std::chrono::day(static_cast<unsigned>(numero(s.substr(8, 2))))};
    if (!d.ok()) return std::nullopt;
    if (s.size() == 10) return d;
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    const std::string_view h = s.substr(11);
    if (h.size() < 5 || h[2] != ':' || !digitos(h.substr(0, 2)) || !digitos(h.substr(3, 2))) return std::nullopt;
    if (numero(h.substr(0, 2)) > 23 || numero(h.substr(3, 2)) > 59) return std::nullopt;
    return d;
}

std::string texto_iso(const std::chrono::year_month_day& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

bool lembrete_backup_ligado(long long dias, bool tem_empresas) { return dias > 0 && tem_empresas; }

std::optional<std::string> frase_lembrete_backup(const DadosLembrete& d) {
    if (d.dias <= 0) return std::nullopt;
    if (d.adiado_em == texto_iso(d.hoje)) return std::nullopt;
    const auto ultimo = d.ultimo.empty() ? std::nullopt : data_iso(d.ultimo);
    if (!ultimo) return "Você ainda não fez nenhum backup.";
    const long long passados = (std::chrono::sys_days(d.hoje) - std::chrono::sys_days(*ultimo)).count();
    if (passados < d.dias) return std::nullopt;
    return "Seu último backup foi em " + dorvalen::relogio::data_br(*ultimo) + " (há " + std::to_string(passados) +
           " dias).";
}

}  // namespace aplicacao
