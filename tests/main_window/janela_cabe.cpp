/*
 * Asks a live Tk window for its geometry, fonts and text lines and turns what does not fit into
 * lines of failure text, so a test can expect an empty list and print the rest. The measuring
 * functions change no widget; the sample rows, the resizing, the log filling and the company
 * dialog walk do. Sizes are valid only after Tk has handled its pending events, so a resize must
 * go through redimensionar before anything is measured. conferir_tabelas_e_log combines the table
 * and log measurements for one window size, and needs the company table to have at least one row.
 */
#include "janela_cabe.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "entrada_x.hpp"
#include "application/tabela_empresas.hpp"
#include "main_window/dialogo_empresa.hpp"
#include "main_window/empresas.hpp"
#include "platform/processo.hpp"
#include "ui_kit/cabecalho.hpp"
#include "ui_kit/tutorial.hpp"

namespace teste_janela {

using visual::Lista;

// The names carry accents and an emoji and the numbers have 14 or 11 digits, so both lengths and
// text beyond ASCII reach the panel.
configuracao::Json empresas_de_exemplo() {
    configuracao::Json v = configuracao::Json::array();
    const std::pair<const char*, const char*> empresas[] = {{"ACME Comércio e Representações Ltda", "11222333000181"},
                                                            {"Padaria São João 🍞", "12345678000195"},
                                                            {"Transportes Rápido Sul", "11444777000161"},
                                                            {"Maria Souza (MEI)", "12345678909"},
                                                            {"João Pereira", "11144477735"},
                                                            {"Clínica Bem-Estar", "52998224725"}};
    for (const auto& [nome, cnpj] : empresas)
        v.push_back({{"nome", nome},
                     {"cnpj", cnpj},
                     {"cert_tipo", "A1"},
                     {"pfx", "/nao/existe.pfx"},
                     {"ambiente", "producao"}});
    return v;
}

// Item ids run from n0 to n(n-1), and Tk refuses an id that exists already, so a second call needs
// a table without these rows.
void preencher_notas(visual::Tk& tk, janela::App& a, int n) {
    // Row 0 is the wide one; row 39 gets number 1039. Odd rows carry the tag "par", so the
    // striping is there too.
    for (int i = 0; i < n; ++i)
        tk(a.widgets().tabela, "insert", "", "end", "-id", "n" + std::to_string(i), "-values",
           i == 0 ? Lista{"☐", "ACME Comércio e Representações Ltda", "Evento NFS-e", "28/02/2026", "1000",
                          "Distribuidora Alfa S.A.", "1.000.000,05", "Emitida", "Não realizada",
                          "35503081211222333000181000000000000126020000000001"}
                  : Lista{"☐", "ACME Comércio e Representações Ltda", "NFe", "14/12/2026", std::to_string(1000 + i),
                          "Distribuidora Alfa S.A.", "12.345,67", "Recebida", "Ciência",
                          "35261211222333000181550010000012341000012345"},
           "-tags", i % 2 ? Lista{"par"} : Lista{});
}

// A geometry string such as "940x660+0+0" sets size and position in one request.
void redimensionar(visual::Tk& tk, int largura, int altura) {
    tk("wm", "geometry", ".", std::to_string(largura) + "x" + std::to_string(altura) + "+0+0");
    // The window manager applies the request later, and until its event is handled winfo still
    // gives the old size. Both dimensions are awaited, since a match in one alone may be a
    // coincidence.
    tk.processar_ate(
        [&] { return tk.inteiro("winfo", "width", ".") == largura && tk.inteiro("winfo", "height", ".") == altura; },
        300);
    // The root has its size now, but its children are laid out in idle tasks; without this step
    // the callers would measure the old layout.
    tk.atualizar();
}

// Works in two passes: first it gathers the paths of the controls, then it compares each one's
// place and size with the window's. One control can yield two lines, one for lying outside and one
// for being squeezed.
std::vector<std::string> controles_fora(visual::Tk& tk, janela::App& a) {
    // The leaves of each region: every widget without children of its own.
    std::vector<std::string> controles{a.cabecalho()->caminho()};
    for (const auto& [k, l] : a.widgets().farol_lbl) controles.push_back(l);
    // A std::function, because the lambda has to call itself for the children. A widget with
    // children is not listed itself, only what it holds.
    std::function<void(const std::string&)> folhas = [&](const std::string& w) {
        const Lista filhos = tk.lista("winfo", "children", w);
        // An empty frame is one of the lines a row wraps onto, not a control.
        if (filhos.empty() && tk("winfo", "class", w) != "TFrame") controles.push_back(w);
        for (const auto& f : filhos) folhas(f);
    };
    for (const std::string& regiao :
         {std::string(".empf"), std::string(".gf"), std::string(".btnf"), std::string(".btnf2"), a.widgets().w_filtros})
        folhas(regiao);
    // The status text, on the document table's frame.
    if (std::find(controles.begin(), controles.end(), a.widgets().lbl_status) == controles.end())
        controles.push_back(a.widgets().lbl_status);
    std::vector<std::string> falhas;
    // Every control the other parts name is among them.
    const std::set<std::string> achados(controles.begin(), controles.end());
    // Guards the walk itself: a control moved to a frame outside the regions would otherwise go
    // unmeasured and the test would still pass.
    for (const std::string* w :
         {&a.widgets().tree_emp,       &a.widgets().w_add,      &a.widgets().w_editar,   &a.widgets().w_remover,
          &a.widgets().w_sel_todas,    &a.widgets().w_testar,   &a.widgets().w_pasta,    &a.widgets().w_procurar,
          &a.widgets().w_recebidas,    &a.widgets().btn_baixar, &a.widgets().btn_parar,  &a.widgets().w_visualizar,
          &a.widgets().w_imprimir,     &a.widgets().w_ciencia,  &a.widgets().lbl_status, &a.widgets().w_auto,
          &a.widgets().w_auto_min,     &a.widgets().w_csv,      &a.widgets().w_xlsx,     &a.widgets().w_xmls,
          &a.widgets().w_relatorio,    &a.widgets().w_importar, &a.widgets().w_email,    &a.widgets().w_dicas,
          &a.widgets().w_tutorial_btn, &a.widgets().cb_empresa, &a.widgets().w_data_ini, &a.widgets().w_data_fim,
          &a.widgets().w_busca,        &a.widgets().w_modelo,   &a.widgets().w_papel})
        if (!achados.count(*w)) falhas.push_back(*w + ": fora das regiões");
    // winfo rootx and rooty count from the screen's corner. Subtracting the window's own corner
    // gives positions inside it, however deep the control is nested.
    const long long x0 = tk.inteiro("winfo", "rootx", "."), y0 = tk.inteiro("winfo", "rooty", ".");
    const long long larg = tk.inteiro("winfo", "width", "."), alt = tk.inteiro("winfo", "height", ".");
    for (const std::string& w : controles) {
        const std::string classe = tk("winfo", "class", w);
        std::ostringstream o;
        o << w << " (" << classe;
        // The label's text makes a failure line easier to place than a path. These two classes
        // have no -text option; another class without it raises ErroTk, and the line simply goes
        // without the text.
        if (classe != "Treeview" && classe != "TScrollbar") {
            try {
                o << " \"" << tk(w, "cget", "-text") << "\"";
            } catch (const visual::ErroTk&) {
            }
        }
        o << "): ";
        // An unmapped control has no meaningful place or size, so the measurements below are
        // skipped for it.
        if (!tk.booleano("winfo", "ismapped", w)) {
            falhas.push_back(o.str() + "não mapeado");
            continue;
        }
        const long long x = tk.inteiro("winfo", "rootx", w) - x0, y = tk.inteiro("winfo", "rooty", w) - y0;
        const long long l = tk.inteiro("winfo", "width", w), h = tk.inteiro("winfo", "height", w);
        const long long rl = tk.inteiro("winfo", "reqwidth", w), rh = tk.inteiro("winfo", "reqheight", w);
        // Touching the edge still fits: in a window 940 wide, x 900 with width 40 ends at 940 and
        // passes, while width 41 is reported.
        if (x < 0 || y < 0 || x + l > larg || y + h > alt)
            falhas.push_back(o.str() + "x " + std::to_string(x) + "–" + std::to_string(x + l) + ", y " +
                             std::to_string(y) + "–" + std::to_string(y + h) + " numa janela de " +
                             std::to_string(larg) + "×" + std::to_string(alt));
        // A table's columns may narrow; any other control shows whole.
        if (classe == "Treeview") continue;
        // The geometry manager may give a widget less than it requested and cut its text without
        // any error. A button that asks for 90 pixels and gets 80 is inside the window and yet
        // reported here.
        if (l < rl || h < rh)
            falhas.push_back(o.str() + std::to_string(l) + "×" + std::to_string(h) + " de " + std::to_string(rl) + "×" +
                             std::to_string(rh) + " pedidos");
    }
    return falhas;
}

// Two spaces indent each line under the heading of the failure message; an empty list gives an
// empty string.
std::string juntar_linhas(const std::vector<std::string>& linhas) {
    std::string r;
    for (const auto& l : linhas) r += "  " + l + "\n";
    return r;
}

// Counts top-level items only, in the present scroll position.
std::size_t linhas_visiveis(visual::Tk& tk, const std::string& tabela) {
    const long long alt = tk.inteiro("winfo", "height", tabela);
    std::size_t n = 0;
    for (const auto& item : tk.lista(tabela, "children", "")) {
        const Lista bbox = tk.lista(tabela, "bbox", item);
        // Tk gives an empty bbox for a row scrolled out of view, but a full one for a row cut at
        // the bottom. With a table 200 high, a row at y 190 and height 20 ends at 210 and is not
        // counted.
        if (bbox.size() == 4 && std::stoll(bbox[1]) + std::stoll(bbox[3]) <= alt) ++n;
    }
    return n;
}

// Goes by -columns, so the tree column #0 is left out and two calls on the same table can be
// compared position by position.
std::vector<int> larguras_das_colunas(visual::Tk& tk, const std::string& arvore) {
    std::vector<int> r;
    for (const auto& c : tk.lista(arvore, "cget", "-columns"))
        r.push_back(static_cast<int>(tk.inteiro(arvore, "column", c, "-width")));
    return r;
}

// Headings are checked in every column, cells only in those of `inteiras`, and the sum of the
// widths decides whether a scroll bar is due.
std::vector<std::string> colunas_ilegiveis(visual::Tk& tk, const std::string& arvore, const std::string& barra,
                                           bool setas, const std::set<std::string>& inteiras) {
    tk.atualizar();
    // The fonts come from the ttk styles, so the measures follow the theme in use.
    const std::string fonte_titulo = tk("ttk::style", "lookup", "Treeview.Heading", "-font");
    const std::string fonte_celula = tk("ttk::style", "lookup", "Treeview", "-font");
    // Only the first padding value is read, and it is counted at both sides of a heading below.
    // The style must define a padding, or at(0) throws.
    const int recuo = std::stoi(tk.lista("ttk::style", "lookup", "Compacto.Treeview.Heading", "-padding").at(0));
    auto medida = [&](const std::string& f, const std::string& t) { return tk.inteiro("font", "measure", f, t); };
    std::vector<std::string> falhas;
    const Lista ids = tk.lista(arvore, "cget", "-columns");
    long long soma = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string& id = ids[i];
        const long long largura = tk.inteiro(arvore, "column", id, "-width");
        soma += largura;
        // The heading's own text, without an arrow it may carry now.
        std::string titulo = tk(arvore, "heading", id, "-text");
        // Sizes are in bytes: two spaces and a three-byte arrow make 5, exactly what has to go
        // from the end of the UTF-8 title.
        for (const char* seta : {"  ▲", "  ▼"})
            if (titulo.ends_with(seta)) titulo.resize(titulo.size() - std::string_view(seta).size());
        std::vector<std::string> titulos{titulo};
        // Both arrows are tried whatever the present sorting is, because their widths may differ.
        // The "sel" column is measured without one.
        if (setas && id != "sel") titulos = {titulo + "  ▲", titulo + "  ▼"};
        // With a padding of 6, a title of 50 pixels needs 62, so a column of 60 is reported.
        for (const std::string& t : titulos)
            if (medida(fonte_titulo, t) + 2 * recuo > largura)
                falhas.push_back(id + ": o título \"" + t + "\" não cabe em " + std::to_string(largura) + " px");
        if (!inteiras.count(id)) continue;
        for (const auto& item : tk.lista(arvore, "children", "")) {
            const std::string texto = tk(arvore, "set", item, id);
            // Eight pixels are allowed for the cell's own margins: a text of 93 needs 101 and
            // fails in a column of 100.
            if (medida(fonte_celula, texto) + 8 > largura)
                falhas.push_back(id + ": \"" + texto + "\" não cabe em " + std::to_string(largura) + " px");
        }
    }
    // The columns' area: the table less the theme's border at both sides.
    const long long area = tk.inteiro("winfo", "width", arvore) - 4;
    const bool barra_visivel = tk.booleano("winfo", "ismapped", barra);
    if (soma > area && !barra_visivel)
        falhas.push_back("colunas de " + std::to_string(soma) + " px numa tabela de " + std::to_string(area) +
                         " px sem barra de rolagem horizontal");
    if (soma <= area && barra_visivel) falhas.push_back("barra de rolagem horizontal à vista sem nada a rolar");
    // A scroll bar reports the fractions in view, and 0.0 to 1.0 means everything. A bar in view
    // with that range would leave the user nothing to drag.
    if (barra_visivel && tk.lista(barra, "get") == Lista{"0.0", "1.0"})
        falhas.push_back("a barra de rolagem horizontal não alcança o que está fora de vista");
    return falhas;
}

