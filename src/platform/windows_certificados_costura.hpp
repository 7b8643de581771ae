#pragma once
// Test seams of our certificate store stand-in: what the tests switch and count in-process.
// Production code never calls them.
#include <functional>
#include <string>

#include "platform/windows_certificados.hpp"

namespace plataforma::win::teste {

// Overrides the token's answer for every acquisition while set (the argument is
// the certificate's thumbprint).
void definir_token(std::function<EstadoToken(const std::string& thumb)> resposta);
// PIN dialogs shown so far in this process.
int pedidos_pin();
void zerar_pedidos_pin();
// Contexts and store handles still alive.
int contextos_vivos();
int lojas_abertas();
// Makes CertOpenSystemStoreW fail.
void recusar_loja(bool recusar);

}  // namespace plataforma::win::teste
