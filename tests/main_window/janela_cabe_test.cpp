// The window at the sizes people have: at the size it opens with and at
// its minimum size every control above the work area is shown, wholly
// inside the window and at least as wide as it asks for, and the document
// table still shows its rows. Screenshots of both sizes go to build/.
#include "janela_cabe.hpp"

#include "ui_kit/cabecalho.hpp"

using namespace teste_janela;
using visual::Lista;

namespace {

class Tamanhos : public JanelaTeste {};

}  // namespace

TEST_F(Tamanhos, TodosOsControlesCabemETabelaMostraLinhas) {
    gravar_config({{"empresas", empresas_de_exemplo()},
                   {"pasta_dados", dados.string()},
                   {"auto_min", 30},
                   {"tutorial_visto", true}});
    auto& a = abrir();
    preencher_notas(tk_, a, 40);
    mostrar();
    struct Tamanho {
        int largura, altura;
        std::size_t linhas_min;
        int linhas_log;
        const char* captura;
        const char* captura_tour;
    } tamanhos[] = {{1120, 800, 12, 8, "janela-1120x800.png", "janela-tour-empresa-1120x800.png"},
                    {940, 660, 8, 3, "janela-940x660.png", "janela-tour-empresa-940x660.png"}};
    for (const auto& t : tamanhos) {
        SCOPED_TRACE(std::to_string(t.largura) + "x" + std::to_string(t.altura));
        redimensionar(tk_, t.largura, t.altura);
        // The longest status texts the console shows.
        for (const std::string& status : {std::string("12.345 nota(s) • Total R$ 1.234.567,89"),
                                          std::string("1.234 nota(s) marcada(s) — 👁/🖨 imprime as marcadas")}) {
            tk_(a.widgets().lbl_status, "configure", "-text", status);
            tk_.atualizar();
            const auto falhas = controles_fora(tk_, a);
            EXPECT_TRUE(falhas.empty()) << status << ":\n" << juntar_linhas(falhas);
        }
        const std::size_t linhas = linhas_visiveis(tk_, a.widgets().tabela);
        EXPECT_GE(linhas, t.linhas_min) << "linhas visíveis da tabela";
        // The company panel shows a few rows and scrolls the rest.
        const std::size_t empresas = linhas_visiveis(tk_, a.widgets().tree_emp);
        EXPECT_GE(empresas, 3u);
        EXPECT_LT(empresas, tk_.lista(a.widgets().tree_emp, "children", "").size());
        EXPECT_TRUE(tk_.booleano("winfo", "ismapped", ".empf.vs"));
        // The log pane keeps a few lines.
        EXPECT_GE(tk_.inteiro("winfo", "height", a.widgets().txt_log), 40);
        conferir_tabelas_e_log(tk_, a, t.linhas_log);
        std::cout << t.largura << "x" << t.altura << ": " << linhas << " linha(s) da tabela, " << empresas
                  << " empresa(s) visíveis\n";
        EXPECT_TRUE(capturar_janela(tk_, t.captura));
        tour_da_empresa_e_teclado(tk_, a, relogio, t.captura_tour);
    }
}

// Widened (to a large screen's width, maximised), narrowed to the smallest
// size and brought back: both tables' columns are exactly as they were; the
// divider too. The log keeps its newest line in view through each resize and
// drags of the divider, unless the user scrolled back to read. Sorted by any
// column, the heading shows its arrow, also after "Limpar".
TEST_F(Tamanhos, LargurasVoltamEOLogSegueOFim) {
    gravar_config({{"empresas", empresas_de_exemplo()}, {"pasta_dados", dados.string()}, {"tutorial_visto", true}});
    auto& a = abrir();
    preencher_notas(tk_, a, 40);
    mostrar();
    const auto& w = a.widgets();
    redimensionar(tk_, 1120, 800);
    conferir_tabelas_e_log(tk_, a, 8);
    const auto notas = larguras_das_colunas(tk_, w.tabela);
    const auto empresas = larguras_das_colunas(tk_, w.tree_emp);
    const long long divisoria = tk_.inteiro(w.paned, "sashpos", 0);
    for (const auto& [l, h] : std::vector<std::pair<int, int>>{{1900, 1000}, {940, 660}, {1366, 768}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(l) + "x" + std::to_string(h));
        redimensionar(tk_, l, h);
        EXPECT_TRUE(ultima_linha_visivel(tk_, w.txt_log));
        EXPECT_TRUE(colunas_ilegiveis(tk_, w.tabela, w.w_notas + ".hs2", true, {"chave", "valor"}).empty());
        if (l >= 1900) {  // wide enough for every column: nothing to scroll
            EXPECT_FALSE(tk_.booleano("winfo", "ismapped", w.w_notas + ".hs2"));
            EXPECT_FALSE(tk_.booleano("winfo", "ismapped", ".empf.hs"));
        }
        redimensionar(tk_, 1120, 800);
        EXPECT_EQ(larguras_das_colunas(tk_, w.tabela), notas);
        EXPECT_EQ(larguras_das_colunas(tk_, w.tree_emp), empresas);
        EXPECT_EQ(tk_.inteiro(w.paned, "sashpos", 0), divisoria);
        EXPECT_TRUE(ultima_linha_visivel(tk_, w.txt_log));
    }
    // A drag of the divider, up and down: the newest line stays in view, and
    // the divider stays where the user left it.
    for (const long long pos : {divisoria - 80, divisoria + 40}) {
        tk_(w.paned, "sashpos", 0, pos);
        EXPECT_TRUE(ultima_linha_visivel(tk_, w.txt_log)) << pos;
        EXPECT_EQ(tk_.inteiro(w.paned, "sashpos", 0), pos);
    }
    // Scrolled back to read: a resize leaves the view where the user put it.
    tk_(w.txt_log, "yview", "moveto", 0);
    redimensionar(tk_, 1000, 700);
    EXPECT_FALSE(ultima_linha_visivel(tk_, w.txt_log));
    EXPECT_FALSE(tk_.lista(w.txt_log, "dlineinfo", "1.0").empty());
    // A new line brings the view back to the end, and the next resize keeps it there.
    a._log("[Teste] a mais nova");
    redimensionar(tk_, 1120, 800);
    EXPECT_TRUE(ultima_linha_visivel(tk_, w.txt_log));
    // Sorted by each column in turn, then "Limpar": the arrow on that heading.
    for (const std::string& c : w.cols) {
        if (c == "sel") continue;
        a.acoes_evento.at("_ordenar")({c});
        a.acoes.at("_limpar_filtros")();
        const std::string titulo = tk_(w.tabela, "heading", c, "-text");
        EXPECT_TRUE(titulo == w.titulos.at(c) + "  ▲" || titulo == w.titulos.at(c) + "  ▼") << titulo;
    }
    EXPECT_TRUE(colunas_ilegiveis(tk_, w.tabela, w.w_notas + ".hs2", true, {}).empty());
}
