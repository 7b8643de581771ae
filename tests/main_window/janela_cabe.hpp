#pragma once
// What the window-size tests share: sample companies and rows, resizing,
// the walk over every control above the work area and the count of a
// table's visible rows.
#include <string>
#include <vector>

#include "janela_teste.hpp"

namespace teste_janela {

// Six companies as config.json holds them (more than the company panel shows).
configuracao::Json empresas_de_exemplo();
// `n` rows written straight into the document table.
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
