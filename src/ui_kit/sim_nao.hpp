#pragma once
// The Portuguese yes/no question ("Sim" / "Não") that every yes/no question
// of the process goes through, Tk's own dialogs' questions included.
#include <functional>
#include <optional>
#include <string>

#include "ui_kit/tk.hpp"

namespace visual {

struct OpcoesPergunta {
    std::optional<std::string> parent;  // the widget the question belongs to
    std::optional<std::string> icon;    // "warning", "error", "info", anything else: a question mark
    std::optional<std::string> padrao;  // Tk's -default: "no"/"não"/"nao" (any case) makes "Não" the default
};

// Asks the question in a modal dialog and waits (the event loop runs
// meanwhile). True only when the user chose "Sim". The input grab goes back
// to the window that held it before the question.
bool sim_nao(Tk& tk, const std::optional<std::string>& title, const std::optional<std::string>& message,
             const OpcoesPergunta& opcoes = {});

// The same question where Escape and the window's close button cancel:
// true for "Sim", false for "Não", none when cancelled.
std::optional<bool> sim_nao_ou_cancelar(Tk& tk, const std::optional<std::string>& title,
                                        const std::optional<std::string>& message, const OpcoesPergunta& opcoes = {});

// Makes Tk's yes/no question (`tk_messageBox -type yesno`, also used by
// Tk's own file dialogs) run `sim_nao` for the rest of the process; other
// message boxes stay Tk's. May be called before Tk starts; a second call
// changes nothing. Never starts Tk.
void portugues_nas_perguntas();

// A yes/no question through Tk's usual entry point (`tk_messageBox`), for
// C++ callers: after `portugues_nas_perguntas` it is `sim_nao`.
bool perguntar(Tk& tk, const std::string& titulo, const std::string& mensagem, const OpcoesPergunta& opcoes = {});

// The glyph shown beside the message for an `icon` value.
std::string glifo_do_icone(const std::optional<std::string>& icon);

// Called with the dialog's path once it is shown and before the wait (for
// tests and screenshots); empty to remove.
void observar_perguntas(std::function<void(const std::string& dialogo)> fn);

}  // namespace visual
