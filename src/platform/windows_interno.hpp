#pragma once
// Shared between our Windows stand-ins only: what a certificate context holds.
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/openssl.hpp"
#include "platform/windows_certificados.hpp"

namespace plataforma::win::interno {

struct Entrada {
    std::filesystem::path pasta;
    std::vector<std::uint8_t> der;
    std::string thumb;
    std::u16string nome_amigavel;
    bool tem_info_chave = false;
};

// The entry behind a live context, or null when `ctx` is no live context.
std::shared_ptr<const Entrada> entrada_de(PCC ctx);

// The key-provider record as it stands now (read anew, so a token pulled out
// after the store was opened counts), or nothing.
std::optional<InfoChave> info_chave_atual(const Entrada& e);
using Pkey = dorvalen::ChavePtr;

// The entry's private key, opened in memory only (the file holds it wrapped
// for the current user). Null on failure, with `erro` set: SCARD_E_NO_SMARTCARD
// when the entry keeps no key here or its file is damaged, NTE_PERM when the
// key was wrapped for another user and cannot be opened by this one.
Pkey carregar_chave(const Entrada& e, DWORD& erro);
// The token's answer for this certificate now: the test override, else the record.
EstadoToken estado_token(const Entrada& e, const InfoChave& info);
void contar_pedido_pin();
// The Windows error a token state gives (0 for ok).
DWORD erro_do_token(EstadoToken estado);

std::u16string para_u16(const std::string& utf8);
std::string de_u16(const char16_t* texto, std::size_t n = std::string::npos);

}  // namespace plataforma::win::interno

namespace plataforma::win {

// Counts one call of a stand-in function, for the tests' call counts.
void contar_chamada(const char* funcao);

}  // namespace plataforma::win
