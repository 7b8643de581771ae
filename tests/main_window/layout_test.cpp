// The regions of the main window against their tables: texts, styles,
// packing and grid options, columns, bindings, the busy display and the log.
#include "janela_teste.hpp"

#include <algorithm>

#include "application/constantes.hpp"
#include "ui_kit/cabecalho.hpp"

using namespace teste_janela;
using visual::Lista;

namespace {

// The value of `opcao` in a `pack info` / `grid info` list.
std::string opcao(visual::Tk& tk, const std::string& gerente, const std::string& w, const std::string& o) {
    // Tk answers with a flat list of names and values, so the loop looks at the even positions and
    // returns the item after a match. From {-side, top, -fill, x}, asking for -fill compares
    // positions 0 and 2 and returns position 3, "x".
    Lista info = tk.lista(gerente, "info", w);
    for (std::size_t i = 0; i + 1 < info.size(); i += 2)
        if (info[i] == o) return info[i + 1];
    // No table below expects "?", so an option that the manager does not report fails its
    // comparison and shows as "?" in the message, instead of ending the test with an exception.
    return "?";
}

}  // namespace

// The table serves twice: its rows give the pack options to compare, and their order gives the
// stacking order expected in the root window. Moving a region in the window therefore means moving
// its row here.
TEST_F(JanelaTeste, RegioesEmOrdemComSeusEspacos) {
    auto& a = abrir();
    // The values are compared as the text Tk reports. A pady of "3 1" is 3 pixels above and 1
    // below, while a single number applies to both sides. The paned area has expand "1" and fills
    // both ways, so it takes the height the other regions leave.
    struct Caso {
        std::string w, fill, padx, pady, expand;
    } casos[] = {
        {a.cabecalho()->caminho(), "x", "0", "0", "0"},
        {".empf", "x", "12", "3 1", "0"},
        {".gf", "x", "12", "0 2", "0"},
        {".btnf", "x", "12", "0 1", "0"},
        {".btnf2", "x", "12", "0 2", "0"},
        {a.widgets().w_filtros, "x", "12", "0 2", "0"},
        {a.widgets().paned, "both", "12", "0 2", "1"},
    };
    // Filled while the options are checked, so the expected order cannot drift from the table.
    Lista esperado;
    for (const auto& c : casos) {
        esperado.push_back(c.w);
        EXPECT_EQ(opcao(tk_, "pack", c.w, "-side"), "top") << c.w;
        EXPECT_EQ(opcao(tk_, "pack", c.w, "-fill"), c.fill) << c.w;
        EXPECT_EQ(opcao(tk_, "pack", c.w, "-padx"), c.padx) << c.w;
        EXPECT_EQ(opcao(tk_, "pack", c.w, "-pady"), c.pady) << c.w;
        EXPECT_EQ(opcao(tk_, "pack", c.w, "-expand"), c.expand) << c.w;
    }
    // Tk lists the packed children in packing order, so this one comparison catches a swapped
    // region, a missing one and an extra one packed into the root.
    EXPECT_EQ(tk_.lista("pack", "slaves", "."), esperado);
    EXPECT_EQ(tk_(a.widgets().paned, "cget", "-orient"), "vertical");
    // The order here is top to bottom, as the orientation is vertical: notes first, log below.
    EXPECT_EQ(tk_.lista(a.widgets().paned, "panes"), (Lista{a.widgets().w_notas, a.widgets().paned + ".log"}));
    // Weights share out the height gained or lost in a resize. With 3 and 1, a window that grows
    // by 40 pixels gives 30 to the notes and 10 to the log.
    EXPECT_EQ(tk_(a.widgets().paned, "pane", a.widgets().w_notas, "-weight"), "3");
    EXPECT_EQ(tk_(a.widgets().paned, "pane", a.widgets().paned + ".log", "-weight"), "1");
    EXPECT_EQ(tk_(a.widgets().w_notas, "cget", "-text"), "  Notas  ");
    EXPECT_EQ(tk_(a.widgets().w_filtros, "cget", "-text"), "  Filtros  ");
    // Anchor "w" puts the frame's title at the left of its content, where it takes no line of
    // height above it.
    EXPECT_EQ(tk_(a.widgets().w_filtros, "cget", "-labelanchor"), "w");
    EXPECT_EQ(tk_(a.widgets().paned + ".log", "cget", "-labelanchor"), "w");

    // The header's right frame holds the beacon and nothing else.
    EXPECT_EQ(tk_.lista("pack", "slaves", a.cabecalho()->direita()), (Lista{a.widgets().farol}));
    EXPECT_EQ(opcao(tk_, "pack", a.widgets().farol, "-padx"), "0 16");
    // The labels live in a map, whose iteration says nothing about the screen, so the display
    // order is kept in a list of its own and checked apart.
    EXPECT_EQ(a.widgets().farol_ordem, (std::vector<std::string>{"nfse", "dfe"}));
    EXPECT_EQ(tk_(a.widgets().farol_lbl.at("nfse"), "cget", "-text"), "● NFS-e");
    EXPECT_EQ(tk_(a.widgets().farol_lbl.at("dfe"), "cget", "-text"), "● NF-e/CT-e");
    // The colours and the cursor do not depend on the service, so both labels go through the same
    // checks.
    for (const auto& [k, l] : a.widgets().farol_lbl) {
        EXPECT_EQ(tk_(l, "cget", "-foreground"), "#e2e8f0");
        EXPECT_EQ(tk_(l, "cget", "-background"), "#8b5cf6");
        EXPECT_EQ(tk_(l, "cget", "-cursor"), "question_arrow");
    }
}

