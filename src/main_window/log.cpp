// The log pane's one writer.
#include "main_window/app.hpp"

#include "base/chamadas.hpp"
#include "main_window/widgets_janela_interno.hpp"

namespace janela {

void App::_log(const std::string& msg) {
    if (w_.txt_log.empty() || !tk_.existe(w_.txt_log)) return;
    // Normal only for the insertion: the user can never type into the pane.
    tk_(w_.txt_log, "configure", "-state", "normal");
    // Controls from a name, a file or a server show as text; the line feeds
    // of a message of several lines stay (no program follows this pane).
    tk_(w_.txt_log, "insert", "end", dorvalen::linha_de_log(msg, dorvalen::QuebraDeLinha::mantida) + "\n");
    tk_(w_.txt_log, "see", "end");
    tk_(w_.txt_log, "configure", "-state", "disabled");
}

}  // namespace janela
