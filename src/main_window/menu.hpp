#pragma once
// The menu bar as tables: one ordered list of entries per menu. A subsystem
// that brings a menu action adds its entry at its place in the table; the
// builder leaves out separators that would open or close a menu or follow
// another, so a table whose neighbours are not built yet still reads well.
#include <functional>
#include <string>
#include <vector>

namespace visual {
class Tk;
}

namespace janela {

struct EntradaMenu {
    enum class Tipo { comando, separador, cascata, marca, radio };
    Tipo tipo = Tipo::comando;
    std::string rotulo;
    std::function<void()> acao;          // command, check and radio entries
    std::string variavel;                // check and radio entries: the Tk variable
    std::string valor;                   // radio entries: the value they set
    std::vector<EntradaMenu> submenu;    // cascade entries

    static EntradaMenu comando(std::string rotulo, std::function<void()> acao) {
        return {Tipo::comando, std::move(rotulo), std::move(acao), {}, {}, {}};
    }
    static EntradaMenu separador() { return {Tipo::separador, {}, {}, {}, {}, {}}; }
    static EntradaMenu cascata(std::string rotulo, std::vector<EntradaMenu> sub) {
        return {Tipo::cascata, std::move(rotulo), {}, {}, {}, std::move(sub)};
    }
    static EntradaMenu marca(std::string rotulo, std::string variavel, std::function<void()> acao) {
        return {Tipo::marca, std::move(rotulo), std::move(acao), std::move(variavel), {}, {}};
    }
    static EntradaMenu radio(std::string rotulo, std::string variavel, std::string valor, std::function<void()> acao) {
        return {Tipo::radio, std::move(rotulo), std::move(acao), std::move(variavel), std::move(valor), {}};
    }
};

// The entries as they will be shown: no separator first, last or after
// another.
std::vector<const EntradaMenu*> entradas_visiveis(const std::vector<EntradaMenu>& tabela);

// Fills the Tk menu `menu` (already created, tear-off off) from `tabela`;
// cascades get a child menu of their own.
void preencher_menu(visual::Tk& tk, const std::string& menu, const std::vector<EntradaMenu>& tabela);

}  // namespace janela