// After the static checks of the panel, the test presses a button and fills the tree by hand. The
// order matters: the press on the empty tree has to come before the two inserted rows.
TEST_F(JanelaTeste, PainelDeEmpresasEPastaDeDados) {
    auto& a = abrir();
    EXPECT_EQ(tk_(".empf", "cget", "-text"),
              "  Empresas  ·  selecione uma, várias com Ctrl/Shift, ou use 'Selecionar todas'  ");
    // The column ids are the keys the heading and column queries below use, so the order of this
    // list is also the order on screen.
    EXPECT_EQ(tk_.lista(a.widgets().tree_emp, "cget", "-columns"),
              (Lista{"nome", "cnpj", "ambiente", "baixa", "agenda", "cert"}));
    EXPECT_EQ(tk_(a.widgets().tree_emp, "cget", "-show"), "headings");
    EXPECT_EQ(tk_(a.widgets().tree_emp, "cget", "-height"), "3");  // a few rows; the document table gets the height
    EXPECT_EQ(tk_(a.widgets().tree_emp, "cget", "-style"), "Compacto.Treeview");
    EXPECT_EQ(tk_(a.widgets().tree_emp, "cget", "-selectmode"), "extended");
    const std::vector<std::tuple<std::string, std::string, std::string>> colunas{
        {"nome", "Nome", "190"},  {"cnpj", "CNPJ/CPF", "150"},     {"ambiente", "Ambiente", "100"},
        {"baixa", "Baixa", "150"}, {"agenda", "Agendamento", "210"}, {"cert", "Certificado", "220"}};
    // Widths are exact here, unlike those of the document table, whose columns are checked against
    // a minimum. A stretch of "1" lets the column share in extra width.
    for (const auto& [id, titulo, largura] : colunas) {
        EXPECT_EQ(tk_(a.widgets().tree_emp, "heading", id, "-text"), titulo);
        EXPECT_EQ(tk_(a.widgets().tree_emp, "heading", id, "-command"), "");
        EXPECT_EQ(tk_(a.widgets().tree_emp, "column", id, "-width"), largura);
        EXPECT_EQ(tk_(a.widgets().tree_emp, "column", id, "-anchor"), "w");
        EXPECT_EQ(tk_(a.widgets().tree_emp, "column", id, "-stretch"), "1");
    }
    // The tree, its scroll bar and the button block share the grid of the frame in columns 0, 1
    // and 2. Sticky "nesw" makes the tree fill its cell, while the scroll bar stretches only in
    // height and the buttons stay at the top.
    EXPECT_EQ(opcao(tk_, "grid", a.widgets().tree_emp, "-rowspan"), "5");
    EXPECT_EQ(opcao(tk_, "grid", a.widgets().tree_emp, "-sticky"), "nesw");
    EXPECT_EQ(opcao(tk_, "grid", a.widgets().tree_emp, "-padx"), "8 4");
    EXPECT_EQ(opcao(tk_, "grid", ".empf.vs", "-column"), "1");
    EXPECT_EQ(opcao(tk_, "grid", ".empf.vs", "-sticky"), "ns");
    EXPECT_EQ(opcao(tk_, "grid", ".empf.colb", "-column"), "2");
    EXPECT_EQ(opcao(tk_, "grid", ".empf.colb", "-sticky"), "n");
    // Column 0 carries the weight, so a wider window widens the tree.
    EXPECT_EQ(tk_("grid", "columnconfigure", ".empf", 0, "-weight"), "1");

    // Two columns read downwards, a separator between them: the panel's order.
    struct Botao {
        // Rows and columns are grid positions. The second group of buttons is in column 2 because
        // column 1 belongs to the separator, which is checked after the loop.
        std::string w, texto, estilo, linha, coluna;
    } botoes[] = {{a.widgets().w_add, "➕ Adicionar", "Primario.TButton", "0", "0"},
                  {a.widgets().w_editar, "✏ Editar", "", "1", "0"},
                  {a.widgets().w_remover, "🗑 Remover", "", "2", "0"},
                  {a.widgets().w_sel_todas, "Selecionar todas", "", "0", "2"},
                  {a.widgets().w_testar, "🔐 Testar certificado", "", "1", "2"}};
    for (const auto& b : botoes) {
        EXPECT_EQ(tk_(b.w, "cget", "-text"), b.texto);  // the emoji survive the trip through Tcl
        EXPECT_EQ(tk_(b.w, "cget", "-style"), b.estilo);
        EXPECT_EQ(opcao(tk_, "grid", b.w, "-row"), b.linha);
        EXPECT_EQ(opcao(tk_, "grid", b.w, "-column"), b.coluna);
        // Sticky "ew" stretches the buttons to the width of their column, so texts of different
        // lengths still give buttons of equal width.
        EXPECT_EQ(opcao(tk_, "grid", b.w, "-sticky"), "ew");
    }
    EXPECT_EQ(tk_(".empf.colb.sep", "cget", "-orient"), "vertical");
    EXPECT_EQ(opcao(tk_, "grid", ".empf.colb.sep", "-column"), "1");
    // Asking bind for a sequence without giving a script returns the script already bound. The
    // test checks that a double click does something, not what it does.
    EXPECT_NE(tk_("bind", a.widgets().tree_emp, "<Double-1>"), "");

    // "Selecionar todas" with no company selects nothing, with some selects all.
    tk_(a.widgets().w_sel_todas, "invoke");
    EXPECT_TRUE(tk_.lista(a.widgets().tree_emp, "selection").empty());
    // The rows go straight into the widget and not through the configuration, so the second press
    // passes only if the button selects what the tree itself holds. The cells after the name stay
    // empty.
    tk_(a.widgets().tree_emp, "insert", "", "end", "-id", "11222333000144", "-values", Lista{"ACME"});
    tk_(a.widgets().tree_emp, "insert", "", "end", "-id", "12345678901", "-values", Lista{"Maria"});
    tk_(a.widgets().w_sel_todas, "invoke");
    EXPECT_EQ(tk_.lista(a.widgets().tree_emp, "selection").size(), 2u);

    const Lista pasta = tk_.lista("pack", "slaves", ".gf");
    // An assertion that stops the test, because the lines below index the list. The order is
    // label, entry, browse button and check box.
    ASSERT_EQ(pasta.size(), 4u);
    EXPECT_EQ(tk_(pasta[0], "cget", "-text"), "📁 Pasta de dados:");
    EXPECT_EQ(pasta[1], a.widgets().w_pasta);
    EXPECT_EQ(tk_(a.widgets().w_pasta, "cget", "-width"), "40");
    // The option holds the name of a Tcl variable. Equal names mean that the entry and var_pasta
    // share one value, so text typed by the user reaches the program without a copy step. The
    // check box below is tied to var_recebidas in the same way.
    EXPECT_EQ(tk_(a.widgets().w_pasta, "cget", "-textvariable"), a.var_pasta->nome());
    EXPECT_EQ(opcao(tk_, "pack", a.widgets().w_pasta, "-expand"), "1");
    EXPECT_EQ(tk_(a.widgets().w_procurar, "cget", "-text"), "Procurar…");
    EXPECT_EQ(tk_(a.widgets().w_recebidas, "cget", "-text"), "Somente recebidas");
    EXPECT_EQ(tk_(a.widgets().w_recebidas, "cget", "-variable"), a.var_recebidas->nome());
    for (const auto& w : pasta) {
        EXPECT_EQ(opcao(tk_, "pack", w, "-side"), "left");
        EXPECT_EQ(opcao(tk_, "pack", w, "-padx"), "6");
        EXPECT_EQ(opcao(tk_, "pack", w, "-pady"), "1");
    }
}

