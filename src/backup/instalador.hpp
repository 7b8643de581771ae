#pragma once
// The installer of an accepted update: downloaded over https from the maker's
// download page only, into a folder of this user's alone, proved against the
// manifest's SHA-256 digest and size, and started from an argument vector
// after its digest has been checked once more.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace atualizador {

// The switches the installer is started with, in order.
inline constexpr const char* SWITCHES_INSTALADOR[] = {"/SP-", "/SILENT", "/NOCANCEL", "/CLOSEAPPLICATIONS",
                                                       "/NORESTART"};

// Downloads the installer that `manifesto` names as
// "Dorvalen-Setup-<versao>.exe" in a new private folder under the temporary
// folder and returns its path. Redirects are followed only to https addresses
// under URL_PERMITIDA. Throws ErroAtualizacao for a file that does not match
// the manifest (the file is deleted), dorvalen::Erro for a failed transfer.
std::string baixar(const nlohmann::ordered_json& manifesto);

// Starts the installer with SWITCHES_INSTALADOR and returns at once, once its
// digest has been found equal to `sha256` again (a file changed since the
// download is never started). Throws ErroAtualizacao for a changed file,
// dorvalen::Erro when it cannot be started.
void instalar(const std::string& setup_exe, const std::string& sha256);

// The SHA-256 of a file as 64 lower-case hexadecimal digits; empty when it
// cannot be read.
std::string sha256_arquivo(const std::filesystem::path& p);

}  // namespace atualizador
