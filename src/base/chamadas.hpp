#pragma once
// The two callbacks that long operations take: one for progress lines and
// one that asks whether to stop.
#include <functional>
#include <string>

namespace dorvalen {

// One line of progress, without a line terminator. An empty function writes
// the line to standard output.
using FuncaoLog = std::function<void(const std::string&)>;
// Asked before each company, page, file or document; true stops the
// operation there. An empty function never stops.
using FuncaoParar = std::function<bool()>;

// Writes `linha` through `log`, or to standard output when `log` is empty.
void emitir(const FuncaoLog& log, const std::string& linha);

}  // namespace dorvalen
