// The hover tips of the main window and their switch.
#include "main_window/app.hpp"

namespace janela {

void App::_aplicar_dicas() {}
void App::_toggle_dicas() {}
void App::_mostrar_dica_farol(const std::string&, const std::string&) {}

}  // namespace janela
