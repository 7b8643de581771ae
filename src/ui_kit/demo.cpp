// A window that shows the interface kit, for a person to try: the header,
// themed widgets, a styled text box, tips, a yes/no question and a
// three-step guided tour.
#include <cstdio>
#include <exception>

#include "ui_kit/cabecalho.hpp"
#include "ui_kit/dicas.hpp"
#include "ui_kit/sim_nao.hpp"
#include "ui_kit/tema.hpp"
#include "ui_kit/tk.hpp"
#include "ui_kit/tutorial.hpp"

// Building and running happen inside one try block, so a standard exception at any step prints its
// message and gives exit code 1. cab and dicas are declared after tk and so are destroyed before
// it, while the interpreter they refer to still exists; keep that order.
int main(int argc, char** argv) {
    (void)argc;
    // Before Tk starts, as the program does: every yes/no question in Portuguese.
    visual::portugues_nas_perguntas();
    try {
        visual::Tk tk(argv[0]);
        tk("wm", "title", ".", "Dorvalen — kit de interface");
        visual::aplicar_tema(tk);
        tk("wm", "geometry", ".", "900x420");

        visual::Cabecalho cab(tk, ".");
        tk("pack", cab.caminho(), "-fill", "x");
        // As a child of direita with class Label, this widget gets its violet background from the
        // header's redraw, so none is set here.
        const std::string farol = cab.direita() + ".farol";
        tk("label", farol, "-text", "● NFS-e  ● NF-e  ● CT-e", "-foreground", "#ffffff");
        tk("pack", farol, "-padx", 8, "-pady", 4);

        const std::string corpo = ".corpo";
        tk("ttk::frame", corpo, "-padding", 16);
        tk("pack", corpo, "-fill", "both", "-expand", 1);
        tk("ttk::label", corpo + ".titulo", "-text", "Empresas", "-style", "Titulo.TLabel");
        // In a Tcl script [exit] would run a command and $x would read a variable; passed as a
        // separate argument, the text is shown literally.
        tk("ttk::label", corpo + ".suave", "-text", "ACME [exit] $x — texto mostrado como é", "-style",
           "Suave.TLabel");
        tk("ttk::entry", corpo + ".campo");
        tk("ttk::combobox", corpo + ".combo", "-values", visual::Lista{"Produção", "Produção restrita"}, "-state",
           "readonly");
        // The user cannot type into a readonly combobox, so a first choice is set by index;
        // without it the box would start blank.
        tk(corpo + ".combo", "current", 0);
        tk("ttk::checkbutton", corpo + ".chk", "-text", "Baixar NF-e");
        tk("ttk::button", corpo + ".ok", "-text", "▶  Baixar notas", "-style", "Primario.TButton");
        tk("ttk::button", corpo + ".cancelar", "-text", "Parar");
        const std::string log = corpo + ".log";
        // The path is copied because the button callbacks keep registrar and run later. The log
        // widget is created further down, which works because nothing calls registrar before the
        // event loop runs.
        auto registrar = [&tk, log](const std::string& linha) { tk(log, "insert", "end", linha + "\n"); };
        tk("ttk::button", corpo + ".perguntar", "-text", "Perguntar…", "-command",
           tk.comando_de(corpo + ".perguntar", [&tk, registrar] {
               // The options are, in order, no parent, the warning icon and No as the default, so
               // Return answers Não. The question goes out as tk_messageBox and comes back to the
               // kit's own dialog through the redirection set up at the start.
               bool sim = visual::perguntar(tk, "Excluir empresa", "Excluir \"ACME [exit] $x\" da lista?\nOs arquivos ficam.",
                                            {std::nullopt, "warning", "no"});
               registrar(std::string("[demo] Resposta: ") + (sim ? "Sim" : "Não"));
           }));
        tk("ttk::button", corpo + ".tour", "-text", "Tour", "-command",
           tk.comando_de(corpo + ".tour", [&tk, corpo, registrar] {
               // A step takes a function that returns its target, so alvo wraps a fixed path in
               // one. The inner lambda copies the path because w refers to a temporary string that
               // is gone once the steps are built.
               auto alvo = [](const std::string& w) { return [w] { return std::optional<std::string>(w); }; };
               visual::Tutorial::iniciar(
                   tk, ".",
                   {{"Suas empresas", "Cadastre aqui cada empresa com o seu certificado.", alvo(corpo + ".campo"), {}},
                    {"Baixar notas", "Busca as notas novas de todas as empresas marcadas.", alvo(corpo + ".ok"),
                     visual::AcaoPasso{"Perguntar algo", [&tk] { visual::perguntar(tk, "Tour", "Gostou?"); }}},
                    {"Registro", "Aqui aparece o que o programa está fazendo.", alvo(corpo + ".log"), {}}},
                   [registrar](bool pulou) { registrar(pulou ? "[demo] Tour pulado." : "[demo] Tour concluído."); });
           }));
        tk("text", corpo + ".log", "-height", 5);
        visual::estilizar_texto(tk, corpo + ".log");
        tk(corpo + ".log", "insert", "end", "[auto] Linhas do registro aparecem aqui.\n");
        // pack shares out space in the order of these calls, not of creation: these five stack
        // from the top, the log takes the spare height and the buttons line up in the strip below
        // it.
        for (const char* w : {".titulo", ".suave", ".campo", ".combo", ".chk"}) {
            tk("pack", corpo + w, "-anchor", "w", "-pady", 3, "-fill", "x");
        }
        tk("pack", corpo + ".log", "-fill", "both", "-expand", 1, "-pady", 6);
        tk("pack", corpo + ".ok", corpo + ".cancelar", corpo + ".perguntar", corpo + ".tour", "-side", "left", "-padx",
           4);
        // This object has to live through the event loop, since its handlers do nothing once it is
        // destroyed. The function answers true, so the tips stay switched on.
        visual::Dicas dicas(tk, ".", [] { return true; });
        dicas.add(corpo + ".ok", "Baixa as notas de todas as empresas marcadas.");
        dicas.add(corpo + ".perguntar", "Mostra a pergunta Sim/Não do programa.");
        dicas.add(corpo + ".tour", "Abre um tour guiado de três passos.");
        tk.laco_principal();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
