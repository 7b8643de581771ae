// The window's regions below the menu bar.
#include "main_window/app.hpp"

namespace janela {

void App::_montar_ui() {}

}  // namespace janela
