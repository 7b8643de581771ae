#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <string>
#include <string_view>

namespace visual {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
// "#rrggbb" (any number of leading "#", either case) -> channels.
Rgb _hex(std::string_view c);
// a + (b - a) * t per channel, truncated toward zero, as "#rrggbb".
std::string _mix(std::string_view a, std::string_view b, double t);

}  // namespace visual