// Uses EXPECT throughout, so one run reports the problems of both tables and of the log together.
void conferir_tabelas_e_log(visual::Tk& tk, janela::App& a, int linhas_log) {
    const auto& w = a.widgets();
    // A company downloading everything in a state, on a schedule every four
    // hours of the working week: its record as the settings file holds it.
    const configuracao::Json registro{{"nome", "ACME Comércio e Representações Ltda"},
                                      {"cnpj", "11222333000181"},
                                      {"pfx", "/home/maria/Certificados/acme-2026.pfx"},
                                      {"ambiente", configuracao::AMBIENTE_PRODUCAO_RESTRITA},
                                      {"uf", "SP"},
                                      {"baixar_nfe", true},
                                      {"baixar_cte", true},
                                      {"agenda",
                                       {{"ativo", true},
                                        {"dias", configuracao::Json::array({0, 1, 2, 3, 4})},
                                        {"inicio", "00:00"},
                                        {"fim", "23:59"},
                                        {"intervalo_h", 4}}}};
    // The texts come from aplicacao::valores_linha, so the columns are tried with what that
    // function yields and not with a copy kept here.
    const auto v = aplicacao::valores_linha(configuracao::Empresa::carregar(registro));
    tk(w.tree_emp, "item", tk.lista(w.tree_emp, "children", "").at(0), "-values", Lista(v.begin(), v.end()));
    // The name column is not in the set: its heading must fit, but a long company name may be cut.
    const auto empresas = colunas_ilegiveis(tk, w.tree_emp, ".empf.hs", false, {"cnpj", "ambiente", "baixa", "agenda"});
    EXPECT_TRUE(empresas.empty()) << "tabela de empresas:\n" << juntar_linhas(empresas);
    const auto notas = colunas_ilegiveis(tk, w.tabela, w.w_notas + ".hs2", true,
                                         {"sel", "modelo", "data", "numero", "valor", "papel", "ciencia", "chave"});
    EXPECT_TRUE(notas.empty()) << "tabela de notas:\n" << juntar_linhas(notas);
    while (std::stoi(tk(w.txt_log, "index", "end")) < 60) a._log("[Teste] linha " + tk(w.txt_log, "index", "end"));
    EXPECT_GE(linhas_de_texto_visiveis(tk, w.txt_log), linhas_log) << "linhas visíveis do log";
    EXPECT_TRUE(ultima_linha_visivel(tk, w.txt_log)) << "a última linha do log à vista";
}