// Presses the browse button twice, first cancelling and then choosing a folder. The reload counter
// and the address of the open store tell whether anything happened.
TEST_F(JanelaTeste, EscolherPastaReabreOArmazenamentoSemSalvar) {
    auto& a = abrir();
    int recargas = 0;
    a.ao_recarregar = [&] { ++recargas; };
    // Kept for comparing addresses and never followed, since the second press replaces the store
    // it points to.
    const auto* antes = a.arm.get();
    // One answer is taken per press: the empty optional is the user's cancel, the second is the
    // folder chosen.
    dialogos.pastas = {std::nullopt, (amb.raiz() / "nova").string()};
    tk_(a.widgets().w_procurar, "invoke");  // cancelled: nothing changes
    EXPECT_EQ(a.arm.get(), antes);
    EXPECT_EQ(recargas, 0);
    tk_(a.widgets().w_procurar, "invoke");
    // The recorder also notes the folder chooser as a box, so its title can be read from the last
    // entry.
    EXPECT_EQ(dialogos.caixas.back().titulo, "Pasta onde salvar os dados");
    EXPECT_EQ(a.var_pasta->valor(), (amb.raiz() / "nova").string());
    ASSERT_NE(a.arm, nullptr);
    EXPECT_EQ(a.arm->pasta_dados(), amb.raiz() / "nova");
    // Opening the store creates its database at once, so the file proves that the new folder is in
    // use and not merely displayed.
    EXPECT_TRUE(std::filesystem::exists(amb.raiz() / "nova" / "nfse.db"));
    // Still one after two presses: the cancelled chooser must not reload the table.
    EXPECT_EQ(recargas, 1);
    EXPECT_FALSE(std::filesystem::exists(configuracao::ARQ_CONFIG()));  // not saved yet
    EXPECT_EQ(a._pasta_programa(), std::string(DORVALEN_BUILD));
}

