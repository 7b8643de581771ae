// Screenshots to look at, written to build/: the full window with a few
// companies and documents, the About box and the tour's first step. Runs
// alone, so no other test window covers it.
#include "janela_teste.hpp"

#include "application/constantes.hpp"
#include "store/armazenamento.hpp"
#include "ui_kit/cabecalho.hpp"
#include "ui_kit/tutorial.hpp"

using namespace teste_janela;
using configuracao::Json;
using visual::Lista;

namespace {

// The rows the company registry and the document browser would write; here
// the test writes them itself to look at the columns.
void preencher(visual::Tk& tk, janela::App& a) {
    const std::vector<Lista> empresas{
        {"ACME Comércio Ltda", "11.222.333/0001-44", "Produção", "NFS-e, NFe", "Seg-Sex · 4x/dia (08:00…20:00)", "A1 — ACME:11222333000144"},
        {"Padaria São João 🍞", "55.666.777/0001-88", "Produção", "NFS-e", "—", "A3 — token"},
        {"Maria Souza (MEI)", "123.456.789-01", "Homologação", "NFS-e, CT-e", "Todo dia · 09:00", "A1 — maria.pfx"}};
    for (std::size_t i = 0; i < empresas.size(); ++i)
        tk(a.tree_emp, "insert", "", "end", "-id", "e" + std::to_string(i), "-values", empresas[i]);
    tk(a.tree_emp, "selection", "set", tk.lista(a.tree_emp, "children", ""));
    tk(a.cb_empresa, "configure", "-values", Lista{"Todas", "ACME Comércio Ltda", "Padaria São João 🍞", "Maria Souza (MEI)"});
    const std::vector<Lista> notas{
        {"☑", "ACME Comércio Ltda", "NFe", "14/12/2026", "1234", "Distribuidora Alfa S.A.", "12.345,67", "Recebida", "Ciência", "35261211222333000144550010000012341000012345"},
        {"☐", "ACME Comércio Ltda", "NFS-e", "12/12/2026", "88", "Contabilidade Beta", "1.500,00", "Recebida", "", "NFS35503082211222333000144000000000008826120000000001"},
        {"☐", "Padaria São João 🍞", "CT-e", "10/12/2026", "5501", "Transportes Gama Ltda", "380,20", "Recebida", "", "35261299888777000166570010000055011000055012"},
        {"☐", "Maria Souza (MEI)", "NFS-e", "02/12/2026", "7", "Maria Souza", "900,00", "Emitida", "", "NFS35503080123456789010000000000000726120000000007"}};
    for (std::size_t i = 0; i < notas.size(); ++i)
        tk(a.tabela, "insert", "", "end", "-id", "n" + std::to_string(i), "-values", notas[i], "-tags",
           i % 2 ? Lista{"par"} : Lista{});
    tk(a.lbl_status, "configure", "-text", "4 nota(s) • Total R$ 15.125,87");
    a._log("[Busca automática] 2026-12-16 08:00:01  ===== Início (headless) — 3 empresa(s) =====");
    a._log("ACME Comércio Ltda: 2 documento(s) novo(s).");
    a._log("[auto] ligado — baixará automaticamente a cada 30 min.");
}

class Captura : public JanelaTeste {};

}  // namespace

TEST_F(Captura, JanelaCompletaSobreETour) {
    gravar_config({{"empresas", {{{"nome", "ACME Comércio Ltda"}, {"cnpj", "11222333000144"}}}},
                   {"pasta_dados", dados.string()}, {"auto_min", 30}});
    auto& a = abrir();
    preencher(tk_, a);
    mostrar();
    tk_.processar_ate([&] { return a.cab->_win() != 0; }, 300);
    tk_.atualizar();
    EXPECT_TRUE(capturar("janela-completa.png"));

    // The About box, as the real window shows it.
    janela::DialogosTk reais(tk_, ".");
    tk_.depois(300, [&] {
        tk_.atualizar();
        capturar("janela-sobre.png");
        for (const auto& w : tk_.lista("winfo", "children", "."))
            if (tk_("winfo", "class", w) == "Dialog") tk_(w + ".ok", "invoke");
    });
    tk_.depois(3000, [&] {  // never leaves the box open if the button was not found
        for (const auto& w : tk_.lista("winfo", "children", "."))
            if (tk_("winfo", "class", w) == "Dialog") tk_("destroy", w);
    });
    reais.info(std::string(aplicacao::APP_NOME), a._texto_sobre());

    relogio.avancar(1200);  // the first-run tour starts by itself
    auto tour = a._tour.lock();
    ASSERT_NE(tour, nullptr);
    tk_.processar_ate([&] { return tour->balao && tk_.booleano("winfo", "ismapped", *tour->balao); }, 300);
    tk_.atualizar();
    EXPECT_TRUE(capturar("janela-tour.png"));
    tour->_encerrar(true);
}
