// The states of one turn of an NSU loop and the rule its checkpoint keeps:
// never back, never past what the page filed or deliberately skipped. The
// loops' own tests (against the fake services) show the checkpoints they
// write; these show that a step out of its state, or a checkpoint that
// breaks the rule, stops at once where assertions are compiled in.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "download/lote_download.hpp"
#include "download/pagina_adiantada.hpp"

using nfse_core::VoltaNsu;
using Estado = nfse_core::VoltaNsu::Estado;

TEST(VoltaNsu, PontosQueAPaginaPodeGravar) {
    struct Caso {
        const char* nome;
        std::vector<std::int64_t> tratados;
        std::int64_t alvo;
        bool sem_documentos;
        std::int64_t ate_onde;
    };
    for (const Caso& c : std::vector<Caso>{
             {"nada tratado: fica onde estava", {}, 100, false, 100},
             {"até o maior tratado", {101, 102, 105}, 105, false, 105},
             {"antes do maior (um danificado adiante)", {101, 102, 105}, 102, false, 105},
             {"tratados fora de ordem de chegada", {104, 101}, 104, false, 104},
             {"abaixo do pedido não conta", {90}, 100, false, 100},
             {"página sem documentos segue a marca do serviço", {}, 250, true, 100},
         }) {
        VoltaNsu v(100);
        EXPECT_TRUE(v.em(Estado::pedindo)) << c.nome;
        v.abrir_pagina();
        for (std::int64_t n : c.tratados) v.tratou(n);
        EXPECT_EQ(v.ate_onde(), c.ate_onde) << c.nome;
        EXPECT_EQ(v.ponto(c.alvo, c.sem_documentos), c.alvo) << c.nome;
        v.fechar_pagina();
        EXPECT_TRUE(v.em(Estado::confirmada)) << c.nome;
    }
}

#if defined(DORVALEN_ASSERTS)
TEST(VoltaNsuDeathTest, PassoForaDoEstadoOuPontoForaDaRegraPara) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto aberta = [](std::vector<std::int64_t> tratados) {
        VoltaNsu v(100);
        v.abrir_pagina();
        for (std::int64_t n : tratados) v.tratou(n);
        return v;
    };
    EXPECT_DEATH(aberta({101, 102}).ponto(103), "never passes what the page filed or deliberately skipped");
    EXPECT_DEATH(aberta({}).ponto(101), "never passes what the page filed or deliberately skipped");
    EXPECT_DEATH(aberta({101}).ponto(99, true), "never moves back");
    EXPECT_DEATH(VoltaNsu(100).tratou(101), "only while their page is open");
    EXPECT_DEATH(VoltaNsu(100).ponto(100), "only by its open page");
    EXPECT_DEATH(
        {
            VoltaNsu v = aberta({101});
            v.fechar_pagina();
            v.tratou(102);
        },
        "only while their page is open");
    EXPECT_DEATH(aberta({}).abrir_pagina(), "a page is opened once");
}

// The filing takes a page's documents in its order, on the page's thread.
TEST(VoltaNsuDeathTest, ArquivamentoNaOrdemDaPagina) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    nfse_core::PaginaAdiantada pagina(3, [](std::size_t, nfse_core::DocumentoAdiantado& d) { d.pronto = true; });
    nfse_core::DocumentoAdiantado proprio;
    const auto nada = [](nfse_core::DocumentoAdiantado&) {};
    pagina.em_ordem(0, proprio, nada);
    pagina.em_ordem(2, proprio, nada);  // an entry skipped before its work is fine
    EXPECT_DEATH(pagina.em_ordem(1, proprio, nada), "documents are filed in the page's order");
    EXPECT_DEATH(pagina.em_ordem(3, proprio, nada), "documents are filed in the page's order");
}
#endif
