#pragma once
// The program's one look: the palette, the font family, the themed styles
// ("clam" restyled) and the text-box look.
#include <string>
#include <string_view>

#include "ui_kit/tk.hpp"

namespace visual {

// Palette (never changes at run time).
inline constexpr char CIANO[] = "#22d3ee";
inline constexpr char AZUL[] = "#3b82f6";
inline constexpr char AZUL_ESCURO[] = "#1d4ed8";
inline constexpr char VIOLETA[] = "#8b5cf6";
inline constexpr char FUNDO[] = "#f3f8ff";
inline constexpr char CARTAO[] = "#ffffff";
inline constexpr char BORDA[] = "#d3e0f5";
inline constexpr char TEXTO[] = "#0f172a";
inline constexpr char TEXTO2[] = "#475569";
inline constexpr char SUAVE[] = "#e3eeff";
inline constexpr char SELECAO[] = "#cfe3ff";
inline constexpr char DESTAQUE[] = "#f59e0b";
// A check that passed / failed, in the dialogs' messages.
inline constexpr char VERDE[] = "#15803d";
inline constexpr char VERMELHO[] = "#b91c1c";

// Font families asked for; `familia` gives what this machine has.
inline constexpr char FONTE[] = "Segoe UI";
inline constexpr char FONTE_MONO[] = "Consolas";

// `nome` when the toolkit knows that family, else its DejaVu stand-in
// ("DejaVu Sans Mono" for the monospace family, "DejaVu Sans" otherwise).
std::string familia(Tk& tk, std::string_view nome = FONTE);
// A font description {family size ?bold?} with the family resolved.
Lista fonte(Tk& tk, int tamanho, bool negrito = false, std::string_view nome = FONTE);

// Restyles the toolkit once for the process: theme "clam" (the theme in force
// stays when it is missing), the root's background, the option database and
// every named style. Call once, on the Tk thread, before building widgets.
// `tema` exists for tests of a missing theme.
void aplicar_tema(Tk& tk, const std::string& root = ".", const std::string& tema = "clam");

// The look of a multi-line text box (eleven options in one call).
void estilizar_texto(Tk& tk, const std::string& txt);

}  // namespace visual
