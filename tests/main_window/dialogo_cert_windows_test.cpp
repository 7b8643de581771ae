// The store-certificate picker over the stand-in Windows store, opened from
// a modal window that stands for the company dialog.
#include <gtest/gtest.h>

#include "certificates/loja_teste.hpp"
#include "janela_teste.hpp"
#include "main_window/dialogo_cert_windows.hpp"
#include "platform/processo.hpp"
#include "ui_kit/tema.hpp"
#include "platform/windows_sistema.hpp"
#include "platform/windows_sistema_costura.hpp"

using janela::DialogCertWindows;
using namespace std::chrono;

namespace {

// The tests compare this text whole, line breaks included. It belongs to an empty list, whatever
// emptied it: a store with nothing in it, or a listing that failed and had its own error box
// first.
const char* const VAZIA =
    "Nenhum certificado com chave privada foi encontrado no Windows.\n\n"
    "• Confira se o token/cartão está conectado;\n"
    "• Instale o programa (driver) do fabricante do token;\n"
    "• Depois clique em 'Atualizar lista'.";

// Each test gets its own picker and recorded boxes, while the Tk interpreter is shared by the
// process. The company window is made anew each time and holds the grab, so a test can check that
// the picker takes the grab and hands it back on closing.
class Seletor : public loja_teste::Fixture {
protected:
    void SetUp() override {
        loja_teste::Fixture::SetUp();
        // Skipping here keeps the test body from running, but GoogleTest still calls TearDown,
        // which therefore asks whether the company window exists before destroying it.
        if (!tk_.existe(".")) GTEST_SKIP() << "an earlier test of this process closed the window";
        // The company dialog: a modal window holding the grab.
        tk_("toplevel", EMPRESA);
        tk_("wm", "title", EMPRESA, "Empresa");
        // Tk refuses a grab on a window that is not viewable, so the new window has to be on
        // screen before the next line.
        tk_.atualizar();
        tk_("grab", "set", EMPRESA);
    }
    void TearDown() override {
        // The picker goes first, while the window it is transient for still exists.
        seletor.reset();
        if (tk_.existe(EMPRESA)) tk_("destroy", EMPRESA);
        tk_.atualizar();
        // The list of missing libraries outlives the fixture; left set, it would make the store
        // unreadable for the tests that follow.
        plataforma::win::teste::definir_bibliotecas_ausentes({});
        loja_teste::Fixture::TearDown();
        // Checked last, so that errors raised while the windows close count too. The message is
        // built only on failure, so front() is not reached with an empty list.
        EXPECT_TRUE(teste_janela::erros_de_fundo().empty()) << teste_janela::erros_de_fundo().front();
    }
    // A test can pass a listing of its own, for example one that throws. The new picker is built
    // before the assignment destroys the old one, so a test that opens a second must reset seletor
    // first or both exist at once. The reference is good until that reset.
    DialogCertWindows& abrir(DialogCertWindows::Listar listar = certificado::listar_windows) {
        seletor = std::make_unique<DialogCertWindows>(tk_, EMPRESA, &dialogos, std::move(listar));
        tk_.atualizar();
        return *seletor;
    }
    std::string instalar_cn(const std::string& cn, system_clock::time_point fim = system_clock::now() + hours(24 * 365)) {
        auto id = com_cn(cn, fim);
        return loja_teste::instalar(id.cert.get(), id.chave.get());
    }
    // Each row is the item id followed by its column values, so a comparison covers the order, the
    // ids and the texts together.
    std::vector<std::vector<std::string>> linhas() {
        std::vector<std::vector<std::string>> r;
        for (const auto& id : tk_.lista(seletor->tv, "children", "")) {
            auto v = tk_.lista(seletor->tv, "item", id, "-values");
            v.insert(v.begin(), id);
            r.push_back(v);
        }
        return r;
    }
    std::string grab() {
        const auto g = tk_.lista("grab", "current");
        return g.empty() ? "" : g.front();
    }

    static constexpr const char* EMPRESA = ".empresa";
    visual::Tk& tk_ = teste_janela::tk();
    teste_janela::DialogosTeste dialogos;
    std::unique_ptr<DialogCertWindows> seletor;
};

// Cuts the time to its UTC day and writes day, month and year with leading zeros: ten characters
// and the terminator, within the 16 bytes.
std::string data(system_clock::time_point t) {
    const year_month_day d{floor<days>(t)};
    char b[16];
    std::snprintf(b, sizeof b, "%02u/%02u/%04d", unsigned(d.day()), unsigned(d.month()), int(d.year()));
    return b;
}

}  // namespace

