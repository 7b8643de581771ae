#pragma once
// The window's measures decided without Tk: the widths of a table's columns
// for the width the table has, and where the divider of the work area goes
// for the height it has. Each is a function of that size alone, so a window
// made wider (or taller) and brought back looks exactly as it did.
#include <vector>

namespace aplicacao {

// One column of a table whose widths follow the table's width.
struct MedidaColuna {
    int minima = 0;  // never narrower: its heading with the sort arrow, or a content that must show whole
    int base = 0;    // its share of the width beyond the minimums (0: it keeps its minimum)
};

// The widths (pixels) for `disponivel` pixels: each column gets base·k, never
// less than its minimum, with k such that the widths fill `disponivel`
// exactly (the odd pixels to the largest remainders, the leftmost first).
// When the minimums alone do not fit, or no column takes a share, every
// column keeps its minimum (the table then scrolls sideways).
std::vector<int> larguras_colunas(const std::vector<MedidaColuna>& colunas, int disponivel);

// The work area's panes as the window measures them.
struct MedidasAreaTrabalho {
    int altura = 0;        // the work area's height
    int divisoria = 0;     // the sash's thickness
    int cromo_tabela = 0;  // the document pane's height besides its rows (title, heading, borders, scroll bar)
    int linha_tabela = 0;  // one row of the table
    int cromo_log = 0;     // the log pane's height besides its lines
    int linha_log = 0;     // one line of the log
};

// Rows of the document table and lines of the log: what the panes ask for
// (the log's lines, the table's rows), and the rows the table keeps at the
// window's smallest size.
inline constexpr int LINHAS_LOG_PADRAO = 8;
inline constexpr int LINHAS_TABELA_PADRAO = 12;
inline constexpr int LINHAS_TABELA_MINIMAS = 8;

// The document pane's height, where the sash goes: the heights both panes
// ask for, and what the area has more or less than their sum shared 3 to 1
// between the table and the log; the table in whole rows (the pixels of a
// row cut short go to the log) and never fewer than its smallest number of
// rows, which a work area too low for them is all given to.
int altura_da_tabela(const MedidasAreaTrabalho& m);

}  // namespace aplicacao
