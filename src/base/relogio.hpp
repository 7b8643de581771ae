#pragma once
// The clock and the pause, behind one seam: tests replace them so nothing
// waits for real seconds and "now" is whatever the test says.
#include <chrono>
#include <functional>
#include <string>

namespace dorvalen::relogio {

using Pausa = std::function<void(std::chrono::duration<double>)>;
using Agora = std::function<std::chrono::system_clock::time_point()>;

// Waits `d` (std::this_thread::sleep_for unless replaced).
void dormir(std::chrono::duration<double> d);
// The current time (system_clock::now unless replaced).
std::chrono::system_clock::time_point agora();

// The current time (agora) as local time in a strftime form ("%d/%m/%Y %H:%M").
std::string hora_local(const char* formato);

// Replace the pause or the clock; an empty function restores the real one.
void definir_pausa(Pausa p);
void definir_agora(Agora a);

// Scoped replacement for tests.
class Substituto {
public:
    Substituto(Pausa p, Agora a = {});
    ~Substituto();
    Substituto(const Substituto&) = delete;
    Substituto& operator=(const Substituto&) = delete;
};

}  // namespace dorvalen::relogio
