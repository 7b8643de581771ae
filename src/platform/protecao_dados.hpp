#pragma once
// Data protection for the current user: our stand-in for the operating
// system's protect/unprotect service. A blob made here opens only with the
// same per-user key, the same entropy and untouched bytes.
//
// The key is 32 random bytes in a file of its own (mode 0600) under the local
// application-data folder, made on first use. It is never kept beside the
// configuration or the data folder, so a backup of either does not carry it.
//
// Blob layout (all integers little-endian):
//   "DVP1" | key id (8) | description size (4) | description (UTF-16LE)
//   | nonce (12) | AES-256-GCM ciphertext | tag (16)
// The header and the caller's entropy are the associated data, so a changed
// description, other entropy or another key all fail the tag check.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma::protecao {

using Bytes = std::vector<std::uint8_t>;

// The one flag accepted: never show a dialog (fail instead). There is no
// dialog here, so the flag changes nothing; other flags are refused.
inline constexpr std::uint32_t UI_PROIBIDA = 0x1;

// Error codes left by a failing call (the values the Windows service uses).
inline constexpr std::uint32_t ERRO_ACESSO_NEGADO = 5;          // the key file cannot be read or made
inline constexpr std::uint32_t ERRO_DADOS_INVALIDOS = 13;       // damaged blob, other entropy
inline constexpr std::uint32_t ERRO_PARAMETRO_INVALIDO = 87;    // unknown flags, input too large
inline constexpr std::uint32_t ERRO_CHAVE_ESTADO = 0x8009000B;  // blob made with another user's key
inline constexpr std::uint32_t ERRO_CHAVE_INEXISTENTE = 0x80090016;  // the key file is unusable
inline constexpr std::uint32_t ERRO_INTERNO = 0x8009000F;       // the cipher itself failed

// Protects `dados` for the current user. Returns false and leaves the code in
// ultimo_erro() on failure; `saida` then holds nothing.
bool proteger_dados(std::span<const std::uint8_t> dados, std::u16string_view descricao,
                    std::span<const std::uint8_t> entropia, std::uint32_t flags, Bytes& saida);

// Opens a blob of proteger_dados. `descricao`, when given, receives the
// description stored in the blob. Returns false on failure as above.
bool desproteger_dados(std::span<const std::uint8_t> blob, std::u16string* descricao,
                       std::span<const std::uint8_t> entropia, std::uint32_t flags, Bytes& saida);

// The error code of this thread's last call (0 after a success).
std::uint32_t ultimo_erro();

// Where the current user's key is (or will be) kept.
std::filesystem::path caminho_chave();

}  // namespace plataforma::protecao
