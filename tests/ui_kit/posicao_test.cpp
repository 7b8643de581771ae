// Where the tour's balloon goes and how its target frame is cut into bars:
// plain geometry, a table of window, target and balloon sizes.
#include <gtest/gtest.h>

#include "ui_kit/tutorial.hpp"

using namespace visual;

// Checks the arithmetic with plain numbers, one named case per placement rule. The balloon is
// tried below the target, then above, right and left, and the result is pulled inside the window
// and the screen; with no target it is centred across the window, a third of the way down the free
// height. The second test cuts a frame into four bars.
TEST(PosicaoBalao, RegrasDaColocacao) {
    struct Caso {
        const char* nome;
        int bw, bh;
        std::optional<Retangulo> alvo;
        Retangulo jan;
        int x, y;
    };
    // Spans 100 to 900 across and 100 to 700 down; the screen in every case is 1280 by 1024.
    const Retangulo jan{100, 100, 800, 600};
    const Retangulo tela_toda{0, 0, 1280, 1024};
    const Caso casos[] = {
        {"sem alvo: centrado, a um terco da altura livre", 300, 150, std::nullopt, jan, 350, 250},
        {"sem alvo, balao maior que a janela: divisao para baixo", 300, 150, std::nullopt, {100, 100, 200, 100}, 50, 83},
        {"abaixo do alvo, bordas esquerdas alinhadas", 300, 150, Retangulo{200, 200, 100, 30}, jan, 200, 242},
        {"abaixo ate exatamente sh - 40", 300, 150, Retangulo{200, 792, 100, 30}, jan, 200, 834},
        {"um pixel a mais: acima do alvo", 300, 150, Retangulo{200, 793, 100, 30}, jan, 200, 631},
        {"acima sairia da tela: a direita do alvo", 300, 150, Retangulo{200, 50, 100, 900}, jan, 312, 60},
        {"sem espaco a direita: a esquerda", 300, 150, Retangulo{1000, 50, 100, 900}, tela_toda, 688, 60},
        {"ao lado, topo no minimo 8", 300, 150, Retangulo{200, -5, 100, 1000}, jan, 312, 8},
        {"puxado de volta para dentro da janela", 300, 150, Retangulo{700, 50, 100, 900}, jan, 592, 60},
        {"balao quase da largura da janela: so a tela limita", 300, 150, Retangulo{600, 200, 50, 30},
         {100, 100, 316, 600}, 600, 242},
        {"janela limita pela esquerda", 300, 150, Retangulo{20, 200, 50, 30}, jan, 108, 242},
        {"balao mais largo que a tela - 16: x = 8", 1270, 150, Retangulo{300, 200, 50, 30}, tela_toda, 8, 242},
    };
    // The gap to the target is 12. Below a target at 792 the top is 792 + 30 + 12 = 834 and the
    // bottom 984, exactly 1024 - 40; at 793 it would be 985, so the balloon goes above, at 793 -
    // 12 - 150 = 631.
    for (const auto& c : casos) {
        auto [x, y] = posicao_balao(c.bw, c.bh, c.alvo, c.jan, 1280, 1024);
        EXPECT_EQ(x, c.x) << c.nome;
        EXPECT_EQ(y, c.y) << c.nome;
    }
}

TEST(PosicaoBalao, QuatroBarrasDaMoldura) {
    // Bars are 3 thick and lie inside the frame: the bottom one starts at 20 + 50 - 3 = 67, the
    // right one at 10 + 100 - 3 = 107. The upright bars take the full height, so they overlap the
    // others at the corners.
    EXPECT_EQ(barras_da_moldura(10, 20, 100, 50),
              (std::vector<Retangulo>{{10, 20, 100, 3}, {10, 67, 100, 3}, {10, 20, 3, 50}, {107, 20, 3, 50}}));
    // A target of 0 by 0 at (50, 50) still gets an 8 by 8 frame.
    EXPECT_EQ(barras_da_moldura(46, 46, 8, 8),
              (std::vector<Retangulo>{{46, 46, 8, 3}, {46, 51, 8, 3}, {46, 46, 3, 8}, {51, 46, 3, 8}}));
}
