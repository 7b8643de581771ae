#pragma once
// Code 128 (ISO/IEC 15417): the one pattern table of the project, and the
// bar code of an access key drawn as inline SVG. A numeric key is code set C
// throughout; a key whose issuer's CNPJ has letters switches to code set B
// where the letters stand and back to C over the runs of digits, in the
// fewest symbols.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace danfe {

// Bar and space widths, in modules, of every symbol value 0-106 (104 is
// start B, 105 start C, 106 the stop pattern with its final bar).
extern const std::array<std::string_view, 107> CODE128;

// Symbol values of the access key in `numero` (danfse::_chave: a key keeps
// its letters, any other text its digits): start, data, check, stop. Empty
// when there is nothing to encode.
std::vector<int> valores_128c(std::string_view numero);

// The SVG element (class "bc", `altura_mm` high, stretched to its box) of
// the key in `numero`; empty when it holds no digit nor key.
std::string barcode128c(std::string_view numero, double altura_mm = 11);

}  // namespace danfe
