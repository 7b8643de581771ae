#pragma once
// What the whole program knows about the running installation: its version,
// whether it is a Store package, and where the program lives.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace atualizador {

inline constexpr const char* VERSAO = "1.0.11";

// Comparable key of a version text: the digits of each dot-separated piece
// read as one number (a piece without digits is 0), padded with zeros to at
// least four numbers. Keys compare lexicographically.
std::vector<unsigned long long> _v(std::string_view s);

// True when the process runs with a Store package identity. Worked out on the
// first call and kept for the life of the process; never fails.
bool empacotado();

// True for the built executable (always, in this build).
bool compilado();
// Absolute folder of the running executable.
std::filesystem::path pasta_programa();
// Absolute path of the running executable itself.
std::filesystem::path executavel();

}  // namespace atualizador
