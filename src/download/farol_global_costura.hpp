#pragma once
// Test seams: what the tests replace in-process. Production code never calls them.
#include "download/farol_global.hpp"

namespace farol_global {

// Replaces the sender. Reports still waiting are dropped (they were meant for
// the sender being replaced), and a call into that sender finishes before
// this returns, so the old one is never called afterwards.
void _definir_enviador(Enviador e);

}  // namespace farol_global
