// The headless run killed with SIGKILL at random moments (seeded, so a
// failure can be replayed with DORVALEN_SEMENTE) during a long download,
// then run to its end: nothing lost, nothing twice, nothing left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "arnes_falhas.hpp"

namespace {

unsigned semente() {
    const char* s = std::getenv("DORVALEN_SEMENTE");
    return s && *s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20261216u;
}

}  // namespace

// Each run is killed once a random number of documents was filed in it
// (never past `ate`), then the download runs to its end.
struct Cenario {
    const char* nome;
    int nfse, nfe, por_pagina;
    bool nfe_completas;
    int ate;
};

class FalhasHeadless : public ::testing::TestWithParam<Cenario> {};

TEST_P(FalhasHeadless, MortesAleatoriasNaoPerdemNemRepetemDocumentos) {
    const Cenario& c = GetParam();
    const unsigned s = semente();
    SCOPED_TRACE("DORVALEN_SEMENTE=" + std::to_string(s));
    teste::ArnesHeadless h;
    h.popular(c.nfse, c.nfe, c.por_pagina, c.nfe_completas);
    std::mt19937 sorteio(s);
    std::uniform_int_distribution<int> momento(1, c.ate);
    int mortes = 0;
    for (int i = 0; i < 4; ++i) {
        const int k = momento(sorteio);
        const auto e = h.executar(k);
        SCOPED_TRACE("execução " + std::to_string(i + 1) + ", morta após " + std::to_string(k));
        if (e.morto) {
            ++mortes;
        } else {
            EXPECT_EQ(e.codigo, 0) << e.ultima;
        }
    }
    EXPECT_GT(mortes, 0);

    const auto fim = h.executar();
    EXPECT_EQ(fim.codigo, 0) << fim.ultima;
    // Everything is already there: a further run stores nothing new.
    const auto de_novo = h.executar();
    EXPECT_EQ(de_novo.codigo, 0);
    EXPECT_EQ(de_novo.arquivados, 0);
    EXPECT_NE(de_novo.fim.find("===== Fim — 0 documento(s) no total ====="), std::string::npos) << de_novo.ultima;

    const auto v = h.verificar();
    EXPECT_EQ(v.integridade, "ok");
    EXPECT_EQ(v.linhas, h.esperados);
    EXPECT_EQ(static_cast<int>(v.chaves.size()), h.esperados);
    for (const auto& p : v.problemas) ADD_FAILURE() << p;
}

// Long pages of summaries; and the services' own pages of 50 with whole
// NF-e, where each page's files are written in place and flushed together
// before the page commits with its checkpoint.
INSTANTIATE_TEST_SUITE_P(Downloads, FalhasHeadless,
                         ::testing::Values(Cenario{"paginas_longas", 2000, 1000, 250, false, 1200},
                                           Cenario{"paginas_de_50", 1000, 500, 50, true, 700}),
                         [](const auto& caso) { return std::string(caso.param.nome); });
