// The manifestation dialog over the main window: the screen of each kind,
// the choices it offers, its warnings and questions, and a screenshot of
// each screen in build/.
#include <gtest/gtest.h>

#include "main_window/janela_teste.hpp"
#include "main_window/manifestacao.hpp"

using janela::DialogManifestar;
using nfse_core::Nota;
using teste_janela::JanelaTeste;

namespace {

Nota nota(const std::string& modelo, const std::string& numero = "1") {
    Nota n;
    if (!modelo.empty()) n.modelo = modelo;
    n.numero = numero;
    n.nome_prestador = "TRANSPORTES RÁPIDOS LTDA";
    return n;
}

class Manifestar : public JanelaTeste {
protected:
    void SetUp() override {
        JanelaTeste::SetUp();
        if (IsSkipped()) return;
        abrir();
        mostrar();
    }
    std::unique_ptr<DialogManifestar> abrir_dialogo(std::vector<Nota> notas) {
        auto d = std::make_unique<DialogManifestar>(tk_, ".", std::move(notas), dialogos);
        tk_.processar_ate([&] { return tk_.booleano("winfo", "ismapped", d->caminho()); }, 300);
        tk_.atualizar();
        return d;
    }
    bool desabilitado(const std::string& w) { return tk_.booleano(w, "instate", "disabled"); }
    bool visivel(const std::string& w) { return tk_.booleano("winfo", "ismapped", w); }
    void escolher(DialogManifestar& d, int i) {
        tk_(d.radios.at(static_cast<std::size_t>(i)), "invoke");
        tk_.atualizar();
    }
    void escrever(DialogManifestar& d, const std::string& t) {
        tk_(d.txt, "delete", "1.0", "end");
        tk_(d.txt, "insert", "1.0", t);
    }
};

TEST_F(Manifestar, NfeVariasNotasSoCienciaEConfirmacao) {
    auto d = abrir_dialogo({nota("NFE", "1"), nota("NFE", "2"), nota("nfe", "3")});
    EXPECT_EQ(tk_("wm", "title", d->caminho()), "Manifestar notas");
    EXPECT_EQ(tk_("grab", "current"), d->caminho());
    EXPECT_TRUE(capturar("manifestar-nfe.png"));
    EXPECT_EQ(d->modelo, "NFE");
    EXPECT_EQ(d->v_ev->valor(), "210210");
    ASSERT_EQ(d->radios.size(), 4u);
    EXPECT_FALSE(desabilitado(d->radios[0]));
    EXPECT_FALSE(desabilitado(d->radios[1]));
    EXPECT_TRUE(desabilitado(d->radios[2]));
    EXPECT_TRUE(desabilitado(d->radios[3]));
    EXPECT_FALSE(visivel(d->fr_just));
    dialogos.respostas = {true};
    d->_ok();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].titulo, "Manifestar");
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Enviar 'Ciência da Operação' para 3 nota(s)?");
    EXPECT_FALSE(d->aberto());
    ASSERT_TRUE(d->resultado);
    EXPECT_EQ(*d->resultado, (aplicacao::ResultadoManifestacao{"NFE", "210210", "", ""}));
}

TEST_F(Manifestar, NfeJustificativaAvisoNaoESim) {
    auto d = abrir_dialogo({nota("NFE")});
    for (const auto& r : d->radios) EXPECT_FALSE(desabilitado(r));
    escolher(*d, 3);
    EXPECT_EQ(d->v_ev->valor(), "210240");
    EXPECT_TRUE(visivel(d->fr_just));
    escrever(*d, "catorze chars.");
    d->_ok();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "aviso");
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Escreva o motivo com 15 a 255 caracteres.");
    EXPECT_TRUE(d->aberto());
    EXPECT_EQ(tk_("grab", "current"), d->caminho());
    escrever(*d, "mercadoria\n   devolvida  inteira");
    dialogos.respostas = {true, false};  // the second question answered "Não"
    d->_ok();
    EXPECT_TRUE(d->aberto());
    EXPECT_FALSE(d->resultado);
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Última confirmação: enviar agora?");
    // Another event hides the box; its text still comes back.
    escolher(*d, 1);
    EXPECT_FALSE(visivel(d->fr_just));
    dialogos.respostas = {true, true};
    d->_ok();
    ASSERT_TRUE(d->resultado);
    EXPECT_EQ(*d->resultado, (aplicacao::ResultadoManifestacao{"NFE", "210200", "mercadoria devolvida inteira", ""}));
}

TEST_F(Manifestar, CteUmaNotaEVarias) {
    auto d = abrir_dialogo({nota("CTE", "")});
    EXPECT_TRUE(capturar("manifestar-cte.png"));
    EXPECT_EQ(d->modelo, "CTE");
    EXPECT_EQ(d->v_ev->valor(), "610110");
    d->_ok();
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Escreva o motivo com 15 a 255 caracteres.");
    escrever(*d, "a carga chegou avariada");
    dialogos.respostas = {true, true};
    d->_ok();
    ASSERT_TRUE(d->resultado);
    EXPECT_EQ(*d->resultado, (aplicacao::ResultadoManifestacao{"CTE", "610110", "a carga chegou avariada", ""}));

    auto v = abrir_dialogo({nota("CTE"), nota("CTE", "2")});
    EXPECT_TRUE(v->w_enviar.empty());
    tk_("focus", "-force", v->caminho());
    tk_.atualizar();
    tk_("event", "generate", v->caminho(), "<Escape>");
    tk_.atualizar();
    EXPECT_FALSE(v->aberto());
    EXPECT_FALSE(v->resultado);
}

TEST_F(Manifestar, NfseRejeicaoEMisturadas) {
    auto d = abrir_dialogo({nota(""), nota("NFSE", "2")});
    EXPECT_TRUE(capturar("manifestar-nfse.png"));
    EXPECT_EQ(d->modelo, "NFSE");
    ASSERT_EQ(d->radios.size(), 2u);
    EXPECT_TRUE(desabilitado(d->radios[1]));
    tk_("destroy", d->caminho());

    auto u = abrir_dialogo({nota("")});
    escolher(*u, 1);
    EXPECT_TRUE(visivel(u->fr_just));
    escrever(*u, "tem detalhe");
    u->_ok();
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Escolha o motivo da rejeição.");
    u->v_motivo->definir(u->_motivos.back());  // 9 - Outros
    escrever(*u, "");
    u->_ok();
    EXPECT_EQ(dialogos.caixas.back().mensagem, "O detalhe precisa ter de 15 a 255 caracteres.");
    EXPECT_TRUE(capturar("manifestar-nfse-rejeicao.png"));
    u->v_motivo->definir(u->_motivos.front());
    dialogos.respostas = {true, true};
    u->_ok();
    ASSERT_TRUE(u->resultado);
    EXPECT_EQ(*u->resultado, (aplicacao::ResultadoManifestacao{"NFSE", "203206", "", "1"}));

    auto m = abrir_dialogo({nota("NFE"), nota("CTE")});
    EXPECT_TRUE(capturar("manifestar-misturadas.png"));
    EXPECT_TRUE(m->modelo.empty());
    EXPECT_TRUE(m->w_enviar.empty());
    tk_(m->caminho() + ".f.fechar", "invoke");
    EXPECT_FALSE(m->aberto());
    EXPECT_FALSE(m->resultado);
}

}  // namespace