// Covers the two button bars first, then runs a real worker thread through the stop button. The
// second half relies on the virtual clock: what the worker posts shows when the test moves it.
TEST_F(JanelaTeste, ConsoleFerramentasEEstadoOcupado) {
    auto& a = abrir();
    // The last field is the key under which the window looks up the button's action in a.acoes,
    // with its argument as part of the text.
    struct Botao {
        std::string w, texto, estilo, side, acao;
    } botoes[] = {
        {a.widgets().btn_baixar, "▶  Baixar notas", "Primario.TButton", "left", "_baixar_click"},
        {a.widgets().w_visualizar, "👁 Visualizar", "", "left", "_visualizar_lote(false)"},
        {a.widgets().w_imprimir, "🖨 Imprimir", "", "left", "_visualizar_lote(true)"},
        {a.widgets().w_ciencia, "✍ Manifestar…", "", "left", "_manifestar"},
        {a.widgets().w_csv, "Exportar CSV", "", "left", "_exportar_csv"},
        {a.widgets().w_xlsx, "Exportar Excel", "", "left", "_exportar_xlsx"},
        {a.widgets().w_xmls, "Exportar XMLs", "", "left", "_exportar_xmls"},
        {a.widgets().w_relatorio, "📊 Relatório Excel", "", "left", "_relatorio_excel"},
        {a.widgets().w_importar, "📥 Importar XMLs", "", "left", "_importar_xmls"},
        {a.widgets().w_email, "📧 Envio por e-mail", "", "left", "_config_email"},
    };
    std::vector<std::string> chamadas;
    for (const auto& b : botoes) {
        EXPECT_EQ(tk_(b.w, "cget", "-text"), b.texto);
        EXPECT_EQ(tk_(b.w, "cget", "-style"), b.estilo);
        EXPECT_EQ(opcao(tk_, "pack", b.w, "-side"), b.side);
        EXPECT_EQ(opcao(tk_, "pack", b.w, "-padx"), "4");
        a.acoes.erase(b.acao);  // a part already built registered it (the e-mail dialog would wait for the user)
        tk_(b.w, "invoke");     // nothing happens until the owning part registers its action
        // The name is copied into the function, but chamadas is held by reference, so these
        // actions must not run once the test has returned.
        a.acoes[b.acao] = [&chamadas, n = b.acao] { chamadas.push_back(n); };
        tk_(b.w, "invoke");
    }
    // Ten buttons pressed twice give ten calls, not twenty: the first press of a button finds no
    // action under its key and must do nothing.
    EXPECT_EQ(chamadas.size(), std::size(botoes));
    // Busy display at creation.
    EXPECT_FALSE(tk_.booleano(a.widgets().btn_baixar, "instate", "disabled"));
    // At rest the two buttons are opposites: download enabled, stop disabled. The end of an
    // operation has to bring back this same state.
    EXPECT_TRUE(tk_.booleano(a.widgets().btn_parar, "instate", "disabled"));
    EXPECT_EQ(tk_(a.widgets().btn_parar, "cget", "-text"), "■ Parar");
    // Empty when built; the start-up reload writes the table's count and total.
    EXPECT_EQ(tk_(a.widgets().lbl_status, "cget", "-text"), "0 nota(s) • Total R$ 0,00");
    EXPECT_EQ(tk_(a.widgets().lbl_status, "cget", "-style"), "Suave.TLabel");
    // The status text on the top edge of the table's frame, at its right end;
    // the automatic group ends the console row.
    EXPECT_EQ(tk_("winfo", "parent", a.widgets().lbl_status), a.widgets().w_notas);
    // The label is placed over the frame and not packed into it, so it takes no room from the
    // table.
    EXPECT_EQ(tk_.lista("place", "slaves", a.widgets().w_notas), (Lista{a.widgets().lbl_status}));
    EXPECT_EQ(opcao(tk_, "pack", a.widgets().w_autof, "-padx"), "8 4");
    EXPECT_EQ(opcao(tk_, "pack", a.widgets().w_autof, "-side"), "right");
    const Lista console = tk_.lista("pack", "slaves", ".btnf");
    // Last in packing order, although it sits at the right. The packer hands out room in that
    // order, so a window that is too narrow squeezes this group before the buttons.
    EXPECT_EQ(console.back(), a.widgets().w_autof);
    EXPECT_EQ(tk_(a.widgets().w_auto, "cget", "-text"), "Auto a cada");
    // The limits are in minutes: from 5 up to 1440, which is one day.
    EXPECT_EQ(tk_(a.widgets().w_auto_min, "cget", "-from"), "5");
    EXPECT_EQ(tk_(a.widgets().w_auto_min, "cget", "-to"), "1440");
    EXPECT_EQ(tk_(a.widgets().w_auto_min, "cget", "-width"), "5");
    EXPECT_EQ(tk_(a.widgets().w_dicas, "cget", "-text"), "💡 Dicas dos botões");
    EXPECT_EQ(tk_(a.widgets().w_tutorial_btn, "cget", "-text"), "🎓 Tutorial");
    // Two lines: the exports and the report; the import, the e-mail, and at the right the tips switch, then the tour.
    EXPECT_EQ(tk_.lista("pack", "slaves", ".btnf2.linha1"),
              (Lista{a.widgets().w_csv, a.widgets().w_xlsx, a.widgets().w_xmls, a.widgets().w_relatorio}));
    // Widgets packed to the right fill from the edge inwards. The tips switch comes first in the
    // list and so ends up outermost, with the tour button to its left.
    EXPECT_EQ(tk_.lista("pack", "slaves", ".btnf2.linha2"),
              (Lista{a.widgets().w_importar, a.widgets().w_email, a.widgets().w_dicas, a.widgets().w_tutorial_btn}));
    EXPECT_EQ(opcao(tk_, "pack", a.widgets().w_dicas, "-side"), "right");
    EXPECT_EQ(opcao(tk_, "pack", a.widgets().w_tutorial_btn, "-side"), "right");

    // A tracked operation: the stop button reaches its token; its end restores the buttons.
    tk_(a.widgets().btn_baixar, "state", "disabled");
    tk_(a.widgets().btn_parar, "state", "!disabled");
    // Atomic because the worker thread writes it and the test thread reads it.
    std::atomic<bool> viu_parar = false;
    ASSERT_TRUE(a.operacao.iniciar("Baixando…", [&](std::stop_token t, const auto& postar) {
        while (!t.stop_requested()) std::this_thread::yield();
        viu_parar = true;
        postar(aplicacao::MensagemFila::log("[auto] parado"));
    }));
    tk_(a.widgets().btn_parar, "invoke");
    // This text comes from the press itself: the clock has not moved since, so no queued message
    // has been shown yet.
    EXPECT_EQ(tk_(a.widgets().lbl_status, "cget", "-text"), "Parando…");
    EXPECT_TRUE(a.operacao.encerrar(std::chrono::seconds(60)));
    EXPECT_TRUE(viu_parar);
    // The worker never touches the widgets. Its log line waits in the queue until the main thread
    // drains it, and 150 ms of virtual time is enough for one drain, with no real waiting.
    relogio.avancar(150);  // the queue drain
    EXPECT_FALSE(tk_.booleano(a.widgets().btn_baixar, "instate", "disabled"));
    EXPECT_TRUE(tk_.booleano(a.widgets().btn_parar, "instate", "disabled"));
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end-1c"), "[auto] parado\n");
}

