/*
 * Reads the time and pauses through two replaceable functions guarded by one mutex; where none is
 * set, the system clock or a real sleep does the work. The local-time text and today's date start
 * from agora(), so replacing the clock moves them too.
 */
#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace dorvalen::relogio {

namespace {
std::mutex g_mutex;
Pausa g_pausa;
Agora g_agora;
}  // namespace

void dormir(std::chrono::duration<double> d) {
    // The function is copied under the lock and called after its release, so a long pause holds up
    // no other caller.
    Pausa p;
    {
        std::lock_guard l(g_mutex);
        p = g_pausa;
    }
    if (p) {
        p(d);
    } else if (d.count() > 0) {
        std::this_thread::sleep_for(d);
    }
}

std::chrono::system_clock::time_point agora() {
    Agora a;
    {
        std::lock_guard l(g_mutex);
        a = g_agora;
    }
    return a ? a() : std::chrono::system_clock::now();
}

std::string hora_local(const char* formato) {
    const std::time_t t = std::chrono::system_clock::to_time_t(agora());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, formato, &tm);
    // strftime returns 0 when the result does not fit in the buffer, which gives an empty string
    // here.
    return std::string(buf, n);
}

std::chrono::year_month_day hoje() {
    const std::time_t t = std::chrono::system_clock::to_time_t(agora());
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 4 is May 2024.
    return std::chrono::year_month_day{std::chrono::year(tm.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

std::string data_br(const std::chrono::year_month_day& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                  static_cast<int>(d.year()));
    return buf;
}

std::string data_br_utc(std::chrono::system_clock::time_point t) {
    // floor rounds towards the past, so one second before the epoch is 31/12/1969.
    return data_br(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t)});
}

void definir_pausa(Pausa p) {
    std::lock_guard l(g_mutex);
    g_pausa = std::move(p);
}

void definir_agora(Agora a) {
    std::lock_guard l(g_mutex);
    g_agora = std::move(a);
}

Substituto::Substituto(Pausa p, Agora a) {
    definir_pausa(std::move(p));
    // An empty clock leaves the one already set in place.
    if (a) definir_agora(std::move(a));
}

Substituto::~Substituto() {
    definir_pausa({});
    definir_agora({});
}

}  // namespace dorvalen::relogio