// The usable bottom is the widget's height less its padding and highlight border. A height of 100
// with 4 and 1 gives 95, and a line ending at 96 is not whole.
int linhas_de_texto_visiveis(visual::Tk& tk, const std::string& texto) {
    tk.atualizar();
    const long long fundo = tk.inteiro("winfo", "height", texto) - tk.inteiro(texto, "cget", "-pady") -
                            tk.inteiro(texto, "cget", "-highlightthickness");
    // Tk keeps a final line break of its own after the text; stepping back one character leaves
    // that out.
    const int ultima = std::stoi(tk(texto, "index", "end - 1 char"));
    int n = 0;
    for (int i = 1; i <= ultima; ++i) {
        // dlineinfo describes the display line that holds the character, so a wrapped line counts
        // once, by its first part. It is empty when that part is out of view.
        const Lista d = tk.lista(texto, "dlineinfo", std::to_string(i) + ".0");
        if (d.size() == 5 && std::stoll(d[1]) >= 0 && std::stoll(d[1]) + std::stoll(d[3]) <= fundo) ++n;
    }
    return n;
}

bool ultima_linha_visivel(visual::Tk& tk, const std::string& texto) {
    tk.atualizar();
    const long long fundo = tk.inteiro("winfo", "height", texto) - tk.inteiro(texto, "cget", "-pady") -
                            tk.inteiro(texto, "cget", "-highlightthickness");
    // The text ends with a line break: its last line is the one before the empty end.
    const Lista d = tk.lista(texto, "dlineinfo", "end - 2 chars linestart");
    // The size test comes first because an empty answer, for a line out of view, has no elements
    // to read.
    return d.size() == 5 && std::stoll(d[1]) + std::stoll(d[3]) <= fundo;
}

