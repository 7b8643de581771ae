#pragma once
// One plain-text mail with attachments over one SMTP connection, split into
// numbered messages when the attachments pass the size limit.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/chamadas.hpp"
#include "email/smtp.hpp"

namespace envio_contador {

// Endings of certificate files (with their private keys): never attached,
// never packed.
inline constexpr std::array<const char*, 2> EXTENSOES_PROIBIDAS{".pfx", ".p12"};
bool extensao_proibida(const std::string& caminho);

inline constexpr double LIMITE_MB_PADRAO = 14;

// Sends and returns the number of messages sent. Refused input raises
// ErroValidacao before any connection; a failed exchange raises ErroEnvio
// with the text of _traduz_erro. Every recipient must be accepted: the ones
// refused are logged by address, the other messages still go to those
// accepted, and the call then fails with the refusal.
int enviar_email(const ConfigSmtp& cfg, const std::vector<std::string>& destinatarios, const std::string& assunto,
                 const std::string& corpo, const std::vector<std::string>& anexos, double limite_mb = LIMITE_MB_PADRAO,
                 const dorvalen::FuncaoLog& log = {});

// The limit of the account record: its setting when above zero, else 14.
double limite_mb_de(const ConfigSmtp& cfg);

}  // namespace envio_contador
