// The call layer: literal texts, Unicode at the boundary, commands,
// bindings, timers, variables, the hand-off and the start-up hardening.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "ambiente_tk.hpp"
#include "ui_kit/tk.hpp"

using namespace visual;
using teste_ui::erros_de_fundo;

namespace {

class Tk_ : public teste_ui::TesteTk {};

const char* const TEXTOS_PERIGOSOS[] = {
    "ACME [exit] $x",
    "{ aberta",
    "fechada }",
    "barra \\ e \"aspas\"",
    "%W %x ; puts oi",
    "linha 1\nlinha 2",
    "",
};

const char* const TEXTOS_UNICODE[] = {
    "Ação Ótima Çedilha ñ ü",
    "Empresa 😀 Ltda",
    "𝄞 clave e 🇧🇷 bandeira",
    "👁 Visualizar",
    "mistura: € ✓ ▶ ◀ ⚠ · — …",
};

}  // namespace

TEST_F(Tk_, TextoDoUsuarioChegaLiteralAoWidget) {
    for (const char* t : TEXTOS_PERIGOSOS) {
        tk_("ttk::label", ".l", "-text", t);
        EXPECT_EQ(tk_(".l", "cget", "-text"), t);
        tk_("wm", "title", ".", t);
        EXPECT_EQ(tk_("wm", "title", "."), t);
        tk_("destroy", ".l");
    }
    // Nothing ran: the interpreter is alive and no variable x was read.
    EXPECT_FALSE(tk_.booleano("info", "exists", "x"));
}

TEST_F(Tk_, UnicodeIdaEVoltaInclusiveForaDoPlanoBasico) {
    Variavel v(tk_);
    for (const char* t : TEXTOS_UNICODE) {
        tk_("label", ".l", "-text", t);
        EXPECT_EQ(tk_(".l", "cget", "-text"), t);
        // Once Tcl has treated the text as characters it holds surrogates
        // internally; what comes back out is real UTF-8 again.
        EXPECT_EQ(tk_("string", "range", t, 0, "end"), t);
        EXPECT_EQ(tk_("string", "toupper", t), tk_("string", "toupper", tk_("string", "range", t, 0, "end")));
        v.definir(t);
        EXPECT_EQ(v.valor(), t);
        std::string recebido;
        Comando c = tk_.registrar([&](const Lista& a) { recebido = a.at(0); });
        tk_("::dv::cb", c.id(), tk_("string", "range", t, 0, "end"));
        EXPECT_EQ(recebido, t);
        EXPECT_EQ(tk_.dividir(tk_.juntar({t, "x"})), (Lista{t, "x"}));
        tk_("destroy", ".l");
    }
    // Invalid UTF-8 from outside is repaired, never passed on raw.
    tk_("label", ".l", "-text", "a\xFF" "b");
    EXPECT_EQ(tk_(".l", "cget", "-text"), "a\xEF\xBF\xBD" "b");
}

TEST_F(Tk_, LinhasEscritasForaDoTkChegamComoAsCelulas) {
    // Rows written on a helper thread while Tk deletes the rows drawn
    // before, as a redraw prepares them, reach a tree view cell for cell:
    // quoting, characters outside the Basic Multilingual Plane and a NUL
    // byte all read back as they were, as from a table handed over whole.
    Tabela linhas;
    for (const char* t : TEXTOS_PERIGOSOS) linhas.push_back({t, "fixo"});
    for (const char* t : TEXTOS_UNICODE) linhas.push_back({"x", t});
    linhas.push_back({std::string("com\0nulo", 8), "{", "}", " "});
    linhas.push_back({});
    tk_("ttk::treeview", ".t", "-columns", "a b c d");
    const std::string inserir = "{t linhas} {set i 0; foreach v $linhas {$t insert {} end -id l[incr i] -values $v}}";
    tk_("apply", inserir, ".t", linhas);
    for (std::size_t i = 0; i < linhas.size(); ++i)
        EXPECT_EQ(tk_.dividir(tk_(".t", "item", "l" + std::to_string(i + 1), "-values")), linhas[i]) << i;

    LinhasEscritas escritas;
    std::thread::id onde;
    tk_.apagar_linhas_enquanto(".t", [&] {
        onde = std::this_thread::get_id();
        escritas.textos.resize(linhas.size());
        for (std::size_t i = 0; i < linhas.size(); ++i) escrever_linha(linhas[i], escritas.textos[i]);
    });
    EXPECT_NE(onde, std::this_thread::get_id());
    EXPECT_TRUE(tk_.lista(".t", "children", "").empty());
    tk_("apply", inserir, ".t", std::move(escritas));
    for (std::size_t i = 0; i < linhas.size(); ++i)
        EXPECT_EQ(tk_.dividir(tk_(".t", "item", "l" + std::to_string(i + 1), "-values")), linhas[i]) << i;
    EXPECT_FALSE(tk_.booleano("info", "exists", "x"));

    // What the helper throws reaches the caller, once the rows are gone.
    EXPECT_THROW(tk_.apagar_linhas_enquanto(".t", [] { throw std::runtime_error("sem memória"); }),
                 std::runtime_error);
    EXPECT_TRUE(tk_.lista(".t", "children", "").empty());
    tk_("destroy", ".t");
}