namespace {

// The whole screen into build/NOME: the dialogs and balloons over the window too.
bool capturar_tela(visual::Tk& tk, const std::string& nome) {
    tk.atualizar();
    auto r = plataforma::executar({"/usr/bin/import", "-window", "root", std::string(DORVALEN_BUILD) + "/" + nome},
                                  std::chrono::seconds(30));
    return r.iniciado && r.codigo == 0;
}

}  // namespace

// wm frame names the outer window that the window manager puts around the root, which is how the
// title bar gets into the picture. False means that the import program did not start or ended with
// an error.
bool capturar_janela(visual::Tk& tk, const std::string& nome) {
    tk.atualizar();
    const std::string moldura = tk("wm", "frame", ".");
    auto r = plataforma::executar({"/usr/bin/import", "-window", moldura, std::string(DORVALEN_BUILD) + "/" + nome},
                                  std::chrono::seconds(30));
    return r.iniciado && r.codigo == 0;
}

// Opening the dialog blocks until it closes, so the steps are scheduled beforehand and run from
// within that wait.
void tour_da_empresa_e_teclado(visual::Tk& tk, janela::App& a, aplicacao::TemporizadorManual& relogio,
                               const std::string& captura) {
    EntradaX x(tk);
    ASSERT_TRUE(x.disponivel()) << x.falta();
    a.estado.forcar_tut_empresa = true;  // as the Help menu's entry opens it
    // Set by the steps and checked at the end; if the hook never ran, its expectations would be
    // skipped and the test would pass for nothing.
    bool viu = false;
    // Inside the dialog's wait, as a person meets it.
    auto passos = [&](janela::DialogEmpresa& d) {
        viu = true;
        tk.processar_ate([&] { return tk.booleano("winfo", "viewable", d.top); }, 300);
        // The clock is the manual one, so the delay passes at once and the tour starts at a known
        // point.
        relogio.avancar(janela::DialogEmpresa::ATRASO_TUTORIAL_MS);
        auto tour = d.tour.lock();
        ASSERT_NE(tour, nullptr);
        ASSERT_TRUE(tour->balao);
        // The pointer rests on "Procurar…": its tip shows beside the balloon.
        x.mover_para(d.w_proc);
        relogio.avancar(visual::Dicas::ATRASO_MS);
        ASSERT_TRUE(a.dicas->_tip);
        const std::string dica = *a.dicas->_tip;
        EXPECT_TRUE(tk.booleano("winfo", "ismapped", dica));
        EXPECT_EQ(tk("focus"), *tour->balao) << "o balão do tour tem o teclado";
        EXPECT_TRUE(capturar_tela(tk, captura));
        // The local shared pointer must go before Escape is pressed. While it is held the tour
        // object stays alive, and the lock() below could not come back null.
        tour.reset();
        x.tecla("Escape");
        EXPECT_EQ(d.tour.lock(), nullptr) << "Esc encerra o tour";
        // The tip never took the keyboard; the dialog has it and its grab.
        const std::string foco = tk("focus");
        // The dot matters: it accepts children of the dialog but not another window whose path
        // merely begins with the same letters.
        EXPECT_TRUE(foco == d.top || foco.starts_with(d.top + ".")) << "foco: \"" << foco << "\"";
        EXPECT_EQ(tk("grab", "current"), d.top);
        x.mover_para(d.w_pfx);
        x.clicar();
        x.digitar("abc1");
        EXPECT_EQ(d.v_pfx->valor(), "abc1") << "o que se digita chega ao campo";
        EXPECT_EQ(tk("focus"), d.w_pfx);
        x.tecla("Tab");
        EXPECT_EQ(tk("focus"), d.w_proc) << "Tab vai ao próximo campo";
        // The first Escape went to the tour; with the tour gone, this one reaches the dialog.
        x.tecla("Escape");
        EXPECT_FALSE(d.aberto()) << "Esc fecha o diálogo";
    };
    // A failed ASSERT leaves only `passos`, so the closing step after it still runs.
    a.cadastro->ao_abrir_dialogo = [&](janela::DialogEmpresa& d) {
        tk.depois(0, [&] {
            passos(d);
            // Whatever a failed step left open, so the wait ends.
            if (d.aberto()) d._cancelar();
        });
    };
    a.acoes.at("_add_empresa")();
    // The hook refers to locals of this function and would dangle if a later dialog called it.
    a.cadastro->ao_abrir_dialogo = nullptr;
    EXPECT_TRUE(viu);
    EXPECT_TRUE(a.estado.config.tutorial_empresa_visto);
}

}  // namespace teste_janela
