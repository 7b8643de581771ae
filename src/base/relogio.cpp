#include "base/relogio.hpp"

#include <mutex>
#include <thread>

namespace dorvalen::relogio {

namespace {
std::mutex g_mutex;
Pausa g_pausa;
Agora g_agora;
}  // namespace

void dormir(std::chrono::duration<double> d) {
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
    if (a) definir_agora(std::move(a));
}

Substituto::~Substituto() {
    definir_pausa({});
    definir_agora({});
}

}  // namespace dorvalen::relogio