// Switches the automatic download on, raises its interval by one and switches it off, reading
// config.json after each step. The saved number also serves as the switch: 30, then 31, then 0 for
// off.
TEST_F(JanelaTeste, AutomaticoPelaCaixaEPeloSpin) {
    auto& a = abrir();
    // Invoking a check button flips its variable and runs its command, as a click does.
    tk_(a.widgets().w_auto, "invoke");  // on
    EXPECT_TRUE(a.estado.auto_ligado);
    ASSERT_TRUE(a.estado.auto_job.has_value());
    EXPECT_EQ(config_gravada()["auto_min"], 30);
    // The themed spin box sends itself this virtual event when its up arrow is pressed, so the
    // test needs no pixel position. One step takes 30 to 31.
    tk_("event", "generate", a.widgets().w_auto_min, "<<Increment>>");
    EXPECT_EQ(a.var_auto_min->valor(), "31");
    EXPECT_EQ(config_gravada()["auto_min"], 31);
    tk_(a.widgets().w_auto, "invoke");  // off
    EXPECT_FALSE(a.estado.auto_job.has_value());
    EXPECT_EQ(config_gravada()["auto_min"], 0);
    // Three lines for three steps: changing the interval while it is on announces the new interval
    // again. Tk keeps a newline of its own at the end of a text, and "end-1c" leaves it out.
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end-1c"),
              "[auto] ligado — baixará automaticamente a cada 30 min.\n"
              "[auto] ligado — baixará automaticamente a cada 31 min.\n"
              "[auto] desligado.\n");
}

