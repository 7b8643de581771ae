#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "certificates/tabela_windows.hpp"

namespace certificado {

// The table, built once per process on first use (threads that ask together
// build it once); all or nothing: a library or function that is missing makes
// this throw ErroWindows and leaves no table, so the next call tries again.
const TabelaWindows& _win();

// The error for a Windows call that just failed: `msg` + " (código N)", N the
// thread's last Windows error in decimal (unsigned). Returned, not thrown.
ErroWindows _erro(const std::string& msg);

}  // namespace certificado
