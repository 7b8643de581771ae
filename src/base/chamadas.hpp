#pragma once
// The two callbacks that long operations take: one for progress lines and
// one that asks whether to stop.
#include <functional>
#include <string>
#include <string_view>

namespace dorvalen {

// One line of progress, without a line terminator. An empty function writes
// the line to standard output.
using FuncaoLog = std::function<void(const std::string&)>;
// Asked before each company, page, file or document; true stops the
// operation there. An empty function never stops.
using FuncaoParar = std::function<bool()>;

// Writes `linha` through `log`, or to standard output (as linha_de_log)
// when `log` is empty.
void emitir(const FuncaoLog& log, const std::string& linha);

// `msg` as one line of a log, with what could break or forge a line made
// visible: line feed, carriage return and tab as "\n", "\r", "\t", the other
// C0 controls, DEL and the C1 controls as "\x1b" / "\x7f" / "\u0085", the
// Unicode line and paragraph separators as "\u2028" / "\u2029", and invalid
// UTF-8 as U+FFFD. Every writer of log lines (the daily log of the headless
// run, the window's log pane) passes each message through it, so a name, a
// file or a server's text holding a line break stays inside its one line.
// The window's log pane, read by people and followed by no program, keeps
// the line feeds (`QuebraDeLinha::mantida`, a CR before one dropped) so the
// program's own messages of several lines read as written there.
enum class QuebraDeLinha { visivel, mantida };
std::string linha_de_log(std::string_view msg, QuebraDeLinha quebra = QuebraDeLinha::visivel);

}  // namespace dorvalen
