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
        const char* captura;
        const char* captura_tour;
    } tamanhos[] = {{1120, 800, 12, "janela-1120x800.png", "janela-tour-empresa-1120x800.png"},
                    {940, 660, 8, "janela-940x660.png", "janela-tour-empresa-940x660.png"}};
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
        std::cout << t.largura << "x" << t.altura << ": " << linhas << " linha(s) da tabela, " << empresas
                  << " empresa(s) visíveis\n";
        EXPECT_TRUE(capturar_janela(tk_, t.captura));
        tour_da_empresa_e_teclado(tk_, a, relogio, t.captura_tour);
    }
}
