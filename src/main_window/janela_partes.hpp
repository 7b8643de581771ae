#pragma once
// What the window's parts take from the window, shared by most of them: the
// Tk interpreter, the state, the dialog seam, the clock, the log pane, and
// the busy display with the tracked operation it shows. A part's own
// interface (JanelaConsole, JanelaNavegador …) holds these records and adds
// only what that part needs; App fills them in its constructor, so a part
// never reaches into the window.
#include <functional>
#include <string>

#include "application/estado.hpp"
#include "application/operacao.hpp"
#include "base/temporizador.hpp"
#include "main_window/dialogos.hpp"
#include "ui_kit/tk.hpp"

namespace janela {

struct JanelaComum {
    visual::Tk& tk;
    aplicacao::EstadoApp& estado;  // the settings, companies, rows and marks
    Dialogos& dialogos;
    aplicacao::Temporizador& relogio;             // the window's timers
    std::function<void(const std::string&)> log;  // a line in the log pane
};

// The busy display, the one place its widgets are set, and the tracked
// operation whose start and end it follows.
struct PainelOcupado {
    aplicacao::OperacaoRastreada& operacao;
    std::function<void(bool livre)> liberar_baixar;          // the download button
    std::function<void(bool livre)> liberar_parar;           // the stop button
    std::function<void(const std::string&)> mostrar_status;  // the status line
};

}  // namespace janela
