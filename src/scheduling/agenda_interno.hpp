#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "scheduling/agenda.hpp"

namespace agendador {

// A time of day normalised to "HH:MM", or nothing when `txt` is not one:
// optional blanks, one or two digits, an optional colon, two digits, optional
// blanks; hours 0-23 and minutes 0-59.
std::optional<std::string> _hhmm(std::string_view txt);
inline std::optional<std::string> _hhmm(const std::string& s) { return _hhmm(std::string_view(s)); }
inline std::optional<std::string> _hhmm(const char* s) { return _hhmm(std::string_view(s ? s : "")); }

// Minutes since midnight of a normalised "HH:MM".
int _min(std::string_view hhmm);

}  // namespace agendador
