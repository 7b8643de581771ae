// The About box.
#include "main_window/app.hpp"

namespace janela {

void App::_sobre() {}

}  // namespace janela
