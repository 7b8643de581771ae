// The log pane's one writer.
#include "main_window/app.hpp"

namespace janela {

void App::_log(const std::string& msg) {
    if (w_.txt_log.empty() || !tk_.existe(w_.txt_log)) return;
    // Normal only for the insertion: the user can never type into the pane.
    tk_(w_.txt_log, "configure", "-state", "normal");
    tk_(w_.txt_log, "insert", "end", msg + "\n");
    tk_(w_.txt_log, "see", "end");
    tk_(w_.txt_log, "configure", "-state", "disabled");
}

}  // namespace janela