// The store is filled in the order ZETA, AAA, ALFA. Sorting by holder alone would put AAA first;
// being expired it comes last, after ALFA and ZETA.
TEST_F(Seletor, ValidosAntesDosVencidosDepoisPorTitularEComoModal) {
    const auto fim = system_clock::now() + hours(24 * 200), vencido = system_clock::now() - hours(24 * 3);
    instalar_cn("ZETA COMERCIO LTDA:11222333000181", fim);
    instalar_cn("AAA ANTIGA LTDA:11444777000161", vencido);
    instalar_cn("ALFA SERVICOS ME:12345678909", fim);
    // A certificate without its private key is not offered.
    auto sem_chave = com_cn("SEM CHAVE:11222333000181");
    loja_teste::instalar(sem_chave.cert.get(), nullptr, std::nullopt);

    auto& s = abrir();
    EXPECT_EQ(tk_("wm", "title", s.caminho()), "Certificado instalado no Windows");
    EXPECT_EQ(tk_("wm", "transient", s.caminho()), EMPRESA);
    EXPECT_EQ(grab(), s.caminho());
    const std::string emissor = "AC Raiz Teste Dorvalen";
    EXPECT_EQ(linhas(), (std::vector<std::vector<std::string>>{
                            {"0", "ALFA SERVICOS ME:12345678909", "123.456.789-09", data(fim), emissor},
                            {"1", "ZETA COMERCIO LTDA:11222333000181", "11.222.333/0001-81", data(fim), emissor},
                            {"2", "AAA ANTIGA LTDA:11444777000161", "11.444.777/0001-61", data(vencido) + " (vencido)",
                             emissor},
                        }));
    // Nothing is preselected, so the user has to pick a row before a certificate can be chosen.
    EXPECT_TRUE(tk_.lista(s.tv, "selection").empty());
    EXPECT_TRUE(dialogos.caixas.empty());
    // Columns, headings and widths.
    EXPECT_EQ(tk_.lista(s.tv, "cget", "-columns"), (visual::Lista{"titular", "doc", "validade", "emissor"}));
    EXPECT_EQ(tk_(s.tv, "cget", "-show"), "headings");
    EXPECT_EQ(tk_(s.tv, "cget", "-selectmode"), "browse");
    EXPECT_EQ(tk_(s.tv, "heading", "validade", "-text"), "Válido até");
    EXPECT_EQ(tk_(s.tv, "column", "emissor", "-width"), "260");

    // Double-clicking a valid row closes at once with it; the company dialog has the grab again.
    tk_(s.tv, "selection", "set", "1");
    // Tk cannot synthesise a double click; run the list's own binding.
    const std::string duplo = tk_("bind", s.tv, "<Double-1>");
    ASSERT_FALSE(duplo.empty());
    // Run this way the script gets no percent substitution and no pointer position, so the row
    // comes from the selection set above.
    tk_("uplevel", "#0", duplo);
    tk_.atualizar();
    EXPECT_FALSE(s.aberta());
    ASSERT_TRUE(s.escolhido);
    // Row 1 is ZETA in the displayed order, though it was installed first: ids follow the sorted
    // list, not the store.
    EXPECT_EQ(s.escolhido->titular, "ZETA COMERCIO LTDA:11222333000181");
    EXPECT_EQ(s.escolhido->doc, "11222333000181");
    EXPECT_EQ(grab(), EMPRESA);
}

// Refusing leaves the picker open with the row still selected and nothing chosen, so the same row
// can be confirmed again, this time through the button.
TEST_F(Seletor, VencidoSoComConfirmacao) {
    instalar_cn("AAA ANTIGA LTDA:11444777000161", system_clock::now() - hours(48));
    auto& s = abrir();
    tk_(s.tv, "selection", "set", "0");
    dialogos.respostas = {false};
    s._ok();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "sim_nao");
    EXPECT_EQ(dialogos.caixas[0].titulo, "Certificado");
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Este certificado está VENCIDO. Usar mesmo assim?");
    EXPECT_TRUE(s.aberta());
    EXPECT_EQ(tk_.lista(s.tv, "selection"), (visual::Lista{"0"}));
    EXPECT_FALSE(s.escolhido);
    dialogos.respostas = {true};
    tk_(s.w_ok, "invoke");
    EXPECT_FALSE(s.aberta());
    ASSERT_TRUE(s.escolhido);
    EXPECT_TRUE(s.escolhido->vencido);
    EXPECT_EQ(grab(), EMPRESA);
}

