#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <string>
#include <string_view>

namespace janela {

// The company key: the digit characters of `s`, in order.
std::string _cnpj_num(std::string_view s);

}  // namespace janela
