#pragma once
// The one mail transport: a TCP connection (IPv4 addresses first), TLS with
// the server's certificate and name always verified, and a line reader with
// a cap. The SMTP sender and the mailbox reader both speak over it; each
// maps the failures below onto its own kinds of error.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace transporte_email {

// Kinds of failure of a mail conversation. The first six are SMTP kinds,
// the rest network kinds.
enum class TipoFalha {
    autenticacao,        // the server refused the login
    destinatarios,       // the server refused every recipient
    remetente,           // the server refused the envelope sender
    dados,               // the server refused DATA or the content
    desconectado,        // a read or write on the open connection failed
    nao_suportado,       // a needed extension was not announced
    smtp,                // any other unexpected reply or protocol failure
    tempo_esgotado,      // connecting, a handshake or a read took too long
    nome_nao_encontrado, // the server name does not resolve
    recusada,            // the TCP connection was refused
    reiniciada,          // the peer reset the connection
    tls,                 // handshake or verification failed
    rede,                // any other network or system error
    fim_de_dados,        // the peer closed the connection (transport only)
};

bool eh_smtp(TipoFalha t);

// A failure with its kind, its detail text (never a command we sent) and
// the step of the conversation it happened in.
class FalhaEmail : public std::runtime_error {
public:
    FalhaEmail(TipoFalha t, const std::string& detalhe) : std::runtime_error(detalhe), tipo(t) {}
    TipoFalha tipo;
    std::string etapa;
};

// True for host texts that name this machine without asking a resolver:
// "localhost", 127.0.0.0/8 and ::1.
bool eh_loopback(std::string_view host);

class Conexao {
public:
    Conexao() = default;
    ~Conexao();
    Conexao(Conexao&& o) noexcept;
    Conexao& operator=(Conexao&& o) noexcept;
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    // Connects to host:porta. With `ipv4_primeiro` the IPv4 addresses are
    // tried first, in the resolver's order; only when the name has none is
    // it resolved for any family. The error of the last address is raised.
    static Conexao conectar(const std::string& host, long long porta, std::chrono::milliseconds tempo,
                            bool ipv4_primeiro = true);

    // TLS over the open connection, verifying the certificate against the
    // system's roots plus SSL_CERT_FILE and DORVALEN_CA_BUNDLE, and its name
    // (or IP address) against `nome`.
    void iniciar_tls(const std::string& nome);

    void escrever(std::string_view dados);
    // One line without its line end; more than `maximo` bytes fails as smtp
    // "line too long". The peer closing first fails as fim_de_dados.
    std::string ler_linha(std::size_t maximo);
    // Exactly n bytes (for literals).
    std::string ler_bytes(std::size_t n);

    void fechar() noexcept;
    bool aberta() const { return fd_ >= 0; }
    bool seguro() const { return ssl_ != nullptr; }

private:
    std::size_t ler_algum(char* destino, std::size_t n);
    void esperar(bool escrita, const char* ao_esgotar);

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::chrono::milliseconds tempo_{30000};
};

// Standard Base64 (RFC 4648 §4) without line breaks.
std::string base64(std::string_view bytes);

}  // namespace transporte_email
