// Screenshots of the export commands to look at, written to build/: the
// "Arquivo" menu opened over the window, and the real save-file chooser as
// the report opens it. Runs alone, so no other test window covers it.
#include "janela_teste.hpp"

#include "application/exportar.hpp"
#include "main_window/exportar.hpp"

using namespace teste_janela;
using configuracao::Json;

namespace {

class CapturaExportar : public JanelaTeste {};

// Cancels every file chooser open now, as its close box would.
void fechar_seletores(visual::Tk& tk) {
    for (const auto& w : tk.lista("winfo", "children", "."))
        if (tk("winfo", "class", w) == "TkFDialog") {
            const std::string fechar = tk("wm", "protocol", w, "WM_DELETE_WINDOW");
            if (!fechar.empty()) tk("eval", fechar);
            else tk("destroy", w);
        }
}

}  // namespace

TEST_F(CapturaExportar, MenuArquivoESeletorDoRelatorio) {
    gravar_config({{"pasta_dados", dados.string()}});
    auto& a = abrir();
    mostrar();
    const std::string m = a.widgets().menus.at("Arquivo");
    tk_(m, "post", 20, 40);
    tk_.atualizar();
    EXPECT_TRUE(capturar("exportar-menu-arquivo.png"));
    // What the picture shows: the menu open, with the export commands first.
    EXPECT_TRUE(tk_.booleano("winfo", "ismapped", m));
    const auto rotulos = rotulos_do_menu(m);
    ASSERT_GE(rotulos.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(rotulos.begin(), rotulos.begin() + 3),
              (std::vector<std::string>{"Exportar CSV…", "Exportar Excel…", "Exportar XMLs para pasta…"}));
    tk_(m, "unpost");

    janela::DialogosTk reais(tk_, ".");
    bool capturado = false;
    std::vector<std::string> titulos;
    tk_.depois(500, [&] {
        tk_.atualizar();
        capturado = capturar("exportar-salvar-relatorio.png");
        for (const auto& w : tk_.lista("winfo", "children", "."))
            if (tk_("winfo", "class", w) == "TkFDialog" && tk_.booleano("winfo", "ismapped", w))
                titulos.push_back(tk_("wm", "title", w));
        fechar_seletores(tk_);
    });
    tk_.depois(5000, [&] { fechar_seletores(tk_); });  // never leaves it open
    const auto r = reais.salvar_arquivo({"Salvar relatório Excel", dados.string(),
                                         aplicacao::nome_inicial_relatorio("NF-e", "20250102_1405"), ".xlsx",
                                         {{"Excel", "*.xlsx"}}});
    EXPECT_FALSE(r.has_value()) << "closed without a choice";
    EXPECT_TRUE(capturado);
    // What the picture shows: the chooser itself, under the report's title.
    EXPECT_EQ(titulos, std::vector<std::string>{"Salvar relatório Excel"});
}
