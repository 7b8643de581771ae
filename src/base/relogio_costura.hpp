#pragma once
// Test seam of the clock and the pause. Production code never calls it.
#include "base/relogio.hpp"

namespace dorvalen::relogio {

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