TEST_F(Tk_, ErrosDoToolkitViramErroTk) {
    EXPECT_THROW(tk_(".nao_existe", "configure", "-text", "x"), ErroTk);
    try {
        tk_("winfo", "width", ".nada");
        FAIL();
    } catch (const ErroTk& e) {
        EXPECT_NE(std::string(e.what()).find(".nada"), std::string::npos);
    }
}

TEST_F(Tk_, ExcecaoCppNuncaAtravessaOTcl) {
    Comando ruim = tk_.registrar([]() -> void { throw std::runtime_error("falha própria ção"); });
    Comando estranho = tk_.registrar([]() -> void { throw 42; });
    Comando toolkit = tk_.registrar([this] { tk_(".nada", "cget", "-text"); });
    // Called from Tcl (here through `catch`), each becomes a Tcl error.
    EXPECT_EQ(tk_("catch", ruim.script(), "::dv::msg"), "1");
    EXPECT_EQ(tk_("set", "::dv::msg"), "falha própria ção");
    EXPECT_EQ(tk_("catch", estranho.script(), "::dv::msg"), "1");
    EXPECT_EQ(tk_("set", "::dv::msg"), "erro desconhecido");
    EXPECT_EQ(tk_("catch", toolkit.script()), "1");
    // From the event loop they are background errors, reported and survived.
    tk_.depois(0, [] { throw std::runtime_error("no temporizador"); });
    tk_("after", 0, ruim.script());
    EXPECT_TRUE(esperar([] { return erros_de_fundo().size() >= 2; }));
    EXPECT_EQ(erros_de_fundo().at(0), "no temporizador");
    EXPECT_EQ(erros_de_fundo().at(1), "falha própria ção");
}

TEST_F(Tk_, ComandoDevolveResultadoEAcabaComOObjeto) {
    std::size_t antes = tk_.comandos_registrados();
    {
        Comando c = tk_.registrar([](const Lista& a) { return "recebi " + std::to_string(a.size()); });
        EXPECT_EQ(tk_("::dv::cb", c.id(), "a", "b c"), "recebi 2");
        EXPECT_EQ(tk_.comandos_registrados(), antes + 1);
    }
    EXPECT_EQ(tk_.comandos_registrados(), antes);
    // A stale script (its command gone) is harmless.
    EXPECT_EQ(tk_("::dv::cb", 999999), "");
}

TEST_F(Tk_, ComandoDeWidgetVaiEmboraComOWidget) {
    std::size_t antes = tk_.comandos_registrados();
    int cliques = 0;
    // The widget is created by the very call that receives the script.
    tk_("ttk::button", ".b", "-text", "OK", "-command", tk_.comando_de(".b", [&] { ++cliques; }));
    tk_(".b", "invoke");
    tk_(".b", "invoke");
    EXPECT_EQ(cliques, 2);
    EXPECT_EQ(tk_.comandos_registrados(), antes + 1);
    tk_("destroy", ".b");
    EXPECT_EQ(tk_.comandos_registrados(), antes);
}

TEST_F(Tk_, VinculosSomamERemovemUmAUm) {
    tk_("frame", ".f", "-width", 10, "-height", 10);
    tk_("pack", ".f");
    tk_.atualizar();
    tk_("bind", ".f", "<<Teste>>", "set ::dv::proprio 1");
    std::vector<std::string> vistos;
    Vinculo a = tk_.vincular(".f", "<<Teste>>", [&](const Lista& s) { vistos.push_back("a:" + s.at(0)); }, "%W");
    Vinculo b = tk_.vincular(".f", "<<Teste>>", [&] { vistos.push_back("b"); });
    tk_("event", "generate", ".f", "<<Teste>>");
    EXPECT_EQ(vistos, (std::vector<std::string>{"a:.f", "b"}));
    EXPECT_EQ(tk_("set", "::dv::proprio"), "1");

    tk_.desvincular(a);
    vistos.clear();
    tk_("set", "::dv::proprio", 0);
    tk_("event", "generate", ".f", "<<Teste>>");
    EXPECT_EQ(vistos, (std::vector<std::string>{"b"}));
    EXPECT_EQ(tk_("set", "::dv::proprio"), "1");  // the window's own handler stays
    EXPECT_EQ(tk_("bind", ".f", "<<Teste>>"), "set ::dv::proprio 1\n" + b.linha);

    tk_.desvincular(b);
    EXPECT_EQ(tk_("bind", ".f", "<<Teste>>"), "set ::dv::proprio 1");
    tk_("destroy", ".f");
    EXPECT_THROW(tk_.desvincular(b), ErroTk);
}

TEST_F(Tk_, VinculoQueInterrompeParaAsClassesSeguintes) {
    tk_("frame", ".f", "-width", 10, "-height", 10);
    tk_("pack", ".f");
    tk_.atualizar();
    int geral = 0;
    Vinculo todos = tk_.vincular("all", "<<Parar>>", [&] { ++geral; });
    tk_.vincular(".f", "<<Parar>>", [] { return Resposta{"", true}; });
    tk_("event", "generate", ".f", "<<Parar>>");
    EXPECT_EQ(geral, 0);
    tk_("event", "generate", ".", "<<Parar>>");
    EXPECT_EQ(geral, 1);
    tk_.desvincular(todos);
}

