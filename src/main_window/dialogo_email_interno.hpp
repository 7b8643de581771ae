#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <string>

namespace janela {

// "03/2024" for "2024-03" (blanks around it allowed), else "nenhum".
std::string _rotulo_mes(const std::string& ref);

}  // namespace janela
