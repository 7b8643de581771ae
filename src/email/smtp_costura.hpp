#pragma once
// Test seam: what the tests shorten or move. Production code outside this
// folder never touches it.
#include <chrono>

#include "email/smtp.hpp"

namespace envio_contador {

// What the connection step may be told: the wait, and the port of the
// implicit-TLS retry.
struct OpcoesConexao {
    std::chrono::milliseconds tempo{TIMEOUT * 1000};
    long long porta_alternativa = 465;
};
OpcoesConexao& opcoes_conexao();

}  // namespace envio_contador
