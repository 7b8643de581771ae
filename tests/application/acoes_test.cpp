// The table of named actions: only its names exist, and a known action left
// unregistered is found.
#include <gtest/gtest.h>

#include <functional>

#include "application/acoes.hpp"

using aplicacao::AcoesNomeadas;
using aplicacao::ErroAcao;

TEST(AcoesNomeadas, SoOsNomesDaTabela) {
    AcoesNomeadas<std::function<void()>> acoes({"_baixar", "_lote(true)", "_lote(false)"});
    std::vector<std::string> chamadas;
    EXPECT_EQ(acoes.faltando(), (std::vector<std::string>{"_baixar", "_lote(true)", "_lote(false)"}));
    EXPECT_THROW(acoes.conferir(), ErroAcao);
    acoes["_baixar"] = [&] { chamadas.push_back("_baixar"); };
    acoes["_lote(true)"] = [&] { chamadas.push_back("_lote(true)"); };
    try {
        acoes.conferir();
        ADD_FAILURE() << "an unregistered action went unnoticed";
    } catch (const ErroAcao& e) {
        EXPECT_STREQ(e.what(), "ações sem registro: _lote(false)");
    }
    acoes["_lote(false)"] = [] {};
    EXPECT_NO_THROW(acoes.conferir());

    // A name the table does not hold, whichever way it is asked for.
    EXPECT_FALSE(acoes.conhecida("_lote( true)"));
    EXPECT_THROW(acoes["_lote( true)"], ErroAcao);
    EXPECT_THROW(acoes.at("_baixa"), ErroAcao);
    EXPECT_THROW(acoes.registrada("_baixa"), ErroAcao);
    EXPECT_THROW(acoes.erase("_baixa"), ErroAcao);

    acoes.at("_lote(true)")();
    acoes.at("_baixar")();
    EXPECT_EQ(chamadas, (std::vector<std::string>{"_lote(true)", "_baixar"}));
    // Dropped: still known, no longer callable, and missing again.
    acoes.erase("_baixar");
    EXPECT_TRUE(acoes.conhecida("_baixar"));
    EXPECT_EQ(acoes.registrada("_baixar"), nullptr);
    EXPECT_THROW(acoes.at("_baixar"), ErroAcao);
    EXPECT_EQ(acoes.faltando(), std::vector<std::string>{"_baixar"});

    EXPECT_THROW((AcoesNomeadas<std::function<void()>>({"_a", "_a"})), ErroAcao);
}
