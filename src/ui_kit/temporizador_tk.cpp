/*
 * Forwards both timer calls to the Tk object, which must outlive this one.
 */
#include "ui_kit/temporizador_tk.hpp"

#include "ui_kit/tk.hpp"

namespace visual {

std::string TemporizadorTk::depois(int ms, std::function<void()> fn) { return tk_.depois(ms, std::move(fn)); }

void TemporizadorTk::cancelar(const std::string& id) { tk_.cancelar(id); }

}  // namespace visual
