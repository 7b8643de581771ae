// The window's regions below the menu bar, top to bottom: the header with
// the service beacon, the company panel, the data-folder row, the console
// and tool rows, the filter bar, and the work area with the document table
// over the log pane.
#include "main_window/app.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "application/constantes.hpp"
#include "application/medidas.hpp"
#include "application/tabela_empresas.hpp"
#include "main_window/widgets_janela_interno.hpp"
#include "scheduling/agenda.hpp"
#include "ui_kit/cabecalho.hpp"
#include "ui_kit/tema.hpp"

namespace janela {

using visual::Lista;

namespace {

// A Tcl list of ints for the pack/grid options that take a pair ("10 6").
Lista par(int a, int b) { return {std::to_string(a), std::to_string(b)}; }

// The lines a row wraps onto at the window's sizes: empty frames stacked
// in `regiao`, made before the row's widgets so those show above them. The
// widgets stay children of the region and are packed into a line with
// "-in", so their paths and the region's order do not change.
std::vector<std::string> linhas(visual::Tk& tk, const std::string& regiao, int n, int pady) {
    std::vector<std::string> r;
    for (int i = 1; i <= n; ++i) {
        r.push_back(regiao + ".linha" + std::to_string(i));
        tk("ttk::frame", r.back());
        tk("pack", r.back(), "-side", "top", "-fill", "x", "-pady", pady);
    }
    return r;
}

// Rows the company table, the document table and the log ask for: at the
// minimum size the document table still shows its rows, and every height
// the window gains goes to the work area, where the divider is put by the
// rule of application/medidas.hpp (the log's lines, the table's rows).
constexpr int LINHAS_EMPRESAS = 3;
constexpr int LINHAS_NOTAS = aplicacao::LINHAS_TABELA_MINIMAS;
constexpr int LINHAS_LOG = 1;

// Pixels a column needs besides its text: a cell's padding at both sides,
// and a heading's border (its padding comes from the style).
constexpr int MARGEM_CELULA = 10;
constexpr int BORDA_TITULO = 4;
// The sort arrows the document browser puts after a heading.
const char* const SETAS[] = {"  ▲", "  ▼"};

// The company whose row has the widest texts a row has, but for its name
// and certificate (free texts, cut where the column ends).
configuracao::Empresa empresa_mais_larga() {
    configuracao::Empresa e;
    e.cnpj = "00000000000000";
    e.ambiente = configuracao::AMBIENTE_PRODUCAO_RESTRITA;
    e.baixar_nfe = e.baixar_cte = true;
    e.uf = "MG";
    e.agenda = agendador::AGENDA_PADRAO;
    e.agenda.ativo = true;
    return e;
}

// A fraction of a view as Tk reports it ("0.0", "0.734"), whatever the locale.
double fracao(const std::string& s) {
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// The buttons and fields of the rows above the work area, a little lower
// than the theme's (its padding is kept for the dialogs): the work area
// keeps the height for the table's rows and the log's lines.
const Lista PADDING_BOTAO{"10", "2"};
const Lista PADDING_PRIMARIO{"14", "2"};
const char* const CAMPO = "Compacto.TEntry";
const char* const LISTA = "Compacto.TCombobox";

}  // namespace

std::function<void()> App::_acao(const std::string& nome) {
    if (!acoes.conhecida(nome)) throw aplicacao::ErroAcao("ação desconhecida: " + nome);
    return [this, nome] {
        if (const auto* f = acoes.registrada(nome)) (*f)();
    };
}

std::function<void(const Lista&)> App::_evento(const std::string& nome) {
    if (!acoes_evento.conhecida(nome)) throw aplicacao::ErroAcao("ação desconhecida: " + nome);
    return [this, nome](const Lista& args) {
        if (const auto* f = acoes_evento.registrada(nome)) (*f)(args);
    };
}

void App::_rolagem(const std::string& alvo, const std::string& barra) {
    tk_("ttk::scrollbar", barra, "-orient", "vertical", "-command", tk_.juntar({alvo, "yview"}));
    tk_(alvo, "configure", "-yscrollcommand", tk_.juntar({barra, "set"}));
}

void App::_rolagem_horizontal(const std::string& alvo, const std::string& barra, std::function<void()> mostrar) {
    tk_("ttk::scrollbar", barra, "-orient", "horizontal", "-command", tk_.juntar({alvo, "xview"}));
    tk_(alvo, "configure", "-xscrollcommand",
        tk_.comando_de(alvo, [this, barra, mostrar = std::move(mostrar)](const Lista& a) {
            if (a.size() < 2 || !tk_.existe(barra)) return;
            tk_(barra, "set", a[0], a[1]);
            const bool cabe = fracao(a[0]) <= 0 && fracao(a[1]) >= 1;
            const std::string gerente = tk_("winfo", "manager", barra);
            if (cabe == gerente.empty()) return;
            if (!cabe)
                mostrar();
            else if (gerente == "grid")
                tk_("grid", "remove", barra);
            else
                tk_("pack", "forget", barra);
            // The bar takes or gives back a little height of its pane.
            if (!job_linhas_.empty()) tk_.cancelar(job_linhas_);
            job_linhas_ = tk_.depois_ocioso([this] {
                job_linhas_.clear();
                _manter_linhas_da_tabela(true);
            });
        }));
}

void App::_colunas_pela_largura(const std::string& arvore, const std::vector<ColunaLarga>& colunas) {
    const std::string fonte_titulo = tk_("ttk::style", "lookup", "Treeview.Heading", "-font");
    const std::string fonte_celula = tk_("ttk::style", "lookup", "Treeview", "-font");
    int recuo_titulo = 6;
    if (const Lista p = tk_.lista("ttk::style", "lookup", "Compacto.Treeview.Heading", "-padding"); !p.empty())
        std::from_chars(p[0].data(), p[0].data() + p[0].size(), recuo_titulo);
    auto medida = [&](const std::string& fonte, const std::string& texto) {
        return static_cast<int>(tk_.inteiro("font", "measure", fonte, texto));
    };
    ColunasDaArvore c;
    for (const ColunaLarga& col : colunas) {
        // The heading whole, with room for either sort arrow; the texts that must show whole.
        const std::string titulo = tk_(arvore, "heading", col.id, "-text");
        int minima = medida(fonte_titulo, titulo);
        if (col.seta)
            for (const char* seta : SETAS) minima = std::max(minima, medida(fonte_titulo, titulo + seta));
        minima += 2 * recuo_titulo + BORDA_TITULO;
        for (const std::string& a : col.amostras) minima = std::max(minima, medida(fonte_celula, a) + MARGEM_CELULA);
        // A column without a share keeps the width it was made with.
        if (col.base == 0) minima = std::max(minima, static_cast<int>(tk_.inteiro(arvore, "column", col.id, "-width")));
        c.ids.push_back(col.id);
        c.medidas.push_back({minima, col.base});
    }
    colunas_[arvore] = std::move(c);
    // Once the table is on screen, and at each change of its width; until
    // then the columns keep the widths they were made with.
    for (const char* evento : {"<Configure>", "<Map>"})
        tk_.vincular(arvore, evento, [this, arvore] { _ajustar_colunas(arvore); });
}

void App::_ajustar_colunas(const std::string& arvore) {
    const auto it = colunas_.find(arvore);
    if (it == colunas_.end() || !tk_.existe(arvore) || !tk_.booleano("winfo", "viewable", arvore)) return;
    const int largura = static_cast<int>(tk_.inteiro("winfo", "width", arvore));
    ColunasDaArvore& c = it->second;
    // The border around the columns, a constant of the theme: where the
    // first column starts once the table is laid out and not scrolled.
    if (c.borda < 0 && fracao(tk_.lista(arvore, "xview").at(0)) <= 0) {
        for (int x = 0; x <= 8; ++x) {
            if (tk_(arvore, "identify", "region", x, 3) == "heading" &&
                tk_(arvore, "identify", "column", x, 3) == "#1") {
                c.borda = x;
                break;
            }
        }
    }
    const int borda = c.borda < 0 ? 2 : c.borda;
    const std::vector<int> larguras = aplicacao::larguras_colunas(c.medidas, largura - 2 * borda);
    // The minimum goes with the width: set alone, ahead of the table's first
    // layout, Tk would squeeze the other columns down to theirs.
    for (std::size_t i = 0; i < larguras.size(); ++i)
        tk_(arvore, "column", c.ids[i], "-width", larguras[i], "-minwidth", c.medidas[i].minima);
}

void App::_log_segue_o_fim() {
    const std::string barra = w_.paned + ".log.ls";
    tk_("ttk::scrollbar", barra, "-orient", "vertical", "-command", tk_.juntar({w_.txt_log, "yview"}));
    tk_(w_.txt_log, "configure", "-yscrollcommand", tk_.comando_de(w_.txt_log, [this, barra](const Lista& a) {
        if (a.size() < 2 || !tk_.existe(barra)) return;
        tk_(barra, "set", a[0], a[1]);
        log_no_fim_ = fracao(a[1]) >= 1;
    }));
    // A resize or a drag of the divider keeps the top line where it was: the
    // newest lines would go out of view at the foot.
    tk_.vincular(w_.txt_log, "<Configure>", [this] {
        if (log_no_fim_ && tk_.existe(w_.txt_log)) tk_(w_.txt_log, "see", "end");
    });
}

void App::_botoes_a_esquerda(const std::string& quadro, const std::vector<BotaoAcao>& botoes,
                             const std::string& linha) {
    for (const auto& [membro, nome, texto, acao] : botoes) {
        *membro = quadro + "." + nome;
        // As wide as its text: the rows hold more buttons than the theme's
        // minimum width leaves room for.
        tk_("ttk::button", *membro, "-text", texto, "-width", 0, "-padding", PADDING_BOTAO, "-command",
            tk_.comando_de(*membro, _acao(acao)));
        tk_("pack", *membro, "-in", linha.empty() ? quadro : linha, "-side", "left", "-padx", 4);
    }
}

void App::_montar_ui() {
    _montar_cabecalho();
    _montar_empresas();
    _montar_pasta();
    _montar_console();
    _montar_ferramentas();
    _montar_filtros();
    w_.paned = ".paned";
    tk_("ttk::panedwindow", w_.paned, "-orient", "vertical");
    tk_("pack", w_.paned, "-fill", "both", "-expand", 1, "-padx", 12, "-pady", par(0, 2));
    _montar_tabela();
    _montar_log();
    // The divider goes where the work area's height has it, once Tk has
    // laid the panes out. One re-fit waits at a time, and the window
    // cancels it when it goes.
    tk_.vincular(w_.paned, "<Configure>", [this] {
        if (!job_linhas_.empty()) return;
        job_linhas_ = tk_.depois_ocioso([this] {
            job_linhas_.clear();
            _manter_linhas_da_tabela();
        });
    });
}

void App::_manter_linhas_da_tabela(bool sempre) {
    // Asked for by a scroll bar while the window is still being built, or
    // already going: nothing to fit yet, or any more.
    if (w_.paned.empty() || w_.txt_log.empty() || !tk_.existe(w_.paned) || !tk_.existe(w_.w_notas) ||
        !tk_.existe(w_.txt_log))
        return;
    const std::string logf = w_.paned + ".log";
    const int altura = static_cast<int>(tk_.inteiro("winfo", "height", w_.paned));
    if (altura <= 1 || (!sempre && altura == altura_area_)) return;
    altura_area_ = altura;
    auto inteiro_de = [](const std::string& s, int padrao) {
        int v = padrao;
        std::from_chars(s.data(), s.data() + s.size(), v);
        return v;
    };
    aplicacao::MedidasAreaTrabalho m;
    m.altura = altura;
    m.divisoria = inteiro_de(tk_("ttk::style", "lookup", "Sash", "-sashthickness"), 5);
    m.linha_tabela = inteiro_de(tk_("ttk::style", "lookup", "Compacto.Treeview", "-rowheight"), 20);
    m.cromo_tabela = static_cast<int>(tk_.inteiro("winfo", "reqheight", w_.w_notas)) - LINHAS_NOTAS * m.linha_tabela;
    m.linha_log = static_cast<int>(tk_.inteiro("font", "metrics", tk_(w_.txt_log, "cget", "-font"), "-linespace"));
    // The log's frame asks for the height of its title when its text asks
    // for less: the text's own padding and the frame's border count.
    const int borda_log =
        static_cast<int>(tk_.inteiro("winfo", "height", logf) - tk_.inteiro("winfo", "height", w_.txt_log));
    m.cromo_log = static_cast<int>(tk_.inteiro("winfo", "reqheight", w_.txt_log)) - LINHAS_LOG * m.linha_log +
                  (borda_log > 0 ? borda_log : 2);
    tk_(w_.paned, "sashpos", 0, aplicacao::altura_da_tabela(m));
}

void App::_montar_cabecalho() {
    cab_ = std::make_unique<visual::Cabecalho>(tk_, RAIZ);
    tk_("pack", cab_->caminho(), "-fill", "x");
    w_.farol = cab_->direita() + ".farol";
    tk_("frame", w_.farol, "-background", visual::VIOLETA);
    tk_("pack", w_.farol, "-side", "left", "-padx", par(0, 16));
    w_.farol_lbl.clear();
    w_.farol_ordem.clear();
    for (const auto& [chave, nome] : std::vector<std::pair<std::string, std::string>>{{"nfse", "NFS-e"}, {"dfe", "NF-e/CT-e"}}) {
        const std::string lbl = w_.farol + "." + chave;
        tk_("label", lbl, "-text", "● " + nome, "-foreground", std::string(aplicacao::FAROL_SEM_REGISTRO), "-background",
            visual::VIOLETA, "-font", visual::fonte(tk_, 9, true), "-cursor", "question_arrow");
        tk_("pack", lbl, "-side", "left", "-padx", 4);
        w_.farol_lbl[chave] = lbl;
        w_.farol_ordem.push_back(chave);
    }
}

void App::_montar_empresas() {
    const std::string empf = ".empf";
    tk_("ttk::labelframe", empf, "-text",
        "  Empresas  ·  selecione uma, várias com Ctrl/Shift, ou use 'Selecionar todas'  ");
    tk_("pack", empf, "-fill", "x", "-padx", 12, "-pady", par(3, 1));
    w_.tree_emp = empf + ".tree";
    const std::vector<std::tuple<const char*, const char*, int>> colunas{
        {"nome", "Nome", 190},         {"cnpj", "CNPJ/CPF", 150},     {"ambiente", "Ambiente", 100},
        {"baixa", "Baixa", 150},       {"agenda", "Agendamento", 210}, {"cert", "Certificado", 220}};
    Lista ids;
    for (const auto& c : colunas) ids.push_back(std::get<0>(c));
    // A few rows: the document table below gets the window's height; more
    // companies scroll.
    tk_("ttk::treeview", w_.tree_emp, "-columns", ids, "-show", "headings", "-height", LINHAS_EMPRESAS, "-selectmode",
        "extended", "-style", "Compacto.Treeview");
    for (const auto& [id, titulo, largura] : colunas) {
        tk_(w_.tree_emp, "heading", id, "-text", titulo);
        tk_(w_.tree_emp, "column", id, "-width", largura, "-anchor", "w", "-stretch", 1);
    }
    tk_("grid", w_.tree_emp, "-row", 0, "-column", 0, "-rowspan", 5, "-sticky", "nsew", "-padx", par(8, 4), "-pady", 2);
    _rolagem(w_.tree_emp, empf + ".vs");
    tk_("grid", empf + ".vs", "-row", 0, "-column", 1, "-rowspan", 5, "-sticky", "ns", "-pady", 2);
    // Columns as wide as their texts ask and sharing the rest; narrower than
    // that, the table scrolls sideways.
    const std::string hs = empf + ".hs";
    _rolagem_horizontal(w_.tree_emp, hs, [this, hs] { tk_("grid", hs); });
    tk_("grid", hs, "-row", 5, "-column", 0, "-sticky", "ew", "-padx", par(8, 4));
    tk_("grid", "remove", hs);
    // Whole: a masked document (with letters too), the longer environment,
    // every kind with its state, the default schedule's summary.
    const std::array<std::string, 6> v = aplicacao::valores_linha(empresa_mais_larga());
    _colunas_pela_largura(w_.tree_emp, {{"nome", 190, {"Comércio Exemplo Ltda"}, false},
                                        {"cnpj", 150, {v[1], "AB.CDE.FGH/0001-00"}, false},
                                        {"ambiente", 100, {v[2]}, false},
                                        {"baixa", 150, {v[3]}, false},
                                        {"agenda", 210, {v[4]}, false},
                                        {"cert", 220, {}, false}});
    const std::string colb = empf + ".colb";
    tk_("ttk::frame", colb);
    tk_("grid", colb, "-row", 0, "-column", 2, "-sticky", "n", "-padx", 8, "-pady", 2);
    tk_("grid", "columnconfigure", empf, 0, "-weight", 1);

    // Two columns of buttons as high as the table: the three that change the
    // list, a separator, then the two that act on the selection. Read down
    // each column in turn, they keep the panel's order.
    int linha = 0, coluna = 0;
    auto botao = [&](std::string& membro, const std::string& nome, const std::string& texto,
                     std::function<void()> cmd, bool primario = false) {
        membro = colb + "." + nome;
        std::vector<visual::Arg> a{"ttk::button", membro, "-text", texto, "-command", tk_.comando_de(membro, std::move(cmd))};
        a.emplace_back("-padding");
        a.emplace_back(primario ? PADDING_PRIMARIO : PADDING_BOTAO);
        if (primario) {
            a.emplace_back("-style");
            a.emplace_back("Primario.TButton");
        }
        tk_.chamar(a);
        tk_("grid", membro, "-row", linha++, "-column", coluna, "-sticky", "ew", "-pady", par(0, 1));
    };
    botao(w_.w_add, "add", "➕ Adicionar", _acao("_add_empresa"), true);
    botao(w_.w_editar, "editar", "✏ Editar", _acao("_editar_empresa"));
    botao(w_.w_remover, "remover", "🗑 Remover", _acao("_remover_empresa"));
    tk_("ttk::separator", colb + ".sep", "-orient", "vertical");
    tk_("grid", colb + ".sep", "-row", 0, "-column", 1, "-rowspan", 3, "-sticky", "ns", "-padx", 6, "-pady", 1);
    linha = 0;
    coluna = 2;
    botao(w_.w_sel_todas, "sel_todas", "Selecionar todas", _acao("_selecionar_todas"));
    botao(w_.w_testar, "testar", "🔐 Testar certificado", _acao("_testar_certificado"));
    tk_.vincular(w_.tree_emp, "<Double-1>", _acao("_editar_empresa"));
}

void App::_montar_pasta() {
    const std::string gf = ".gf";
    tk_("ttk::frame", gf);
    tk_("pack", gf, "-fill", "x", "-padx", 12, "-pady", par(0, 2));
    const std::vector<visual::Arg> pad{"-padx", 6, "-pady", 1};
    auto empacotar = [&](const std::string& w, std::vector<visual::Arg> extra = {}) {
        std::vector<visual::Arg> a{"pack", w, "-side", "left"};
        a.insert(a.end(), pad.begin(), pad.end());
        a.insert(a.end(), extra.begin(), extra.end());
        tk_.chamar(a);
    };
    tk_("ttk::label", gf + ".rot", "-text", "📁 Pasta de dados:");
    empacotar(gf + ".rot");
    w_.w_pasta = gf + ".pasta";
    tk_("ttk::entry", w_.w_pasta, "-textvariable", var_pasta->nome(), "-width", 40, "-style", CAMPO);
    empacotar(w_.w_pasta, {"-fill", "x", "-expand", 1});
    w_.w_procurar = gf + ".procurar";
    tk_("ttk::button", w_.w_procurar, "-text", "Procurar…", "-padding", PADDING_BOTAO, "-command",
        tk_.comando_de(w_.w_procurar, _acao("_escolher_pasta")));
    empacotar(w_.w_procurar);
    w_.w_recebidas = gf + ".recebidas";
    tk_("ttk::checkbutton", w_.w_recebidas, "-text", "Somente recebidas", "-variable", var_recebidas->nome());
    empacotar(w_.w_recebidas);
}

void App::_montar_console() {
    const std::string btnf = ".btnf";
    tk_("ttk::frame", btnf);
    tk_("pack", btnf, "-fill", "x", "-padx", 12, "-pady", par(0, 1));
    w_.btn_baixar = btnf + ".baixar";
    tk_("ttk::button", w_.btn_baixar, "-text", "▶  Baixar notas", "-style", "Primario.TButton", "-padding",
        PADDING_PRIMARIO, "-command", tk_.comando_de(w_.btn_baixar, _acao("_baixar_click")));
    tk_("pack", w_.btn_baixar, "-side", "left", "-padx", 4);
    w_.btn_parar = btnf + ".parar";
    tk_("ttk::button", w_.btn_parar, "-text", "■ Parar", "-width", 0, "-padding", PADDING_BOTAO, "-command",
        tk_.comando_de(w_.btn_parar, _acao("_parar")));
    tk_(w_.btn_parar, "state", "disabled");
    tk_("pack", w_.btn_parar, "-side", "left", "-padx", 4);
    tk_("ttk::separator", btnf + ".sep", "-orient", "vertical");
    tk_("pack", btnf + ".sep", "-side", "left", "-fill", "y", "-padx", 8);
    _botoes_a_esquerda(btnf, {{&w_.w_visualizar, "visualizar", "👁 Visualizar", "_visualizar_lote(false)"},
                              {&w_.w_imprimir, "imprimir", "🖨 Imprimir", "_visualizar_lote(true)"},
                              {&w_.w_ciencia, "ciencia", "✍ Manifestar…", "_manifestar"}});
    // The status text goes on the document table's frame (_montar_tabela),
    // where a long one takes no room from these controls.
    w_.w_autof = btnf + ".autof";
    tk_("ttk::frame", w_.w_autof);
    tk_("pack", w_.w_autof, "-side", "right", "-padx", par(8, 4));
    w_.w_auto = w_.w_autof + ".auto";
    tk_("ttk::checkbutton", w_.w_auto, "-text", "Auto a cada", "-variable", var_auto->nome(), "-command",
        tk_.comando_de(w_.w_auto, _acao("_toggle_auto")));
    tk_("pack", w_.w_auto, "-side", "left");
    w_.w_auto_min = w_.w_autof + ".min";
    tk_("ttk::spinbox", w_.w_auto_min, "-from", 5, "-to", 1440, "-width", 5, "-style", "Compacto.TSpinbox",
        "-textvariable", var_auto_min->nome(), "-command", tk_.comando_de(w_.w_auto_min, _acao("_toggle_auto")));
    tk_("pack", w_.w_auto_min, "-side", "left", "-padx", 2);
    tk_("ttk::label", w_.w_autof + ".rot", "-text", "min");
    tk_("pack", w_.w_autof + ".rot", "-side", "left");
}

void App::_montar_ferramentas() {
    const std::string btnf2 = ".btnf2";
    tk_("ttk::frame", btnf2);
    tk_("pack", btnf2, "-fill", "x", "-padx", 12, "-pady", par(0, 2));
    // Two lines: the exports and the report, then the import, the e-mail
    // settings and, at the right end, the tour and the tips switch.
    const auto l = linhas(tk_, btnf2, 2, 0);
    _botoes_a_esquerda(btnf2,
                       {{&w_.w_csv, "csv", "Exportar CSV", "_exportar_csv"},
                        {&w_.w_xlsx, "xlsx", "Exportar Excel", "_exportar_xlsx"},
                        {&w_.w_xmls, "xmls", "Exportar XMLs", "_exportar_xmls"},
                        {&w_.w_relatorio, "relatorio", "📊 Relatório Excel", "_relatorio_excel"}},
                       l[0]);
    _botoes_a_esquerda(btnf2,
                       {{&w_.w_importar, "importar", "📥 Importar XMLs", "_importar_xmls"},
                        {&w_.w_email, "email", "📧 Envio por e-mail", "_config_email"}},
                       l[1]);
    w_.w_dicas = btnf2 + ".dicas";
    tk_("ttk::checkbutton", w_.w_dicas, "-text", "💡 Dicas dos botões", "-variable", var_dicas->nome(), "-command",
        tk_.comando_de(w_.w_dicas, _acao("_toggle_dicas")));
    tk_("pack", w_.w_dicas, "-in", l[1], "-side", "right", "-padx", 4);
    w_.w_tutorial_btn = btnf2 + ".tutorial";
    tk_("ttk::button", w_.w_tutorial_btn, "-text", "🎓 Tutorial", "-width", 0, "-padding", PADDING_BOTAO, "-command",
        tk_.comando_de(w_.w_tutorial_btn, _acao("_tutorial(true)")));
    tk_("pack", w_.w_tutorial_btn, "-in", l[1], "-side", "right", "-padx", 4);
}

void App::_montar_filtros() {
    const std::string filf = ".filf";
    w_.w_filtros = filf;
    // The title at the left: the bar's two lines take no third one for it.
    tk_("ttk::labelframe", filf, "-text", "  Filtros  ", "-labelanchor", "w");
    tk_("pack", filf, "-fill", "x", "-padx", 12, "-pady", par(0, 2));
    // Two lines: company, dates and search text; then model, type and the
    // two buttons.
    const auto l = linhas(tk_, filf, 2, 0);
    std::string linha = l[0];
    int n = 0;
    auto rotulo = [&](const char* texto, int esq) {
        const std::string w = filf + ".r" + std::to_string(++n);
        tk_("ttk::label", w, "-text", texto);
        tk_("pack", w, "-in", linha, "-side", "left", "-pady", 1, "-padx", par(esq, 2));
    };
    auto campo = [&](const char* tipo, const std::string& w, std::vector<visual::Arg> opcoes) {
        std::vector<visual::Arg> a{tipo, w};
        a.insert(a.end(), opcoes.begin(), opcoes.end());
        tk_.chamar(a);
        tk_("pack", w, "-in", linha, "-side", "left", "-pady", 1);
        return w;
    };
    Lista modelos, papeis;
    for (const auto& [r, v] : aplicacao::MODELOS_UI) modelos.emplace_back(r);
    for (const auto& [r, v] : aplicacao::PAPEIS_UI) papeis.emplace_back(r);
    rotulo("Empresa:", 8);
    w_.cb_empresa =
        campo("ttk::combobox", filf + ".empresa",
              {"-state", "readonly", "-width", 20, "-style", LISTA, "-textvariable", var_f_empresa->nome()});
    rotulo("De:", 10);
    w_.w_data_ini =
        campo("ttk::entry", filf + ".ini", {"-width", 11, "-style", CAMPO, "-textvariable", var_f_ini->nome()});
    rotulo("Até:", 6);
    w_.w_data_fim =
        campo("ttk::entry", filf + ".fim", {"-width", 11, "-style", CAMPO, "-textvariable", var_f_fim->nome()});
    rotulo("Buscar:", 10);
    w_.w_busca =
        campo("ttk::entry", filf + ".busca", {"-width", 16, "-style", CAMPO, "-textvariable", var_f_busca->nome()});
    linha = l[1];
    rotulo("Modelo:", 8);
    w_.w_modelo = campo("ttk::combobox", filf + ".modelo",
                        {"-state", "readonly", "-width", 8, "-style", LISTA, "-values", modelos, "-textvariable",
                         var_f_modelo->nome()});
    rotulo("Tipo:", 10);
    w_.w_papel = campo(
        "ttk::combobox", filf + ".papel",
        {"-state", "readonly", "-width", 10, "-style", LISTA, "-values", papeis, "-textvariable", var_f_papel->nome()});
    tk_("ttk::button", filf + ".filtrar", "-text", "Filtrar", "-padding", PADDING_BOTAO, "-command",
        tk_.comando_de(filf + ".filtrar", _acao("_recarregar")));
    tk_("pack", filf + ".filtrar", "-in", linha, "-side", "left", "-pady", 1, "-padx", 8);
    tk_("ttk::button", filf + ".limpar", "-text", "Limpar", "-padding", PADDING_BOTAO, "-command",
        tk_.comando_de(filf + ".limpar", _acao("_limpar_filtros")));
    tk_("pack", filf + ".limpar", "-in", linha, "-side", "left", "-pady", 1);

    for (const std::string& e : {w_.w_data_ini, w_.w_data_fim, w_.w_busca})
        tk_.vincular(e, "<Return>", _acao("_recarregar"));
    for (const std::string& e : {w_.w_data_ini, w_.w_data_fim})
        tk_.vincular(e, "<KeyRelease>", _evento("_mask_data"), "%W %K");
    for (const std::string& c : {w_.cb_empresa, w_.w_modelo, w_.w_papel})
        tk_.vincular(c, "<<ComboboxSelected>>", _acao("_recarregar"));
}

void App::_montar_tabela() {
    w_.w_notas = w_.paned + ".notas";
    tk_("ttk::labelframe", w_.w_notas, "-text", "  Notas  ");
    tk_(w_.paned, "add", w_.w_notas, "-weight", 3);
    w_.tabela = w_.w_notas + ".t";
    struct Coluna {
        const char* id;
        const char* titulo;
        int largura;
        const char* ancora;
        bool estica;
    };
    const std::vector<Coluna> colunas{
        {"sel", "☑", 34, "center", false},          {"empresa", "Empresa", 115, "w", true},
        {"modelo", "Modelo", 58, "w", true},        {"data", "Data", 88, "w", true},
        {"numero", "Número", 88, "w", true},        {"prestador", "Prestador/Emitente", 220, "w", true},
        {"valor", "Valor (R$)", 92, "e", true},     {"papel", "Tipo", 80, "w", true},
        {"ciencia", "Manifest.", 95, "w", true},    {"chave", "Chave de acesso", 270, "w", true}};
    w_.cols.clear();
    w_.titulos.clear();
    for (const Coluna& c : colunas) {
        w_.cols.emplace_back(c.id);
        w_.titulos[c.id] = c.titulo;
    }
    tk_("ttk::treeview", w_.tabela, "-columns", Lista(w_.cols.begin(), w_.cols.end()), "-show", "headings", "-height",
        LINHAS_NOTAS, "-selectmode", "extended", "-style", "Compacto.Treeview");
    for (const Coluna& c : colunas) {
        const std::string id = c.id;
        auto cmd = id == "sel" ? _acao("_toggle_todas_marcas") : std::function<void()>([ordenar = _evento("_ordenar"), id] { ordenar({id}); });
        tk_(w_.tabela, "heading", id, "-text", c.titulo, "-command", tk_.comando_de(w_.tabela, std::move(cmd)));
        tk_(w_.tabela, "column", id, "-width", c.largura, "-anchor", c.ancora, "-stretch", c.estica ? 1 : 0);
    }
    // The scroll bars first: the table, wider than the window asks, takes
    // only what is left. The horizontal one shows only while the columns
    // are wider than the table.
    _rolagem(w_.tabela, w_.w_notas + ".vs2");
    tk_("pack", w_.w_notas + ".vs2", "-side", "right", "-fill", "y");
    const std::string hs = w_.w_notas + ".hs2";
    _rolagem_horizontal(w_.tabela, hs,
                        [this, hs] { tk_("pack", hs, "-side", "bottom", "-fill", "x", "-before", w_.tabela); });
    tk_("pack", w_.tabela, "-side", "left", "-fill", "both", "-expand", 1);
    // Each heading whole with its sort arrow, the whole access key (50
    // characters for an NFS-e) and the value of a million; the rest of the
    // width shared as the columns' first widths.
    const std::string chave(50, '0');
    const std::map<std::string, std::vector<std::string>> amostras{{"modelo", {"Evento NFS-e", "Evento CT-e"}},
                                                                   {"data", {"00/00/0000"}},
                                                                   {"valor", {"1.000.000,05"}},
                                                                   {"papel", {"Recebida", "Emitida"}},
                                                                   {"ciencia", {"Desconhecida", "Não realizada"}},
                                                                   {"chave", {chave}}};
    std::vector<ColunaLarga> largas;
    for (const Coluna& c : colunas) {
        const auto a = amostras.find(c.id);
        largas.push_back(
            {c.id, c.estica ? c.largura : 0, a == amostras.end() ? std::vector<std::string>{} : a->second, c.estica});
    }
    _colunas_pela_largura(w_.tabela, largas);
    tk_.vincular(w_.tabela, "<Double-1>", _evento("_visualizar_nfse"), "%x %y");
    tk_.vincular(
        w_.tabela, "<Button-1>", [this](const Lista& a) { return _click_tabela(a); }, "%x %y");
    tk_(w_.tabela, "tag", "configure", "par", "-background", "#f7faff");
    // The count and total of the listed documents (or the busy state) on
    // the frame's top edge, right of its title: it describes the table, and
    // a long text there takes no room from a row of controls.
    w_.lbl_status = w_.w_notas + ".status";
    tk_("ttk::label", w_.lbl_status, "-text", "", "-style", "Suave.TLabel", "-padding", par(6, 0));
    tk_("place", w_.lbl_status, "-in", w_.w_notas, "-bordermode", "outside", "-relx", 1, "-x", -10, "-y", 0, "-anchor",
        "ne");
}

void App::_montar_log() {
    const std::string logf = w_.paned + ".log";
    // The title at the left: at the window's smallest size the log keeps a line.
    tk_("ttk::labelframe", logf, "-text", "  Log  ", "-labelanchor", "w");
    tk_(w_.paned, "add", logf, "-weight", 1);
    w_.txt_log = logf + ".txt";
    tk_("text", w_.txt_log, "-height", LINHAS_LOG, "-wrap", "word", "-state", "disabled");
    visual::estilizar_texto(tk_, w_.txt_log);
    tk_(w_.txt_log, "configure", "-pady", 2);
    tk_("pack", w_.txt_log, "-side", "left", "-fill", "both", "-expand", 1);
    _log_segue_o_fim();
    tk_("pack", logf + ".ls", "-side", "right", "-fill", "y");
}

// ---- what the widgets call ----------------------------------------------------

void App::_recarregar() {
    if (ao_recarregar) ao_recarregar();
}

visual::Resposta App::_click_tabela(const Lista& xy) {
    // A click on the mark column toggles that row's mark and stops there,
    // so the selection stays as it was.
    if (xy.size() < 2) return {};
    if (tk_(w_.tabela, "identify", "region", xy[0], xy[1]) != "cell") return {};
    if (tk_(w_.tabela, "identify", "column", xy[0], xy[1]) != "#1") return {};
    const std::string iid = tk_(w_.tabela, "identify", "row", xy[0], xy[1]);
    if (!iid.empty()) _evento("_marcar")({iid});
    return {"", true};
}

void App::_parar() {
    if (!operacao.em_curso()) return;
    operacao.parar();
    tk_(w_.lbl_status, "configure", "-text", "Parando…");
}

}  // namespace janela
