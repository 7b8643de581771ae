#pragma once
// Why a TLS handshake failed, as far as the user can act on it, told once for
// every peer of the program: the HTTPS services (through the HTTP error
// family) and the mail servers (SMTP and IMAP). The cause is decided by codes
// only (OpenSSL's verification result and the alerts either side sent), never
// by the words of an error text; each cause has one Portuguese sentence that
// every side puts in its own message.
#include <string>

namespace certificado {

enum class CausaTls {
    nenhuma,                  // none of the causes below (or not a TLS failure)
    nome_errado,              // the certificate names another host
    vencido,                  // the certificate's validity ended
    ainda_nao_valido,         // the certificate's validity has not begun
    autoridade_desconhecida,  // the chain does not lead to a trusted root
    protocolo_antigo,         // no protocol version in common (the server speaks only TLS 1.0/1.1)
};

// The cause of a failed handshake: `verificacao` is the verification result of
// the server's certificate (X509_V_OK = 0 when it verified or was not reached),
// `alerta_recebido` and `alerta_enviado` the description codes of the TLS
// alerts the server and the client sent (-1 for none).
CausaTls causa_tls(long verificacao, int alerta_recebido, int alerta_enviado) noexcept;

// The code's name, for logs and tests ("vencido").
const char* nome_causa_tls(CausaTls c) noexcept;

// The sentence for the user, lower case and without a final full stop, for
// the caller to put after its own words naming the server: "o certificado do
// servidor está vencido; verifique se a data/hora do computador está certa".
// Empty for `nenhuma`. Only the two causes of dates carry the advice about
// the computer's clock.
std::string explicar_causa_tls(CausaTls c);

}  // namespace certificado
