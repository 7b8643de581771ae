#pragma once
// The SMTP connection every mail of the program leaves through: the account
// check, IPv4 first, implicit TLS / STARTTLS / none, the fixed EHLO name, the
// login, and one more try on the implicit-TLS port after certain STARTTLS
// failures; each failure names the stage (EtapaSmtp) it happened in.
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/erros.hpp"
#include "config/registros.hpp"
#include "email/transporte.hpp"

namespace envio_contador {

using configuracao::ConfigSmtp;
using transporte_email::FalhaEmail;
using transporte_email::TipoFalha;

// Refused input, before anything touches the network; its text is ready
// for the user.
class ErroValidacao : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A failed exchange, worded for the user (the text of _traduz_erro).
class ErroEnvio : public dorvalen::Erro {
public:
    ErroEnvio(const std::string& texto, TipoFalha t) : dorvalen::Erro(texto), tipo(t) {}
    TipoFalha tipo;
};

// The stages of opening the account and sending through it, as a failure
// names them: the connection (with its TLS handshake and the greeting), the
// EHLO, the STARTTLS (with the EHLO after it), the login, the message.
enum class EtapaSmtp { conexao, ehlo, starttls, login, envio };
// The text of a stage tried on `porta`, as the user reads it after "etapa:":
// "conexão 587", "EHLO (porta 587)", "STARTTLS (porta 587)", "login (porta
// 587)", "envio da mensagem" (no port).
std::string texto_etapa(EtapaSmtp etapa, long long porta);

// A failure of the account's dialogue and the stage it happened in.
class FalhaSmtp : public FalhaEmail {
public:
    FalhaSmtp(const FalhaEmail& falha, EtapaSmtp e, long long p = 0) : FalhaEmail(falha), etapa(e), porta(p) {}
    EtapaSmtp etapa;
    long long porta;  // where the stage was tried; 0 for the message
};

inline constexpr int TIMEOUT = 30;
inline constexpr const char* EHLO = "dorvalen.local";

struct Preset {
    std::string host;
    long long porta;
    configuracao::SegurancaSmtp seguranca;
};
// Provider label -> its submission settings, in the order the dialog lists them.
const std::vector<std::pair<std::string, Preset>>& PRESETS();

// An open SMTP conversation.
//
// THE STAGES OF THE DIALOGUE (Estado)
//
//   saudada      The greeting (220) was read: EHLO is due.
//   apresentada  EHLO was answered; the extensions are the ones it announced
//                (none when the server refused it).
//   protegida    STARTTLS took the connection into TLS: what was announced
//                before is forgotten and EHLO is due again.
//   pronta       The account part is over (the login accepted, or a first
//                message begun without one): only messages follow.
//   envelope     MAIL FROM was accepted: the recipients, then DATA.
//   dados        DATA was accepted (354): the message is due.
//   encerrada    The connection is closed: by QUIT, by close(), or by a
//                failure (a peer that hangs up, a reply past its bounds, a
//                step past its limit, a 421).
//
//   saudada --ehlo--> apresentada --starttls--> protegida --ehlo--> apresentada
//   apresentada --login--> pronta
//   apresentada|pronta --MAIL FROM--> envelope --DATA--> dados --message--> pronta
//   pronta|envelope|dados --RSET--> pronta   (a refusal of MAIL FROM or inside
//                                             the transaction)
//   any --> encerrada
//
// Each step asserts the stage it is taken in: an order of calls the program
// never makes is a fault of the program. A server's reply out of its place
// never is: it fails the step (FalhaEmail, its reply in the text) and leaves
// the dialogue in a stage the next step accepts, or closed. Two rules hold
// throughout, asserted where they matter: a password is only sent over TLS
// or to this machine, and a message never begins inside another one's
// transaction.
class ConexaoSmtp {
public:
    enum class Estado { saudada, apresentada, protegida, pronta, envelope, dados, encerrada };

    // Connects, does the TLS handshake when `ssl`, and reads the greeting.
    ConexaoSmtp(const std::string& host, long long porta, bool ssl, std::chrono::milliseconds tempo);

    // The stage now; encerrada once the connection is closed, whoever closed it.
    Estado estado() const { return con_.aberta() ? estado_ : Estado::encerrada; }

    // (code, text) of the reply; EHLO records the extensions announced.
    std::pair<int, std::string> ehlo();
    void starttls();
    void login(const std::string& usuario, const std::string& senha);
    // One message: envelope sender and recipients, then the bytes (CRLF
    // lines, not yet dot-stuffed). Returns the recipients the server
    // refused with its reply; fails when it refused all of them.
    std::map<std::string, std::string> enviar(const std::string& remetente, const std::vector<std::string>& para,
                                              const std::string& mensagem);
    std::pair<int, std::string> quit();
    void close() noexcept {
        con_.fechar();
        estado_ = Estado::encerrada;
    }
    bool tem_extensao(const std::string& nome) const { return extensoes_.count(nome) > 0; }
    const std::string& host() const { return host_; }

private:
    void comando(const std::string& linha);
    std::pair<int, std::string> resposta();
    std::string proxima_linha();
    // A command and its reply in the step under way, or as a step of its own
    // named `etapa` (see transporte_email::Conexao::etapa).
    std::pair<int, std::string> pedir(const std::string& linha);
    std::pair<int, std::string> pedir(const std::string& linha, const char* etapa);
    void desconectar_e_falhar(TipoFalha tipo, const std::string& detalhe);
    // A refusal of MAIL FROM or inside the transaction: RSET, back to pronta.
    void reiniciar();
    bool em(Estado e) const { return estado() == e; }

    transporte_email::Conexao con_;
    Estado estado_ = Estado::saudada;
    std::string host_;
    std::map<std::string, std::string> extensoes_;  // lower-case keyword -> parameters
};

// The first failing check raises ErroValidacao: "Informe o servidor SMTP.",
// "Porta do servidor inválida.", "Tipo de segurança inválido (use ssl,
// starttls ou nenhuma).", and a login over an unencrypted connection to a
// host other than this machine.
void _validar_cfg(const ConfigSmtp& cfg);

// The port of the record, when it has a usable one: the member, or the
// stored form it was read from ("porta" as a text of a whole number).
std::optional<long long> porta_de(const ConfigSmtp& cfg);

// (true, "Conexão e login realizados com sucesso.") or (false, the reason).
dorvalen::Resultado testar_smtp(const ConfigSmtp& cfg);

// Where the provider's app passwords are made (host and path, no scheme).
inline constexpr const char* PAGINA_SENHA_APP = "myaccount.google.com/apppasswords";

}  // namespace envio_contador