// Joins both filter lines into one list to check them by position, then replaces the actions with
// recorders and drives the bindings and the table's headings. The recorders have to be in place
// before the events are sent.
TEST_F(JanelaTeste, FiltrosETabelaDeNotas) {
    auto& a = abrir();
    // Two lines, in the bar's order: company, dates and search; model, type and the buttons.
    Lista filtros = tk_.lista("pack", "slaves", a.widgets().w_filtros + ".linha1");
    ASSERT_EQ(filtros.size(), 8u);
    const Lista segunda = tk_.lista("pack", "slaves", a.widgets().w_filtros + ".linha2");
    ASSERT_EQ(segunda.size(), 6u);
    // The joined list has 8 + 6 = 14 widgets: labels at the even positions 0 to 10, their fields
    // right after them, and the two buttons at 12 and 13.
    filtros.insert(filtros.end(), segunda.begin(), segunda.end());
    const std::vector<std::pair<std::string, std::string>> rotulos{{"Empresa:", "8 2"}, {"De:", "10 2"},
                                                                   {"Até:", "6 2"},     {"Buscar:", "10 2"},
                                                                   {"Modelo:", "8 2"},  {"Tipo:", "10 2"}};
    for (std::size_t i = 0; i < rotulos.size(); ++i) {
        // Label i is at position 2i. For "Modelo:", i is 4, so position 8, which is the first
        // widget of the second line.
        EXPECT_EQ(tk_(filtros[2 * i], "cget", "-text"), rotulos[i].first);
        EXPECT_EQ(opcao(tk_, "pack", filtros[2 * i], "-padx"), rotulos[i].second);
    }
    for (const auto& w : filtros) {
        EXPECT_EQ(opcao(tk_, "pack", w, "-pady"), "1");
        // The widgets are children of the filter frame and are packed into the line frames from
        // there, so the paths do not depend on which line a widget is shown on.
        EXPECT_EQ(tk_("winfo", "parent", w), a.widgets().w_filtros);  // the lines only place them
    }
    EXPECT_EQ(filtros[1], a.widgets().cb_empresa);
    // In this state the user can pick a company from the list but not type one.
    EXPECT_EQ(tk_(a.widgets().cb_empresa, "cget", "-state"), "readonly");
    EXPECT_EQ(tk_(a.widgets().cb_empresa, "cget", "-width"), "20");
    EXPECT_EQ(tk_(a.widgets().w_data_ini, "cget", "-width"), "11");
    EXPECT_EQ(tk_(a.widgets().w_busca, "cget", "-width"), "16");
    EXPECT_EQ(tk_.lista(a.widgets().w_modelo, "cget", "-values"), (Lista{"Todos", "NFS-e", "NFe", "CT-e"}));
    EXPECT_EQ(tk_.lista(a.widgets().w_papel, "cget", "-values"), (Lista{"Recebidas", "Emitidas", "Outros", "Todas"}));
    EXPECT_EQ(tk_(a.widgets().w_modelo, "get"), "Todos");
    EXPECT_EQ(tk_(a.widgets().w_papel, "get"), "Recebidas");
    EXPECT_EQ(tk_(a.widgets().cb_empresa, "get"), "Todas");
    EXPECT_EQ(tk_(filtros[12], "cget", "-text"), "Filtrar");
    EXPECT_EQ(opcao(tk_, "pack", filtros[12], "-padx"), "8");
    EXPECT_EQ(tk_(filtros[13], "cget", "-text"), "Limpar");

    // Bindings: Return reloads in the three entries, the mask runs in the dates, choosing reloads.
    int recargas = 0;
    std::vector<std::string> mascaras;
    a.ao_recarregar = [&] { ++recargas; };
    // The second argument is the name of the key, which lets the mask see which key was released.
    a.acoes_evento["_mask_data"] = [&](const Lista& args) { mascaras.push_back(args.at(1)); };
    // Tk sends key events to the window that has the focus. The focus is forced, and the update
    // lets it take effect before the keys are generated.
    tk_("focus", "-force", a.widgets().w_data_ini);
    tk_.atualizar();
    tk_("event", "generate", a.widgets().w_data_ini, "<KeyPress>", "-keysym", "Return");
    tk_("event", "generate", a.widgets().w_data_ini, "<KeyRelease>", "-keysym", "Return");
    // One full keystroke gives one reload and one mask call, since the press and the release are
    // bound to different work.
    EXPECT_EQ(recargas, 1);
    EXPECT_EQ(mascaras, (std::vector<std::string>{"Return"}));
    for (const auto& w : {a.widgets().w_data_fim, a.widgets().w_busca}) EXPECT_NE(tk_("bind", w, "<Return>"), "") << w;
    EXPECT_EQ(tk_("bind", a.widgets().w_busca, "<KeyRelease>"), "");
    for (const auto& c : {a.widgets().cb_empresa, a.widgets().w_modelo, a.widgets().w_papel}) {
        tk_("event", "generate", c, "<<ComboboxSelected>>");
    }
    // One reload from the Return key plus one from each of the three combo boxes.
    EXPECT_EQ(recargas, 4);

    // The document table.
    EXPECT_EQ(a.widgets().cols, (std::vector<std::string>{"sel", "empresa", "modelo", "data", "numero", "prestador",
                                                          "valor", "papel", "ciencia", "chave"}));
    // The height is in rows, not pixels.
    EXPECT_EQ(tk_(a.widgets().tabela, "cget", "-height"), "8");  // what it keeps at the window's minimum size
    EXPECT_EQ(tk_(a.widgets().tabela, "cget", "-style"), "Compacto.Treeview");
    EXPECT_EQ(tk_(a.widgets().tabela, "cget", "-show"), "headings");
    struct Coluna {
        std::string id, titulo, largura, ancora, estica;
    } colunas[] = {{"sel", "☑", "34", "center", "0"},       {"empresa", "Empresa", "115", "w", "1"},
                   {"modelo", "Modelo", "58", "w", "1"},     {"data", "Data", "88", "w", "1"},
                   {"numero", "Número", "88", "w", "1"},     {"prestador", "Prestador/Emitente", "220", "w", "1"},
                   {"valor", "Valor (R$)", "92", "e", "1"},  {"papel", "Tipo", "80", "w", "1"},
                   {"ciencia", "Manifest.", "95", "w", "1"}, {"chave", "Chave de acesso", "270", "w", "1"}};
    std::vector<std::string> ordenadas;
    int marcas_todas = 0;
    // The loop below runs the headings' commands, so these recorders must be set first or the real
    // sort and mark actions would run.
    a.acoes_evento["_ordenar"] = [&](const Lista& args) { ordenadas.push_back(args.at(0)); };
    a.acoes["_toggle_todas_marcas"] = [&] { ++marcas_todas; };
    for (const auto& c : colunas) {
        EXPECT_EQ(a.widgets().titulos.at(c.id), c.titulo);
        // The start-up sort (newest first) shows its arrow.
        EXPECT_EQ(tk_(a.widgets().tabela, "heading", c.id, "-text"), c.titulo + (c.id == "data" ? "  ▼" : "")) << c.id;
        // Once on screen the widths follow the table's own (those rules have their tests): the mark
        // column keeps its width, and no other is narrower than its heading with the sort arrow.
        const auto largura = tk_.inteiro(a.widgets().tabela, "column", c.id, "-width");
        // The mark column holds a single symbol and does not stretch, so its width of 34 can be
        // compared exactly.
        if (c.id == "sel") {
            EXPECT_EQ(std::to_string(largura), c.largura);
        } else {
            const auto minima = tk_.inteiro(a.widgets().tabela, "column", c.id, "-minwidth");
            EXPECT_GE(largura, minima) << c.id;
            // The title is measured in the heading's own font and with the arrow added, even for
            // columns not sorted now, because a click can move the arrow there. The minimum has to
            // be larger than the text alone, which leaves room for the heading's margins.
            EXPECT_GT(minima, tk_.inteiro("font", "measure", tk_("ttk::style", "lookup", "Treeview.Heading", "-font"),
                                          c.titulo + "  ▼"))
                << c.id;
        }
        EXPECT_EQ(tk_(a.widgets().tabela, "column", c.id, "-anchor"), c.ancora);
        EXPECT_EQ(tk_(a.widgets().tabela, "column", c.id, "-stretch"), c.estica);
        // Reads the script stored in the heading and evaluates it, which does what a click on that
        // heading would do without needing a position on screen.
        tk_.chamar({"eval", tk_(a.widgets().tabela, "heading", c.id, "-command")});
    }
    // The mark column's heading toggles the marks and does not sort, so it is missing from the
    // nine names compared next.
    EXPECT_EQ(marcas_todas, 1);
    EXPECT_EQ(ordenadas, (std::vector<std::string>{"empresa", "modelo", "data", "numero", "prestador", "valor", "papel",
                                                   "ciencia", "chave"}));
    EXPECT_EQ(tk_(a.widgets().tabela, "tag", "configure", "par", "-background"), "#f7faff");
    EXPECT_NE(tk_("bind", a.widgets().tabela, "<Double-1>"), "");
}

