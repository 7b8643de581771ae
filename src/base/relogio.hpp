#pragma once
// The clock and the pause, behind one seam: tests replace them (relogio_costura.hpp)
// so nothing waits for real seconds and "now" is whatever the test says.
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

// Today's date in local time, by agora().
std::chrono::year_month_day hoje();

// A date as the user reads it: 07/05/2024.
std::string data_br(const std::chrono::year_month_day& d);
// The UTC day of an instant the same way (certificate validity is UTC).
std::string data_br_utc(std::chrono::system_clock::time_point t);

}  // namespace dorvalen::relogio
