// The window's measures on their own: the column widths for a table's width
// and the divider of the work area for its height.
#include <gtest/gtest.h>

#include <numeric>

#include "application/medidas.hpp"

using namespace aplicacao;

namespace {

int soma(const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); }

// The document table's columns as the window measures them (minimums of
// DejaVu Sans, bases of the layout).
const std::vector<MedidaColuna> NOTAS{{34, 0},    {94, 115}, {104, 58}, {92, 88},  {89, 88},
                                      {170, 220}, {106, 92}, {77, 80},  {111, 95}, {460, 270}};

}  // namespace

TEST(LargurasColunas, PreenchemALarguraEmProporcaoAcimaDasMinimas) {
    // Small minimums: exactly the bases' proportion, the odd pixels left first.
    EXPECT_EQ(larguras_colunas({{10, 100}, {10, 200}, {10, 100}}, 400), (std::vector<int>{100, 200, 100}));
    EXPECT_EQ(larguras_colunas({{10, 1}, {10, 1}, {10, 1}}, 100), (std::vector<int>{34, 33, 33}));
    // A column whose share would fall below its minimum keeps the minimum; the others share the rest.
    EXPECT_EQ(larguras_colunas({{300, 100}, {10, 100}, {10, 200}}, 600), (std::vector<int>{300, 100, 200}));
    // A column without a share keeps its minimum however wide the table.
    EXPECT_EQ(larguras_colunas({{34, 0}, {50, 1}}, 1000), (std::vector<int>{34, 966}));
    // Minimums that do not fit, or no share at all: the minimums (the table scrolls).
    EXPECT_EQ(larguras_colunas({{300, 1}, {400, 1}}, 600), (std::vector<int>{300, 400}));
    EXPECT_EQ(larguras_colunas({{300, 1}, {400, 1}}, 700), (std::vector<int>{300, 400}));
    EXPECT_EQ(larguras_colunas({{30, 0}, {40, 0}}, 700), (std::vector<int>{30, 40}));
    EXPECT_TRUE(larguras_colunas({}, 500).empty());
    // Nonsense in (a negative minimum or share) counts as zero.
    EXPECT_EQ(larguras_colunas({{-5, 10}, {10, -3}}, 100), (std::vector<int>{90, 10}));
}

TEST(LargurasColunas, FuncaoSoDaLarguraFechadaEMonotona) {
    const int minimas = soma(larguras_colunas(NOTAS, 0));
    EXPECT_EQ(minimas, 1337);
    std::vector<int> antes = larguras_colunas(NOTAS, 600);
    for (int largura = 600; largura <= 2600; ++largura) {
        const std::vector<int> l = larguras_colunas(NOTAS, largura);
        ASSERT_EQ(l.size(), NOTAS.size());
        // Every pixel used once the minimums fit; none below its minimum; none
        // narrower than before (but for the odd pixel that moves on).
        EXPECT_EQ(soma(l), std::max(largura, minimas)) << largura;
        for (std::size_t i = 0; i < l.size(); ++i) {
            EXPECT_GE(l[i], NOTAS[i].minima) << largura << " coluna " << i;
            EXPECT_GE(l[i] + 1, antes[i]) << largura << " coluna " << i;
        }
        antes = l;
    }
    // Widened and brought back: the very widths it had.
    const auto inicio = larguras_colunas(NOTAS, 1380);
    larguras_colunas(NOTAS, 1876);
    EXPECT_EQ(larguras_colunas(NOTAS, 1380), inicio);
    EXPECT_EQ(inicio[0], 34);  // the mark column never grows
}

namespace {

// The window's panes as measured with Debian's fonts.
MedidasAreaTrabalho area(int altura) { return {altura, 6, 62, 19, 10, 15}; }
int linhas_tabela(int altura) { return (altura_da_tabela(area(altura)) - 62) / 19; }
int linhas_log(int altura) { return (altura - 6 - altura_da_tabela(area(altura)) - 10) / 15; }

}  // namespace

TEST(AlturaDaTabela, LinhasDaTabelaEDoLogPorAltura) {
    struct Caso {
        int altura, tabela, log;
    } casos[] = {
        {290, 8, 4},    // the window's smallest size: the table's smallest rows, the log the rest
        {365, 9, 7},    // less than both ask for: the lack taken 3 to 1
        {426, 12, 8},   // what both ask for
        {430, 12, 8},   // the default size: the table's part short of a row goes to the log
        {520, 15, 10},  // more: 3 to 1, the table in whole rows
        {1000, 34, 18},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.altura);
        EXPECT_EQ(linhas_tabela(c.altura), c.tabela);
        EXPECT_EQ(linhas_log(c.altura), c.log);
        // The table's pane ends on a whole row.
        EXPECT_EQ((altura_da_tabela(area(c.altura)) - 62) % 19, 0);
    }
    // Too low for the table's smallest rows: all of it to the table.
    EXPECT_EQ(altura_da_tabela(area(100)), 94);
    EXPECT_EQ(altura_da_tabela(area(214)), 208);
    // Nothing measured yet: still a height inside the area.
    EXPECT_EQ(altura_da_tabela({300, 0, 0, 0, 0, 0}), 225);
    EXPECT_EQ(altura_da_tabela({0, 6, 62, 19, 10, 15}), 0);
}

TEST(AlturaDaTabela, MaisAlturaNuncaTiraLinhaDaTabela) {
    int antes = 0, log_antes = 0;  // pixels
    for (int altura = 290; altura <= 1400; ++altura) {
        const int t = altura_da_tabela(area(altura));
        EXPECT_GE(t, antes) << altura;
        EXPECT_LE(t, altura - 6) << altura;
        // The log gives a taller area's pixels to the table only as a row's worth.
        const int log = altura - 6 - t;
        EXPECT_GT(log + 19, log_antes) << altura;
        if (altura >= 426) {
            EXPECT_GE(linhas_log(altura), 8) << altura;
            EXPECT_GE(linhas_tabela(altura), 12) << altura;
        }
        antes = t;
        log_antes = log;
    }
}
