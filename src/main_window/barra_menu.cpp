// The menu bar: one table per menu, in the bar's order.
#include "main_window/app.hpp"

namespace janela {

void App::_montar_menu() {}

}  // namespace janela
