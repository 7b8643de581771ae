// Parts of the kit that need no display: colours and floor division.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ui_kit/cabecalho.hpp"
#include "ui_kit/sim_nao.hpp"
#include "ui_kit/tema.hpp"
#include "ui_kit/tema_interno.hpp"
#include "ui_kit/tk.hpp"

using namespace visual;

TEST(Cores, MisturaTruncaETemCaixaBaixa) {
    struct Caso {
        const char* a;
        const char* b;
        double t;
        const char* esperado;
    } casos[] = {
        {"#22d3ee", "#3b82f6", 0.5, "#2eaaf2"},
        {"#ffffff", "#000000", 0.5, "#7f7f7f"},  // 127.5 -> 127, never rounded
        {"#000000", "#ffffff", 0.999, "#fefefe"},
        {"#22d3ee", "#3b82f6", 0.0, "#22d3ee"},
        {"#22d3ee", "#3B82F6", 1.0, "#3b82f6"},
        {"#3B82F6", "#3B82F6", 0.3, "#3b82f6"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(_mix(c.a, c.b, c.t), c.esperado) << c.a << " " << c.b << " " << c.t;
    }
}

TEST(Cores, HexIgnoraCerquilhasEOResto) {
    for (const char* c : {"##3b82f6", "3b82f6", "#3b82f6ff", "#3B82F6"}) {
        EXPECT_EQ(_hex(c), (Rgb{59, 130, 246})) << c;
    }
}

TEST(Geometria, DivisaoParaBaixo) {
    EXPECT_EQ(divf(-5, 2), -3);
    EXPECT_EQ(divf(5, 2), 2);
    EXPECT_EQ(divf(-6, 3), -2);
    EXPECT_EQ(divf(-1, 3), -1);
    EXPECT_EQ(divf(0, 3), 0);
}

TEST(Geometria, VerticesDoRetanguloArredondado) {
    EXPECT_EQ(Cabecalho::vertices_arredondados(0, 0, 100, 50, 10),
              (std::vector<int>{10, 0, 90, 0, 100, 0, 100, 10, 100, 40, 100, 50, 90, 50, 10, 50, 0, 50, 0, 40, 0, 10,
                                0, 0}));
}

TEST(SemTela, NadaIniciaOToolkit) {
    // The headless run uses the kit's plain parts and never starts Tk.
    EXPECT_EQ(Tk::atual(), nullptr);
    EXPECT_EQ(_mix(CIANO, AZUL, 0.5), "#2eaaf2");
    EXPECT_EQ(Tk::atual(), nullptr);
    // The yes/no redirect waits for a Tk; asking for it starts none.
    portugues_nas_perguntas();
    EXPECT_EQ(Tk::atual(), nullptr);
    // A hand-off with no Tk is dropped, not queued.
    Tk::postar([] {});
    EXPECT_EQ(Tk::postagens_feitas(), 0u);
}
