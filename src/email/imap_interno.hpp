#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <exception>
#include <optional>
#include <string>

#include "email/imap.hpp"

namespace leitor_email {

// The text of the first check that fails, or nothing.
std::optional<std::string> _validar(const std::optional<ConfigImap>& cfg);
// "05-Mar-2026".
std::string _data_imap(int ano, int mes, int dia);

ClienteImap _conectar(const ConfigImap& cfg);
void _fechar(ClienteImap& srv) noexcept;
std::string _traduz_erro(const std::exception& ex, const std::optional<ConfigImap>& cfg);

}  // namespace leitor_email
