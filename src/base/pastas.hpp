#pragma once
// The machine folders the program names. They stand in for the Windows known
// folders (profile, local application data, temporary folder) and are read
// from the environment on every call, so tests point them at temporary folders.
#include <filesystem>

namespace plataforma {

// The user's home folder: $HOME, else the password database entry.
std::filesystem::path pasta_usuario();

// The local application-data folder as the program itself uses it: the
// LOCALAPPDATA variable when set, else empty (callers apply their own fallback).
std::filesystem::path local_appdata_variavel();

// Where our own stand-ins keep per-user files (keys, the certificate store,
// scheduled tasks): LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path pasta_local_app();

// The temporary folder: $TMPDIR, else /tmp.
std::filesystem::path pasta_temporaria();

}  // namespace plataforma
