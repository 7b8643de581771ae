// The filled company dialog over the main window, as a screenshot in build/.
#include "fakes/pki_teste.hpp"
#include "janela_teste.hpp"
#include "main_window/dialogo_empresa.hpp"
#include "main_window/empresas.hpp"

using janela::DialogEmpresa;
using teste_janela::JanelaTeste;

// Opens the company dialog from the window's own action, fills it in from a callback, takes the
// picture and cancels. The action does not return until the dialog closes, so the work is queued
// from the opening hook and runs inside that wait; the cancel at its end is what lets the action
// go on.
TEST_F(JanelaTeste, DialogoDaEmpresaPreenchido) {
    const auto& pki = dorvalen::fakes::PkiTeste::padrao();
    gravar_config({{"tutorial_visto", true}, {"tutorial_empresa_visto", true}, {"pasta_dados", dados.string()}});
    abrir();
    mostrar();
    bool capturou = false;
    // Copied out of the dialog while it is open and checked after it has closed.
    std::string linha, cor_linha, nome;
    app->cadastro->ao_abrir_dialogo = [&](DialogEmpresa& d) {
        tk_.depois(0, [&] {
            d.v_pfx->definir(pki.pfx_empresa.string());
            d.v_senha->definir(pki.senha);
            // The test clock fires the delayed reading of the certificate; the event loop must
            // then run until its answer is in, or the picture would show an empty line.
            relogio.avancar(DialogEmpresa::ATRASO_LEITURA_MS);
            tk_.processar_ate([&] { return !d._lendo_a1(); }, 500);
            d.v_uf->definir("SP");
            d.v_nfe->definir("1");
            d.v_ag_ativo->definir("1");
            d._ag_atualiza();
            tk_("wm", "geometry", d.top, "+140+60");
            tk_.processar_ate([&] { return tk_.booleano("winfo", "ismapped", d.top); }, 300);
            tk_.atualizar();
            capturou = capturar("dialogo_empresa.png");
            // What the picture shows: the certificate read and its line in green.
            linha = d.v_cinfo->valor();
            cor_linha = tk_(d.w_cinfo, "cget", "-foreground");
            nome = d.v_nome->valor();
            d._cancelar();
        });
    };
    app->acoes.at("_add_empresa")();
    EXPECT_TRUE(capturou);
    EXPECT_TRUE(linha.starts_with("✓ EMPRESA TESTE LTDA  •  12.345.678/0001-95  •  válido até ")) << linha;
    EXPECT_EQ(cor_linha, "#15803d");
    EXPECT_EQ(nome, pki.nome_empresa);
}
