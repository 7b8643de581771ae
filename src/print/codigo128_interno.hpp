#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/codigo128.hpp"

namespace danfe {

// Sum of position × value over the symbols after the start symbol.
long _soma_ponderada(const std::vector<int>& vals);

// Symbol values of `dados` exactly as given (0-9 and A-Z only; empty for
// anything else or for no data), check and stop included. Digits alone are
// code set C throughout, an odd count with a zero in front, as the sheets
// have always drawn a key. With letters: start C when the data opens with
// four or more digits (the last of an odd run then goes in B), else start B;
// from B a run of four or more digits switches to C (its first digit stays
// in B when the run is odd); C switches back to B before a letter or a
// lone digit. Each run then takes the fewest symbols, so the whole does.
std::vector<int> _valores_128(std::string_view dados);

}  // namespace danfe