TEST_F(Tk_, TemporizadoresDisparamECancelam) {
    std::size_t antes = tk_.comandos_registrados();
    std::vector<std::string> ordem;
    std::string a = tk_.depois(0, [&] { ordem.push_back("a"); });
    std::string b = tk_.depois(0, [&] { ordem.push_back("b"); });
    std::string o = tk_.depois_ocioso([&] { ordem.push_back("ocioso"); });
    EXPECT_EQ(a.rfind("after#", 0), 0u);
    tk_.cancelar(b);
    tk_.atualizar_ociosos();
    EXPECT_EQ(ordem, (std::vector<std::string>{"ocioso"}));
    EXPECT_TRUE(esperar([&] { return ordem.size() == 2; }));
    EXPECT_EQ(ordem.back(), "a");
    EXPECT_EQ(tk_.comandos_registrados(), antes);  // fired and cancelled timers free their commands
    tk_.cancelar(a);  // already fired: nothing happens
    tk_.cancelar("");
    // Ids belong to the application: a plain `after cancel` of it works.
    bool disparou = false;
    std::string c = tk_.depois(0, [&] { disparou = true; });
    tk_("after", "cancel", c);
    tk_.processar_ate([] { return false; }, 3);
    EXPECT_FALSE(disparou);
}

TEST_F(Tk_, EsperaLimitadaNaoTrava) {
    int voltas = 0;
    EXPECT_FALSE(tk_.processar_ate([&] { return ++voltas > 1000000; }, 2));
}

TEST_F(Tk_, VariaveisComRastro) {
    Variavel v(tk_, "inicial");
    tk_("ttk::entry", ".e", "-textvariable", v.nome());
    EXPECT_EQ(tk_(".e", "get"), "inicial");
    std::vector<std::string> escritas;
    v.ao_mudar([&](const std::string& s) { escritas.push_back(s); });
    v.definir("Padaria São João");
    EXPECT_EQ(tk_(".e", "get"), "Padaria São João");
    tk_(".e", "delete", 0, "end");
    tk_(".e", "insert", 0, "😀 [x]");
    EXPECT_EQ(v.valor(), "😀 [x]");
    ASSERT_FALSE(escritas.empty());
    EXPECT_EQ(escritas.front(), "Padaria São João");
    EXPECT_EQ(escritas.back(), "😀 [x]");
    std::string nome = v.nome();
    tk_("destroy", ".e");
    {
        Variavel w(tk_);
        EXPECT_TRUE(tk_.booleano("info", "exists", w.nome()));
        nome = w.nome();
    }
    EXPECT_FALSE(tk_.booleano("info", "exists", nome));
}

TEST_F(Tk_, PostarDeOutraThreadRodaNaThreadDoTk) {
    const auto thread_tk = std::this_thread::get_id();
    std::atomic<bool> rodou{false};
    std::thread::id onde;
    std::thread t([&] {
        Tk::postar([&] {
            onde = std::this_thread::get_id();
            rodou = true;
        });
    });
    t.join();
    EXPECT_TRUE(esperar([&] { return rodou.load(); }));
    EXPECT_EQ(onde, thread_tk);
}

TEST_F(Tk_, SendRemovidoEMensagensEmPortugues) {
    EXPECT_EQ(tk_("info", "commands", "send"), "");
    // Deleting `send` also takes the application off the display's registry.
    const Lista interps = tk_.lista("winfo", "interps");
    EXPECT_EQ(std::find(interps.begin(), interps.end(), tk_("tk", "appname")), interps.end());
    EXPECT_EQ(tk_("::msgcat::mclocale"), "pt_br");
    EXPECT_EQ(tk_("namespace", "eval", "::tk", "::msgcat::mc &Yes"), "&Sim");
    EXPECT_EQ(tk_("namespace", "eval", "::tk", "::msgcat::mc &No"), "&Não");
}

// A worker that touches the toolkit instead of posting stops there, before
// Tcl sees the call.
TEST_F(Tk_, SoAThreadDoTkTocaNoTk) {
    EXPECT_TRUE(na_thread_tk());
    bool no_trabalhador = true;
    std::thread([&] { no_trabalhador = na_thread_tk(); }).join();
    EXPECT_FALSE(no_trabalhador);
#if defined(DORVALEN_ASSERTS)
    Variavel v(tk_, "antes");
    const std::vector<std::pair<const char*, std::function<void()>>> chamadas = {
        {"chamar", [&] { tk_("winfo", "exists", "."); }},
        {"variavel", [&] { v.definir("depois"); }},
        {"temporizador", [&] { tk_.depois(10, [] {}); }},
    };
    for (const auto& [nome, chamada] : chamadas) {
        EXPECT_DEATH(std::thread(chamada).join(), "Tk used outside its own thread") << nome;
    }
    EXPECT_EQ(v.valor(), "antes");
#endif
}