TEST_F(Seletor, LojaVaziaAtualizarEFechar) {
    auto& s = abrir();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "info");
    EXPECT_EQ(dialogos.caixas[0].titulo, "Certificado");
    EXPECT_EQ(dialogos.caixas[0].mensagem, VAZIA);
    s._ok();  // nothing selected: nothing happens
    EXPECT_TRUE(s.aberta());

    // The token is plugged in: the list fills without a box, nothing selected.
    instalar_cn("EMPRESA TESTE LTDA:12345678000195");
    instalar_cn("OUTRA LTDA:11222333000181");
    dialogos.caixas.clear();
    tk_(s.w_atualizar, "invoke");
    EXPECT_EQ(linhas().size(), 2u);
    EXPECT_TRUE(dialogos.caixas.empty());
    tk_(s.tv, "selection", "set", "1");
    // Ids are positions and start again from 0 at each refresh, so a selection that survived could
    // point at another certificate.
    tk_(s.w_atualizar, "invoke");
    EXPECT_TRUE(tk_.lista(s.tv, "selection").empty());
    s._ok();
    EXPECT_TRUE(s.aberta());

    // A row selected, then the close box: nothing chosen.
    tk_(s.tv, "selection", "set", "0");
    // Destroys the window through Tk, not through the picker's methods; the object outlives it and
    // can still be asked for its choice.
    tk_("destroy", s.caminho());
    EXPECT_FALSE(s.escolhido);
    EXPECT_EQ(grab(), EMPRESA);
}

TEST_F(Seletor, CancelarNaoEscolhe) {
    instalar_cn("EMPRESA TESTE LTDA:12345678000195");
    auto& s = abrir();
    tk_(s.tv, "selection", "set", "0");
    tk_(s.w_cancelar, "invoke");
    EXPECT_FALSE(s.aberta());
    EXPECT_FALSE(s.escolhido);
    EXPECT_EQ(grab(), EMPRESA);
}

TEST_F(Seletor, LojaIlegivelMostraOErroEDepoisAVazia) {
    // Set before opening, because the picker reads the store as it opens.
    plataforma::win::teste::definir_bibliotecas_ausentes({"crypt32"});
    auto& s = abrir();
    ASSERT_EQ(dialogos.caixas.size(), 2u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "erro");
    EXPECT_EQ(dialogos.caixas[0].titulo, "Certificado");
    EXPECT_TRUE(dialogos.caixas[0].mensagem.starts_with("Não foi possível ler os certificados do Windows:\n"))
        << dialogos.caixas[0].mensagem;
    // Some detail must follow the heading; its wording is left open.
    EXPECT_GT(dialogos.caixas[0].mensagem.size(), std::string("Não foi possível ler os certificados do Windows:\n").size());
    EXPECT_EQ(dialogos.caixas[1].mensagem, VAZIA);
    EXPECT_TRUE(s._certs.empty());
    EXPECT_TRUE(s.aberta());

    // Any error of the listing is shown with its own text.
    seletor.reset();
    // From the reset on, s refers to a destroyed picker, so what follows looks only at the
    // recorded boxes.
    dialogos.caixas.clear();
    abrir([]() -> std::vector<certificado::CertificadoInstalado> { throw std::runtime_error("token removido"); });
    EXPECT_EQ(dialogos.caixas.at(0).mensagem, "Não foi possível ler os certificados do Windows:\ntoken removido");
}

TEST_F(Seletor, Captura) {
    instalar_cn("ALFA SERVICOS ME:12345678909");
    instalar_cn("ZETA COMERCIO LTDA:11222333000181");
    instalar_cn("AAA ANTIGA LTDA:11444777000161", system_clock::now() - hours(48));
    auto& s = abrir();
    // Gives a position without a size, so the window keeps the size it asked for, which the width
    // checks below depend on.
    tk_("wm", "geometry", s.caminho(), "+20+20");
    tk_(s.tv, "selection", "set", "1");
    tk_.processar_ate([&] { return tk_.booleano("winfo", "ismapped", s.caminho()); }, 300);
    tk_.atualizar();
    // At its own size the masked CNPJ/CPF and the date with " (vencido)" show whole.
    const visual::Lista fonte = visual::fonte(tk_, 10);
    bool viu_vencido = false;
    for (const auto& item : tk_.lista(s.tv, "children", "")) {
        for (const char* coluna : {"doc", "validade"}) {
            const std::string texto = tk_(s.tv, "set", item, coluna);
            viu_vencido = viu_vencido || texto.ends_with(" (vencido)");
            // Both sides are in pixels: the text needs its measured width plus 8 to spare.
            EXPECT_LE(tk_.inteiro("font", "measure", fonte, texto) + 8, tk_.inteiro(s.tv, "column", coluna, "-width"))
                << coluna << ": " << texto;
        }
    }
    // Without an expired row the loop would pass having measured only the shorter dates.
    EXPECT_TRUE(viu_vencido);
    EXPECT_GE(tk_.inteiro("winfo", "width", s.tv), tk_.inteiro("winfo", "reqwidth", s.tv));
    // Captures the whole screen, so the picker must be mapped by now. The test fails if the tool
    // does not start or returns an error.
    const auto r = plataforma::executar({"/usr/bin/import", "-window", "root", std::string(DORVALEN_BUILD) + "/dialogo_cert_windows.png"},
                                        seconds(30));
    EXPECT_TRUE(r.iniciado && r.codigo == 0);
}
