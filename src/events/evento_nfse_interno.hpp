#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "events/evento_nfse.hpp"

namespace nfse_core {

// The error texts ("codigo descricao complemento", trimmed) of an answer,
// in order; member names of an error matched ignoring case. Never fails.
std::vector<std::string> _erros_sefin(const nlohmann::ordered_json& j);

// A single gzip member (best compression, no name, time 0) of `dados`.
std::string _gzip(std::string_view dados);

// Whether `chave` is a national NFS-e key: exactly 50 digits and capital letters.
bool _chave_nfse_valida(std::string_view chave);

}  // namespace nfse_core
