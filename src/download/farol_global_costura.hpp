#pragma once
// Test seams: what the tests replace in-process. Production code never calls them.
#include "download/farol_global.hpp"

namespace farol_global {

void _definir_enviador(Enviador e);

}  // namespace farol_global
