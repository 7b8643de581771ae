#pragma once
// Code 128 (ISO/IEC 15417): the one pattern table of the project, and the
// code set C bar code of an access key drawn as inline SVG.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace danfe {

// Bar and space widths, in modules, of every symbol value 0-106 (105 is
// start C, 106 the stop pattern with its final bar).
extern const std::array<std::string_view, 107> CODE128;

// Symbol values of the digits of `numero` in code set C: start, pairs,
// check, stop. Empty when there are no digits.
std::vector<int> valores_128c(std::string_view numero);

// The SVG element (class "bc", `altura_mm` high, stretched to its box) of
// the digits of `numero`; empty when it holds no digit.
std::string barcode128c(std::string_view numero, double altura_mm = 11);

}  // namespace danfe
