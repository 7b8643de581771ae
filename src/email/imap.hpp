#pragma once
// The mailbox side of the sending account: the IMAP account derived from
// it, and a small IMAP4rev1 client of our own on the shared mail transport.
// The import only ever reads: the inbox is opened with EXAMINE and bodies
// are fetched with BODY.PEEK[], so no flag changes on the server.
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/erros.hpp"
#include "config/registros.hpp"
#include "email/transporte.hpp"

namespace leitor_email {

inline constexpr int TIMEOUT = 30;
inline constexpr std::size_t MAX_XML = 20971520;
inline constexpr int MAX_ZIP_MEMBROS = 200;
inline constexpr const char* PREFIXO = "[E-mail entrada]";

// The IMAP account; derived again for every run, never stored.
struct ConfigImap {
    std::string host;
    configuracao::Json porta = 993;  // an integer, or a text typed by the user
    std::string usuario;
    std::string senha;
    bool vazia() const { return host.empty() && usuario.empty() && senha.empty(); }
};

struct PresetImap {
    std::string host;
    long long porta;
};
const std::vector<std::pair<std::string, PresetImap>>& IMAP_PRESETS();

ConfigImap imap_de_smtp(const std::optional<configuracao::ConfigSmtp>& smtp);

// What kind of protocol failure an ErroImap is; its text is the server's or
// ours, never read to tell the kinds apart.
enum class TipoErroImap {
    protocolo,        // a BAD to a command, an unexpected greeting or reply
    login_recusado,   // a NO/BAD to LOGIN
    conexao_perdida,  // the connection lost in the middle of an exchange
    grande_demais,    // an answer past the client's bounds (the connection is closed)
};

class ErroImap : public std::runtime_error {
public:
    explicit ErroImap(const std::string& texto, TipoErroImap t = TipoErroImap::protocolo)
        : std::runtime_error(texto), tipo(t) {}
    TipoErroImap tipo;
};

// Refused account data (the validation texts).
class ErroValorImap : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One untagged response: its text (literals replaced by "{n}") and the
// literals it carried, each with the text that came before it.
struct Literal {
    std::string antes;
    std::string dados;
};
struct RespostaNaoMarcada {
    std::string texto;
    std::vector<Literal> literais;
};
struct Resposta {
    std::string status;  // "OK", "NO", "BAD"
    std::string texto;
    std::vector<RespostaNaoMarcada> dados;
};

// THE STAGES OF THE CLIENT (Estado)
//
//   saudado      The greeting ("* OK" or "* PREAUTH") was read: LOGIN is due.
//   autenticado  LOGIN was accepted: commands follow, one at a time.
//   encerrado    The connection is closed: by logout(), or by an exchange
//                broken off (a bound passed, the peer gone, a step past its
//                limit, an answer out of its place), so that nothing late is
//                ever read as the next command's answer.
//
//   saudado --login--> autenticado --logout--> encerrado;  any --> encerrado
//
// THE TAGS. Every command carries the next tag (A0001, A0002, ...: `seq_`
// counts the tags handed out), never one used before, and at most one is in
// flight (`em_curso_`): its tagged reply ends the exchange, and an exchange
// that does not end so closes the connection. A tagged reply with another
// tag is the server's fault and fails the command (ErroImap, protocolo).
//
// Each step asserts the stage it is taken in; a server's answer never can
// reach an assertion (it fails the step as ErroImap or FalhaEmail). A
// command on a connection already closed fails as a lost connection.
class ClienteImap {
public:
    enum class Estado { saudado, autenticado, encerrado };

    // Connects with the time-out, starts TLS at once and reads the greeting.
    // Each step (connecting, TLS, the greeting, the login, each command with
    // its answer) ends within transporte_email::PRAZO_ETAPA, more by the
    // literals an answer announces; past it, or after the wait for a silent
    // server, the connection is closed and the step fails with its name.
    ClienteImap(const std::string& host, long long porta, std::chrono::milliseconds tempo);
    // saudado -> autenticado.
    void login(const std::string& usuario, const std::string& senha);
    // Sends one command (tag added) and reads up to its tagged reply; a BAD
    // reply fails as ErroImap. Only after the login.
    Resposta comando(const std::string& linha);
    // LOGOUT when the connection is open, in any stage; then closed.
    void logout() noexcept;
    // The stage now; encerrado once the connection is closed, whoever closed it.
    Estado estado() const { return con_.aberta() ? estado_ : Estado::encerrado; }
    // The largest literal accepted (a message may be fetched whole), the
    // most bytes one command's answer may bring in all, and the most
    // literals in it. Past any of them the connection is closed and the
    // command fails as TipoErroImap::grande_demais.
    std::size_t maximo_literal = std::size_t{120} * 1024 * 1024;
    std::size_t maximo_resposta = std::size_t{128} * 1024 * 1024;
    std::size_t maximo_literais = 64;

private:
    Resposta ler_resposta(const std::string& tag);
    // One command and its answer, in any stage (LOGOUT's too).
    Resposta trocar(const std::string& linha);
    // Closes the connection after `e` broke an exchange off, and fails: a
    // wait for a silent server as prazo_esgotado naming the step, any other
    // failure as it is.
    [[noreturn]] void interromper(const transporte_email::FalhaEmail& e);
    // The tag of a new exchange, now in flight.
    std::string proxima_tag();
    // The tagged reply of the exchange in flight was read.
    void concluida(const std::string& tag);
    bool em(Estado e) const { return estado() == e; }
    transporte_email::Conexao con_;
    Estado estado_ = Estado::saudado;
    int seq_ = 0;            // tags handed out
    std::string em_curso_;  // the tag whose reply is awaited; empty when none
};

long long porta_de(const ConfigImap& cfg);  // 993 for absent/empty/zero
dorvalen::Resultado testar_imap(const ConfigImap& cfg);

}  // namespace leitor_email
