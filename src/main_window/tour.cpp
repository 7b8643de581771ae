// The first-steps tour of the main window.
#include "main_window/app.hpp"

namespace janela {

void App::_tutorial(bool) {}
void App::_tutorial_inicial() {}
bool App::quer_tutorial_empresa() { return false; }
void App::_fim_tutorial_empresa(bool) {}

}  // namespace janela
