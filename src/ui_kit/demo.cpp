// A window that shows the interface kit, for a person to look at:
// the header, a few themed widgets and a styled text box.
#include <cstdio>
#include <exception>

#include "ui_kit/cabecalho.hpp"
#include "ui_kit/tema.hpp"
#include "ui_kit/tk.hpp"

int main(int argc, char** argv) {
    (void)argc;
    try {
        visual::Tk tk(argv[0]);
        tk("wm", "title", ".", "Dorvalen — kit de interface");
        visual::aplicar_tema(tk);
        tk("wm", "geometry", ".", "900x420");

        visual::Cabecalho cab(tk, ".");
        tk("pack", cab.caminho(), "-fill", "x");
        const std::string farol = cab.direita() + ".farol";
        tk("label", farol, "-text", "● NFS-e  ● NF-e  ● CT-e", "-foreground", "#ffffff");
        tk("pack", farol, "-padx", 8, "-pady", 4);

        const std::string corpo = ".corpo";
        tk("ttk::frame", corpo, "-padding", 16);
        tk("pack", corpo, "-fill", "both", "-expand", 1);
        tk("ttk::label", corpo + ".titulo", "-text", "Empresas", "-style", "Titulo.TLabel");
        tk("ttk::label", corpo + ".suave", "-text", "ACME [exit] $x — texto mostrado como é", "-style",
           "Suave.TLabel");
        tk("ttk::entry", corpo + ".campo");
        tk("ttk::combobox", corpo + ".combo", "-values", visual::Lista{"Produção", "Produção restrita"}, "-state",
           "readonly");
        tk(corpo + ".combo", "current", 0);
        tk("ttk::checkbutton", corpo + ".chk", "-text", "Baixar NF-e");
        tk("ttk::button", corpo + ".ok", "-text", "▶  Baixar notas", "-style", "Primario.TButton");
        tk("ttk::button", corpo + ".cancelar", "-text", "Parar");
        tk("text", corpo + ".log", "-height", 5);
        visual::estilizar_texto(tk, corpo + ".log");
        tk(corpo + ".log", "insert", "end", "[auto] Linhas do registro aparecem aqui.\n");
        for (const char* w : {".titulo", ".suave", ".campo", ".combo", ".chk"}) {
            tk("pack", corpo + w, "-anchor", "w", "-pady", 3, "-fill", "x");
        }
        tk("pack", corpo + ".log", "-fill", "both", "-expand", 1, "-pady", 6);
        tk("pack", corpo + ".ok", corpo + ".cancelar", "-side", "left", "-padx", 4);
        tk.laco_principal();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
