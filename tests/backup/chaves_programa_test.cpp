// The program's own update keys: exactly the build setting's, and a manifest
// signed by any other key is refused (with the empty default, every one is).
#include <gtest/gtest.h>

#include "backup/atualizador.hpp"
#include "backup/chaves_atualizacao_costura.hpp"
#include "backup/chaves_teste.hpp"
#include "backup/verificacao_interno.hpp"

namespace {

TEST(ChavesDoPrograma, SoAsDaCompilacaoENenhumaOutra) {
    EXPECT_EQ(atualizador::_lista_chaves_atualizacao(), DORVALEN_CHAVES_DA_COMPILACAO);
    if (std::string(DORVALEN_CHAVES_DA_COMPILACAO).empty()) {
        EXPECT_TRUE(atualizador::CHAVES_PUBLICAS_B64().empty());
    }
    const auto k = teste_atualizacao::ChaveTeste::nova();
    const std::string m = R"({"tipo":"atualizacao","versao":"9.0","url":")" + atualizador::URL_PERMITIDA() +
                          R"(s.exe","sha256":")" + std::string(64, 'a') + R"("})";
    try {
        atualizador::_verificar_resposta(teste_atualizacao::resposta_assinada(m, k));
        ADD_FAILURE() << "a manifest signed by a key of the test's own was accepted";
    } catch (const atualizador::ErroAtualizacao& e) {
        EXPECT_STREQ(e.what(), "Resposta de atualização com assinatura inválida — atualização cancelada.");
    }
}

}  // namespace
