#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <exception>
#include <optional>
#include <cstddef>
#include <string>

#include "email/imap.hpp"

namespace leitor_email {

// The text of the first check that fails, or nothing.
std::optional<std::string> _validar(const std::optional<ConfigImap>& cfg);
// "05-Mar-2026".
std::string _data_imap(int ano, int mes, int dia);

// Where an answer is read from: the connection, or a fuzz target's bytes.
struct FonteImap {
    virtual ~FonteImap() = default;
    virtual std::string ler_linha(std::size_t maximo) = 0;
    virtual std::string ler_bytes(std::size_t n) = 0;
    virtual void fechar() = 0;
    // A literal of `n` bytes was announced: the step may take that much longer.
    virtual void anunciado(std::size_t n) { static_cast<void>(n); }
};
struct LimitesImap {
    std::size_t literal, resposta, literais;
};
// Reads up to the tagged reply of `tag`, within `limites` (ClienteImap's).
Resposta _ler_resposta(FonteImap& fonte, const std::string& tag, const LimitesImap& limites);

ClienteImap _conectar(const ConfigImap& cfg);
void _fechar(ClienteImap& srv) noexcept;
std::string _traduz_erro(const std::exception& ex, const std::optional<ConfigImap>& cfg);

}  // namespace leitor_email
