// Screenshots to look at, written to build/: the full window with a few
// companies and documents, the About box and the tour's first step. Runs
// alone, so no other test window covers it.
#include "janela_teste.hpp"

#include "application/constantes.hpp"
#include "application/tabela_notas.hpp"
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"
#include "ui_kit/cabecalho.hpp"
#include "ui_kit/tutorial.hpp"

using namespace teste_janela;
using configuracao::Json;
using visual::Lista;
namespace fs = std::filesystem;

namespace {

// Three companies in the configuration and four documents in the store:
// the window lists and totals them through its own start-up reload.
Json config_com_empresas(const fs::path& dados) {
    return {{"empresas",
             {{{"nome", "ACME Comércio Ltda"}, {"cnpj", "11222333000144"}, {"uf", "SP"}, {"baixar_nfe", true},
               {"ambiente", "producao"}, {"pfx", "/dados/acme.pfx"}},
              {{"nome", "Padaria São João 🍞"}, {"cnpj", "55666777000188"}, {"cert_tipo", "WIN"},
               {"cert_thumb", "ABCDEF"}, {"cert_desc", "A3 — token"}, {"ambiente", "producao"}},
              {{"nome", "Maria Souza (MEI)"}, {"cnpj", "12345678901"}, {"ambiente", "producao_restrita"},
               {"pfx", "/dados/maria.pfx"}}}},
            {"pasta_dados", dados.string()},
            {"auto_min", 30}};
}

void povoar(const fs::path& dados) {
    struct Doc {
        const char *modelo, *tipo, *data, *numero, *prestador, *valor, *papel, *empresa;
    };
    const Doc docs[] = {
        {"NFE", "NFe", "2026-12-14", "1234", "Distribuidora Alfa S.A.", "12345.67", "RECEBIDA", "11222333000144"},
        {"NFSE", "NFSe", "2026-12-12", "88", "Contabilidade Beta", "1500.00", "RECEBIDA", "11222333000144"},
        {"CTE", "CTe", "2026-12-10", "5501", "Transportes Gama Ltda", "380.20", "RECEBIDA", "55666777000188"},
        {"NFSE", "NFSe", "2026-12-02", "7", "Maria Souza", "900.00", "RECEBIDA", "12345678901"},
    };
    nfse_core::Armazenamento arm(dados);
    {
        nfse_core::Armazenamento::Lote lote(arm);
        int nsu = 0;
        for (const Doc& d : docs) {
            nfse_core::MetaDocumento m;
            if (std::string(d.modelo) != "NFSE") m.modelo = d.modelo;
            m.tipo = d.tipo;
            m.chave = "CHAVE" + std::to_string(100000 + nsu);
            m.numero = d.numero;
            m.data_emissao = d.data;
            m.valor = d.valor;
            m.cnpj_prestador = "99888777000166";
            m.nome_prestador = d.prestador;
            m.papel = nfse_core::papel_do_texto(d.papel);
            ++nsu;
            arm.inserir_nota(nsu, m, "<doc n=\"" + std::to_string(nsu) + "\"/>", d.empresa);
        }
        lote.confirmar();
    }
    arm.fechar();
}

class Captura : public JanelaTeste {};

}  // namespace

TEST_F(Captura, JanelaCompletaSobreETour) {
    gravar_config(config_com_empresas(dados));
    povoar(dados);
    auto& a = abrir();
    a._log("[Busca automática] 2026-12-16 08:00:01  ===== Início (headless) — 3 empresa(s) =====");
    a._log("ACME Comércio Ltda: 2 documento(s) novo(s).");
    mostrar();
    tk_.processar_ate([&] { return a.cabecalho()->_win() != 0; }, 300);
    tk_.atualizar();
    EXPECT_TRUE(capturar("janela-completa.png"));
    // What the picture shows: the three companies, the four documents and their total.
    EXPECT_EQ(tk_.lista(a.widgets().tree_emp, "children", "").size(), 3u);
    EXPECT_EQ(tk_.lista(a.widgets().tabela, "children", "").size(), 4u);
    EXPECT_EQ(tk_(a.widgets().lbl_status, "cget", "-text"),
              aplicacao::texto_status(4, 12345.67 + 1500.00 + 380.20 + 900.00));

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
