/*
 * Turns a table of entries into Tk menu items: the table is first filtered, then each remaining
 * entry is added in table order. A cascade recurses with its own submenu table. The filtered list
 * points into the caller's table, which must stay alive and unchanged while the list is used.
 */
#include "main_window/menu.hpp"

#include "ui_kit/tk.hpp"

namespace janela {

std::vector<const EntradaMenu*> entradas_visiveis(const std::vector<EntradaMenu>& tabela) {
    std::vector<const EntradaMenu*> v;
    for (const EntradaMenu& e : tabela) {
        // For separator, A, separator, separator, B, separator, the first and fourth are skipped
        // here and the last is popped below, leaving A, separator, B.
        if (e.tipo == EntradaMenu::Tipo::separador && (v.empty() || v.back()->tipo == EntradaMenu::Tipo::separador))
            continue;
        v.push_back(&e);
    }
    while (!v.empty() && v.back()->tipo == EntradaMenu::Tipo::separador) v.pop_back();
    return v;
}

void preencher_menu(visual::Tk& tk, const std::string& menu, const std::vector<EntradaMenu>& tabela) {
    int n = 0;
    for (const EntradaMenu* e : entradas_visiveis(tabela)) {
        switch (e->tipo) {
            case EntradaMenu::Tipo::separador:
                tk(menu, "add", "separator");
                break;
            case EntradaMenu::Tipo::comando:
                tk(menu, "add", "command", "-label", e->rotulo, "-command", tk.comando_de(menu, e->acao));
                break;
            case EntradaMenu::Tipo::marca:
                // Tk flips the variable to 1 or 0 before it runs the command, so the action finds
                // the new state there.
                tk(menu, "add", "checkbutton", "-label", e->rotulo, "-variable", e->variavel, "-onvalue", 1,
                   "-offvalue", 0, "-command", tk.comando_de(menu, e->acao));
                break;
            case EntradaMenu::Tipo::radio:
                tk(menu, "add", "radiobutton", "-label", e->rotulo, "-variable", e->variavel, "-value", e->valor,
                   "-command", tk.comando_de(menu, e->acao));
                break;
            case EntradaMenu::Tipo::cascata: {
                // Only cascades advance `n`: the first under ".m" is ".m.sub1", and one nested in
                // it ".m.sub1.sub1".
                std::string sub = menu + ".sub" + std::to_string(++n);
                // The child must exist before the recursive call adds entries to it.
                tk("menu", sub, "-tearoff", 0);
                preencher_menu(tk, sub, e->submenu);
                tk(menu, "add", "cascade", "-label", e->rotulo, "-menu", sub);
                break;
            }
        }
    }
}

}  // namespace janela
