#pragma once
// What the window-size tests share: sample companies and rows, resizing,
// the walk over every control above the work area and the count of a
// table's visible rows.
#include <set>
#include <string>
#include <vector>

#include "janela_teste.hpp"

namespace teste_janela {

// Six companies as config.json holds them (more than the company panel shows).
configuracao::Json empresas_de_exemplo();
// `n` rows written straight into the document table (the first with the
// widest texts a row has: an event's model, a million, a 50-digit key).
void preencher_notas(visual::Tk& tk, janela::App& a, int n);
// Sets the window's size (at the screen's top left) and waits until it has it.
void redimensionar(visual::Tk& tk, int largura, int altura);
// Every control of the header, company panel, data-folder row, console row,
// tool row and filter bar that is unmapped, not wholly inside the window, or
// narrower (or lower) than it asks for, one line each; empty when all fit.
std::vector<std::string> controles_fora(visual::Tk& tk, janela::App& a);
std::string juntar_linhas(const std::vector<std::string>& linhas);
// Rows of a tree view shown whole.
std::size_t linhas_visiveis(visual::Tk& tk, const std::string& tabela);
// The widths of a tree view's columns, in order.
std::vector<int> larguras_das_colunas(visual::Tk& tk, const std::string& arvore);
// What a person cannot read in a tree view, one line each: a heading wider
// than its column (with `setas`, with either sort arrow after it), a cell of
// the columns `inteiras` (those whose texts must show whole) wider than its
// column, columns wider than the table with no horizontal scroll bar `barra`
// in view to reach them, or that bar in view when nothing is out of view.
// Read from the widgets: column widths, the fonts' measures, the bar.
std::vector<std::string> colunas_ilegiveis(visual::Tk& tk, const std::string& arvore, const std::string& barra,
                                           bool setas, const std::set<std::string>& inteiras);
// The checks of the tables and the log at the window's present size: every
// column of both tables readable or reachable (colunas_ilegiveis, the first
// company's row given the widest texts a row has), and the log, filled with
// more lines than it shows, at least `linhas_log` lines and its last one in
// view.
void conferir_tabelas_e_log(visual::Tk& tk, janela::App& a, int linhas_log);
// Lines of a text widget shown whole, and whether its last line is among them.
int linhas_de_texto_visiveis(visual::Tk& tk, const std::string& texto);
bool ultima_linha_visivel(visual::Tk& tk, const std::string& texto);
// The window with its menu bar, into build/NOME.
bool capturar_janela(visual::Tk& tk, const std::string& nome);
// The company dialog as a new user meets it: "➕ Adicionar", its own tour
// running and the tip of "Procurar…" shown beside the balloon; the tour
// ended with Escape, a click into "Arquivo .pfx:" and keys typed, all
// through the X server. Checks that the typing reaches the field, that the
// dialog keeps the keyboard and its grab and that Escape then closes it; a
// screenshot of the tour with the tip goes to build/CAPTURA. The window
// is shown, with its tips on.
void tour_da_empresa_e_teclado(visual::Tk& tk, janela::App& a, aplicacao::TemporizadorManual& relogio,
                               const std::string& captura);

}  // namespace teste_janela
