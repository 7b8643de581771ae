/*
 * Asks yes/no questions in a Tk dialog with Portuguese buttons and diverts Tk's own tk_messageBox
 * to it. perguntar calls tk_messageBox; once the diversion is installed, that name leads to
 * caixa_de_mensagem, which passes yesno boxes to sim_nao. sim_nao and sim_nao_ou_cancelar share
 * perguntar_sim_nao, which builds the window, takes the input grab, waits in a nested event loop
 * until the window is destroyed and then reads the answer from a shared value.
 */
#include "ui_kit/sim_nao.hpp"

#include <algorithm>
#include <memory>

#include "ui_kit/tema.hpp"

namespace visual {

namespace {

std::function<void(const std::string&)>& observador() {
    // The function object is never destroyed, so it stays usable while other static objects are
    // torn down at exit.
    static auto* fn = new std::function<void(const std::string&)>;
    return *fn;
}

bool& redirecionado() {
    static bool r = false;
    return r;
}

std::string posicao(long long x, long long y) { return "+" + std::to_string(x) + "+" + std::to_string(y); }

// Tk's `tk_messageBox` replaced: yes/no questions go to sim_nao, every other
// box to Tk's original.
Resposta caixa_de_mensagem(Tk& tk, const Lista& args) {
    std::optional<std::string> tipo, titulo, mensagem;
    OpcoesPergunta op;
    // Options come as name and value pairs; an odd count cannot be paired, so such a call goes
    // unchanged to Tk's original.
    bool pares = args.size() % 2 == 0;
    for (std::size_t k = 0; pares && k + 1 < args.size(); k += 2) {
        const std::string& o = args[k];
        const std::string& v = args[k + 1];
        if (o == "-type") tipo = v;
        else if (o == "-title") titulo = v;
        else if (o == "-message") mensagem = v;
        else if (o == "-parent") op.parent = v;
        else if (o == "-icon") op.icon = v;
        else if (o == "-default") op.padrao = v;
    }
    // The answer is turned into the words Tk's own box returns, so callers of tk_messageBox need
    // not know which dialog was shown.
    if (pares && tipo == "yesno") return Resposta{sim_nao(tk, titulo, mensagem, op) ? "yes" : "no", false};
    std::vector<Arg> w{"::dv::tk_messageBox_original"};
    for (const auto& a : args) w.emplace_back(a);
    return Resposta{tk.chamar(w), false};
}

void instalar(Tk& tk) {
    // The renamed command marks an interpreter that is already set up; renaming again onto an
    // existing name would be a Tcl error.
    if (!tk("info", "commands", "::dv::tk_messageBox_original").empty()) return;
    // The original must move away first, because creating the alias replaces whatever command
    // holds the name.
    tk("rename", "::tk_messageBox", "::dv::tk_messageBox_original");
    Comando c = tk.registrar([&tk](const Lista& args) { return caixa_de_mensagem(tk, args); });
    tk("interp", "alias", "", "::tk_messageBox", "", "::dv::cb", c.soltar());
}

}  // namespace

// An empty optional equals none of these words, so a missing icon gets the question mark, as an
// unknown one does.
std::string glifo_do_icone(const std::optional<std::string>& icon) {
    if (icon == "warning") return "⚠";
    if (icon == "error") return "⛔";
    if (icon == "info") return "ℹ";
    return "❓";
}

void observar_perguntas(std::function<void(const std::string&)> fn) { observador() = std::move(fn); }

void portugues_nas_perguntas() {
    // This flag keeps instalar from being registered twice in the process; instalar has its own
    // check for the interpreter it is given.
    if (redirecionado()) return;
    redirecionado() = true;
    Tk::ao_iniciar(instalar);
}

bool perguntar(Tk& tk, const std::string& titulo, const std::string& mensagem, const OpcoesPergunta& op) {
    std::vector<Arg> w{"tk_messageBox", "-type", "yesno", "-title", titulo, "-message", mensagem};
    // Options left unset are not sent at all, so whichever dialog receives the call applies its
    // own default.
    if (op.parent) w.insert(w.end(), {"-parent", *op.parent});
    if (op.icon) w.insert(w.end(), {"-icon", *op.icon});
    if (op.padrao) w.insert(w.end(), {"-default", *op.padrao});
    return tk.chamar(w) == "yes";
}

namespace {

// The dialog of both questions; Escape and the close button leave
// `ao_sair` as the answer.
std::optional<bool> perguntar_sim_nao(Tk& tk, const std::optional<std::string>& title,
                                      const std::optional<std::string>& message, const OpcoesPergunta& op,
                                      std::optional<bool> ao_sair) {
    const std::string pai = op.parent.value_or(".");
    const std::string dlg = tk.novo_caminho(pai, "sim_nao");
    tk("toplevel", dlg);
    // The window stays hidden until it is filled and placed, so it does not appear first at
    // another position and then jump.
    tk("wm", "withdraw", dlg);
    tk("wm", "title", dlg, title.value_or(""));
    tk("wm", "resizable", dlg, 0, 0);
    try {
        // The parent may be any widget, so its toplevel is looked up; if this fails, the dialog
        // still works as an independent window.
        tk("wm", "transient", dlg, tk("winfo", "toplevel", pai));
    } catch (const ErroTk&) {
    }

    // The starting value is what remains if the dialog is destroyed without one of its handlers
    // running, for instance together with its parent: the answer is then no, for both kinds of
    // question. It is shared because the handlers keep it too.
    auto resposta = std::make_shared<std::optional<bool>>(false);
    // Makes a handler that stores v and then destroys the dialog. The value goes in first because
    // the destruction is what ends the wait further down.
    auto fim = [&tk, dlg, resposta](std::optional<bool> v) {
        return [&tk, dlg, resposta, v] {
            *resposta = v;
            try {
                tk("destroy", dlg);
            } catch (const ErroTk&) {
            }
        };
    };

    const std::string corpo = dlg + ".corpo";
    tk("ttk::frame", corpo, "-padding", 16);
    tk("pack", corpo, "-fill", "both", "-expand", 1);
    tk("ttk::label", corpo + ".icone", "-text", glifo_do_icone(op.icon), "-font", fonte(tk, 20, false, "Segoe UI"));
    tk("grid", corpo + ".icone", "-row", 0, "-column", 0, "-sticky", "n", "-padx", Lista{"0", "12"});
    tk("ttk::label", corpo + ".mensagem", "-text", message.value_or(""), "-wraplength", 460, "-justify", "left");
    tk("grid", corpo + ".mensagem", "-row", 0, "-column", 1, "-sticky", "w");
    const std::string botoes = corpo + ".botoes";
    tk("ttk::frame", botoes);
    tk("grid", botoes, "-row", 1, "-column", 0, "-columnspan", 2, "-sticky", "e", "-pady", Lista{"14", "0"});
    const std::string sim = botoes + ".sim", nao = botoes + ".nao";
    tk("ttk::button", sim, "-text", "Sim", "-width", 10, "-command", tk.comando_de(sim, fim(true)));
    tk("ttk::button", nao, "-text", "Não", "-width", 10, "-command", tk.comando_de(nao, fim(false)));
    tk("pack", sim, "-side", "left", "-padx", 4);
    tk("pack", nao, "-side", "left", "-padx", 4);

    tk.vincular(dlg, "<Escape>", fim(ao_sair));
    tk("wm", "protocol", dlg, "WM_DELETE_WINDOW", tk.comando_de(dlg, fim(ao_sair)));
    // Tcl's tolower handles accented letters, so NÃO is recognised as well. Any other value, a
    // missing one included, makes Sim the default.
    const bool padrao_nao = [&] {
        const std::string d = tk("string", "tolower", op.padrao.value_or(""));
        return d == "no" || d == "não" || d == "nao";
    }();
    // Return answers with the default button, whichever button has the focus.
    tk.vincular(dlg, "<Return>", fim(!padrao_nao));

    // The requested size is known only after the layout has run, and the placement below depends
    // on it.
    tk.atualizar_ociosos();
    try {
        long long x = 0, y = 0;
        const long long dw = tk.inteiro("winfo", "reqwidth", dlg);
        const long long dh = tk.inteiro("winfo", "reqheight", dlg);
        // Centres the dialog across the parent and puts a third of the spare height above it. With
        // the parent at 100,80 and 900 by 420, a dialog of 400 by 150 lands at 350,170. A parent
        // that is not on screen is replaced by the screen itself.
        if (tk.booleano("winfo", "viewable", pai)) {
            x = tk.inteiro("winfo", "rootx", pai) +
                divf(static_cast<int>(tk.inteiro("winfo", "width", pai) - dw), 2);
            y = tk.inteiro("winfo", "rooty", pai) +
                divf(static_cast<int>(tk.inteiro("winfo", "height", pai) - dh), 3);
        } else {
            x = divf(static_cast<int>(tk.inteiro("winfo", "screenwidth", dlg) - dw), 2);
            y = divf(static_cast<int>(tk.inteiro("winfo", "screenheight", dlg) - dh), 3);
        }
        // A dialog wider than its parent could get a negative position, such as -50 for 400 over
        // 300 at x = 0; it is held at 0.
        tk("wm", "geometry", dlg, posicao(std::max(0LL, x), std::max(0LL, y)));
    } catch (const ErroTk&) {
    }

    tk("wm", "deiconify", dlg);
    tk("raise", dlg);
    // Tk maps the window at idle time; a grab needs it viewable.
    tk.atualizar_ociosos();
    // The window that held the grab (a modal dialog asking this) gets it back.
    std::string grab_anterior;
    // Both the holder and the kind of grab are read before the dialog takes its own, so that the
    // same kind can be restored.
    bool grab_global = false;
    try {
        const Lista atuais = tk.lista("grab", "current");
        if (!atuais.empty()) {
            grab_anterior = atuais.front();
            grab_global = tk("grab", "status", grab_anterior) == "global";
        }
    } catch (const ErroTk&) {
    }
    try {
        tk("grab", "set", dlg);
    } catch (const ErroTk&) {
    }
    // The focus starts on the default button, so Space and Return give the same answer until the
    // user moves it.
    tk("focus", padrao_nao ? nao : sim);

    // The observer runs before the wait and may already answer the dialog. The existence check
    // follows for that reason, since tkwait on a missing window is an error.
    if (auto obs = observador()) obs(dlg);
    if (tk.existe(dlg)) tk("tkwait", "window", dlg);

    // The dialog's grab ended with its window. The former holder may have closed meanwhile, so it
    // is checked before it gets the grab back.
    if (!grab_anterior.empty()) {
        try {
            if (tk.existe(grab_anterior)) {
                if (grab_global) {
                    tk("grab", "set", "-global", grab_anterior);
                } else {
                    tk("grab", "set", grab_anterior);
                }
            }
        } catch (const ErroTk&) {
        }
    }
    return *resposta;
}

}  // namespace

bool sim_nao(Tk& tk, const std::optional<std::string>& title, const std::optional<std::string>& message,
             const OpcoesPergunta& op) {
    // Escape and the close button count as no here, so the optional holds a value in every outcome
    // and value_or just unwraps it.
    return perguntar_sim_nao(tk, title, message, op, false).value_or(false);
}

std::optional<bool> sim_nao_ou_cancelar(Tk& tk, const std::optional<std::string>& title,
                                        const std::optional<std::string>& message, const OpcoesPergunta& op) {
    // With nullopt for Escape and the close button, the caller can tell leaving the question from
    // answering Não.
    return perguntar_sim_nao(tk, title, message, op, std::nullopt);
}

}  // namespace visual
