#pragma once
// ---------------------------------------------------------------------------
// NOT CALLED BY THE PROGRAM. These standalone single-document pages belong to
// the core module's library surface; the document browser prints through
// print/lote.hpp and never reaches anything in print/avulsas/. Kept, tested,
// and free to drift in look from the batch sheets.
// ---------------------------------------------------------------------------
// Markup pieces shared by the core module's standalone pages (internal).
#include <string>
#include <string_view>

namespace nfse_core::html_nucleo {

inline constexpr std::string_view BOTAO_IMPRIMIR =
    "<button onclick=\"window.print()\">\U0001F5A8\uFE0F Imprimir / Salvar como PDF</button>";

// "—" in place of an empty (already escaped) value.
inline std::string ou_traco(const std::string& s) { return s.empty() ? std::string("—") : s; }

// A sheet box: caption span, then a value div of class `cls_valor` (no class
// when empty). `val` is inserted unchanged.
std::string caixa(std::string_view cls, std::string_view estilo, std::string_view rot, std::string_view val,
                  std::string_view cls_valor = "v");

// A black section heading (fixed text, not escaped).
std::string secao(std::string_view titulo);

}  // namespace nfse_core::html_nucleo
