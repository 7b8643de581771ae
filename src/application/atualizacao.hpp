#pragma once
// The updates' rules without Tk: how the way back to a saved copy of the
// program names that copy.
#include <string>

namespace aplicacao {

// A copy's time stamp as the offer shows it: "20260512_143005" -> "12/05/2026
// 14:30"; a stamp too short for that is shown as it is.
std::string quando_legivel(const std::string& quando);

}  // namespace aplicacao
