#pragma once
// Events of the taker of a national NFS-e (confirmation 203202, rejection
// 203206) registered with the national NFS-e service (SefinNacional): the
// request document, its answer's errors, and the registration of one event.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/chamadas.hpp"
#include "base/erros.hpp"
#include "config/registros.hpp"

namespace nfse_core {

inline constexpr const char* NS_NFSE = "http://www.sped.fazenda.gov.br/nfse";

// Event code -> (long description, short description).
const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& XDESC_NFSE();
// Rejection reason code -> its text, in the dialog's order.
const std::vector<std::pair<std::string, std::string>>& MOTIVOS_REJEICAO_NFSE();
// Base address by environment: the settings ajustes::sefin() +
// "/SefinNacional".
configuracao::EnderecosServico SEFIN();

// The unsigned pedRegEvento: (Id, document). ErroCodigoDesconhecido for a
// code outside XDESC_NFSE; ErroEventoValor "Escolha o motivo da rejeição."
// or "Para 'Outros', descreva o motivo (15 a 255 caracteres)." for 203206.
std::pair<std::string, std::string> montar_pedreg_nfse(std::string_view chave, std::string_view doc,
                                                        std::string_view tp_amb, std::string_view codigo,
                                                        const std::optional<std::string>& cmotivo = std::nullopt,
                                                        const std::optional<std::string>& xmotivo = std::nullopt,
                                                        bool curto = false);

inline constexpr const char* MSG_CHAVE_NFSE =
    "Só NFS-e do Padrão Nacional (chave de 50 posições) pode ser manifestada aqui.";

// Registers one event on the NFS-e `chave` for `emp` (password filled).
// Returns (ok, text); certificate, builder, signer, transport and store
// errors are raised after the session is closed.
dorvalen::Resultado manifestar_nfse(const configuracao::Empresa& emp, std::string_view chave, std::string_view codigo,
                                    const std::optional<std::string>& cmotivo = std::nullopt,
                                    const std::optional<std::string>& xmotivo = std::nullopt,
                                    const dorvalen::FuncaoLog& log = {}, const std::filesystem::path& pasta = {},
                                    std::string_view id_doc = {});

}  // namespace nfse_core
