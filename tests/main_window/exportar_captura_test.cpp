// Screenshots of the export commands to look at, written to build/: the
// "Arquivo" menu opened over the window, and the real save-file chooser as
// the report opens it. Runs alone, so no other test window covers it.
#include "janela_teste.hpp"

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
    const std::string m = a.menus.at("Arquivo");
    tk_(m, "post", 20, 40);
    tk_.atualizar();
    EXPECT_TRUE(capturar("exportar-menu-arquivo.png"));
    tk_(m, "unpost");

    janela::DialogosTk reais(tk_, ".");
    bool capturado = false;
    tk_.depois(500, [&] {
        tk_.atualizar();
        capturado = capturar("exportar-salvar-relatorio.png");
        fechar_seletores(tk_);
    });
    tk_.depois(5000, [&] { fechar_seletores(tk_); });  // never leaves it open
    const auto r = reais.salvar_arquivo({"Salvar relatório Excel", dados.string(),
                                         janela::nome_inicial_relatorio("NF-e", "20250102_1405"), ".xlsx",
                                         {{"Excel", "*.xlsx"}}});
    EXPECT_FALSE(r.has_value()) << "closed without a choice";
    EXPECT_TRUE(capturado);
}
