// The test HTTPS server itself: made and dropped with no client ever
// connecting, it must end at once (a stop() issued before its listen loop
// runs would otherwise be lost and the destructor would wait forever).
#include <gtest/gtest.h>

#include "fakes/servidor_https.hpp"

namespace {

using dorvalen::fakes::OpcoesServidor;
using dorvalen::fakes::PkiTeste;
using dorvalen::fakes::ServidorHttps;

TEST(ServidorHttpsTeste, CriadoEDestruidoSemClienteTerminaSempre) {
    const auto& pki = PkiTeste::padrao();
    for (int i = 0; i < 8; ++i) {
        ServidorHttps com_cliente(pki);
        ServidorHttps sem_cliente(OpcoesServidor{pki.servidor_cert_pem, pki.servidor_chave_pem, {}});
        EXPECT_GT(com_cliente.porta(), 0);
        EXPECT_NE(com_cliente.porta(), sem_cliente.porta());
        EXPECT_EQ(com_cliente.handshakes(), 0u);
        EXPECT_TRUE(com_cliente.requisicoes().empty());
    }
}

}  // namespace