// Clicks two cells by position and compares the marks and the selection after each. The selection
// starts on a third row, so a change made by either click can be told apart.
TEST_F(JanelaTeste, CliqueNaColunaDeMarcaParaAli) {
    auto& a = abrir();
    // Tk gives no bounding box for a row that is not visible, so the window has to be on screen
    // before the cells are located.
    mostrar();
    for (int i = 0; i < 3; ++i)
        tk_(a.widgets().tabela, "insert", "", "end", "-id", "n" + std::to_string(i), "-values",
            Lista{"☐", "ACME", "NFe"});
    tk_(a.widgets().tabela, "selection", "set", "n2");
    tk_.atualizar();
    std::vector<std::string> marcadas;
    a.acoes_evento["_marcar"] = [&](const Lista& args) { marcadas.push_back(args.at(0)); };
    // The box is x, y, width and height, relative to the table.
    const auto bbox_sel = tk_.lista(a.widgets().tabela, "bbox", "n0", "sel");
    const auto bbox_emp = tk_.lista(a.widgets().tabela, "bbox", "n1", "empresa");
    ASSERT_EQ(bbox_sel.size(), 4u);
    // Clicks 5 pixels inside the top left corner of the cell: a box of 1 20 34 20 is clicked at 6,
    // 25. The press and the release are both sent, followed by an update so their effects are done
    // before the checks.
    auto clicar = [&](const Lista& bbox) {
        const int x = std::stoi(bbox[0]) + 5, y = std::stoi(bbox[1]) + 5;
        tk_("event", "generate", a.widgets().tabela, "<Button-1>", "-x", x, "-y", y);
        tk_("event", "generate", a.widgets().tabela, "<ButtonRelease-1>", "-x", x, "-y", y);
        tk_.atualizar();
    };
    clicar(bbox_sel);
    EXPECT_EQ(marcadas, (std::vector<std::string>{"n0"}));
    // The table's standard binding selects the row under the pointer. The selection stays on n2
    // only because the mark column's handler ends the event before that binding runs.
    EXPECT_EQ(tk_.lista(a.widgets().tabela, "selection"), (Lista{"n2"}));  // the selection did not move
    clicar(bbox_emp);
    // Still one call: outside the mark column a click must not mark the row.
    EXPECT_EQ(marcadas.size(), 1u);
    EXPECT_EQ(tk_.lista(a.widgets().tabela, "selection"), (Lista{"n1"}));  // an ordinary click selects
}

