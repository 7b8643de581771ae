#pragma once
// File helpers shared by the store and the configuration: one Portuguese
// description of the operating system's file-system failures, for every
// message about a folder or file that reaches the user (the system's own
// texts are English: "No space left on device"), and whole-file I/O.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace dorvalen {

// "disco cheio", "acesso negado", … for an errno value; a generic Portuguese
// text with the number for the rare ones.
std::string descrever_erro_arquivo(int erro);
// The same for a std::error_code of the generic or system category (others
// fall back to the generic text).
std::string descrever_erro_arquivo(const std::error_code& ec);

// Writes all of `s` to `fd`, retrying short writes; false with errno set.
bool gravar_tudo(int fd, std::string_view s);
// Asks the kernel to start writing what `fd` holds to disk, without waiting
// for it (nothing where the system has no such request). It only hastens the
// disk: a flush alone decides what is safe.
void comecar_escrita(int fd) noexcept;
// The whole file as bytes; nothing when it cannot be opened or read.
std::optional<std::string> ler_arquivo_inteiro(const std::filesystem::path& p);

// Runs tarefa(0) … tarefa(n - 1), several at a time (on a few helper threads
// and the caller's), every one of them whatever the others return. 0 when
// all returned 0, else one of the errno values returned. For waits that
// overlap: flushes waiting together share the file system's journal
// commits, where one after the other each may wait for a commit of its own.
int em_paralelo(std::size_t n, const std::function<int(std::size_t)>& tarefa);

}  // namespace dorvalen
