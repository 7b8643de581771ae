#pragma once
// Test seams: what the tests replace in-process. Production code never calls them.
#include "download/cliente_api.hpp"

namespace cliente_api {

// Test seam: the Store test the channel header comes from (empty function:
// atualizador::empacotado).
void _definir_teste_loja(std::function<bool()> f);

}  // namespace cliente_api