TEST_F(JanelaTeste, LogSoPeloEscritorESempreSomenteLeitura) {
    auto& a = abrir();
    EXPECT_EQ(tk_(a.widgets().txt_log, "cget", "-state"), "disabled");
    EXPECT_EQ(tk_(a.widgets().txt_log, "cget", "-height"), "1");  // the rest of the work area's height comes 3 to 1
    EXPECT_EQ(tk_(a.widgets().txt_log, "cget", "-wrap"), "word");
    // Three calls give four lines: the empty string still writes its line end, and the newline
    // inside the third call splits it in two.
    a._log("[Backup] primeira");
    a._log("");
    a._log("duas\nlinhas 😀");
    EXPECT_EQ(tk_(a.widgets().txt_log, "cget", "-state"), "disabled");
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end-1c"), "[Backup] primeira\n\nduas\nlinhas 😀\n");
    tk_(a.widgets().txt_log, "insert", "end", "digitado");  // a disabled text takes nothing
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end-1c"), "[Backup] primeira\n\nduas\nlinhas 😀\n");
    // Worker lines arrive through the queue at the next drain.
    a.fila.postar(aplicacao::MensagemFila::log("[ERRO] da thread"));
    // The drain is due 150 ms after the last one and the clock has not moved so far in this test.
    // At 149 the line must still be waiting, and one more millisecond brings it.
    relogio.avancar(149);
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end-1c").find("da thread"), std::string::npos);
    relogio.avancar(1);
    EXPECT_NE(tk_(a.widgets().txt_log, "get", "1.0", "end-1c").find("[ERRO] da thread\n"), std::string::npos);
}

// Builds the window twice in one process, once per kind of installation, and compares the whole
// text of the About box.
TEST_F(JanelaTeste, SobreComESemALoja) {
    for (bool loja : {false, true}) {
        plat.loja = loja;
        // The root window is shared, so the widgets of the previous round must be gone before the
        // same paths are built again. The flag is set first, so the new window sees it from the
        // start.
        desmontar();
        auto& a = abrir();
        // Drops whatever the start-up recorded, so the count below concerns the About box alone.
        dialogos.caixas.clear();
        a._sobre();
        ASSERT_EQ(dialogos.caixas.size(), 1u);
        EXPECT_EQ(dialogos.caixas[0].tipo, "info");
        EXPECT_EQ(dialogos.caixas[0].titulo, aplicacao::APP_NOME);
        EXPECT_EQ(dialogos.caixas[0].mensagem,
                  std::string("Dorvalen — Notas Fiscais (NFS-e / NF-e / CT-e)  v1.0.11") +
                      (loja ? "  (Microsoft Store)" : "") +
                      "\n\nBaixa NFS-e (Ambiente de Dados Nacional), NF-e e CT-e (SEFAZ) com certificado A1 ou A3 "
                      "(token), para uma ou várias empresas.\nVisualização e impressão de DANFSe, DANFE e DACTE; "
                      "relatórios em Excel.\n\nArmazenamento local: SQLite + XMLs.");
    }
}

// A resize queues one re-fit of the table's rows for when Tk is idle; a
// window closed before then takes it along instead of leaving a callback
// into a freed window.
TEST_F(JanelaTeste, AjusteDaTabelaPendenteSaiComAJanela) {
    auto& a = abrir();
    // Runs the work the start-up left for idle time, so the list taken next changes only because
    // of the events that follow.
    tk_.atualizar();
    const Lista antes = tk_.lista("after", "info");
    // The events are handled at once while idle work waits, so the second one arrives with the
    // first re-fit still pending and must not queue another.
    tk_("event", "generate", a.widgets().paned, "<Configure>");
    tk_("event", "generate", a.widgets().paned, "<Configure>");
    Lista novos;
    // Tk names pending callbacks by id, so the re-fit is found as the id that was not in the
    // earlier list.
    for (const auto& id : tk_.lista("after", "info"))
        if (std::find(antes.begin(), antes.end(), id) == antes.end()) novos.push_back(id);
    ASSERT_EQ(novos.size(), 1u) << "two resizes, one re-fit waiting";
    // No update is run before this, so the callback is still waiting when the window goes away.
    desmontar();
    const Lista depois = tk_.lista("after", "info");
    EXPECT_EQ(std::find(depois.begin(), depois.end(), novos.front()), depois.end());
}
