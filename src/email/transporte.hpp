#pragma once
// The one mail transport: a TCP connection (IPv4 addresses first), TLS with
// the server's certificate and name always verified, and a line reader with
// a cap. The SMTP sender and the mailbox reader both speak over it; each
// maps the failures below onto its own kinds of error.
//
// Every exchange is bounded twice: each wait for the peer by the wait given
// when connecting (a server that says nothing), and each step of the
// conversation as a whole (`etapa`: connecting, the TLS handshake, the
// greeting, the login, one command and its reply, a transfer) by its own
// limit, however the server trickles its bytes. Time is read from the
// program's clock (base/relogio.hpp) and from the steady clock, whichever has
// gone further, so a test moves it and a clock set back stretches nothing.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "base/openssl.hpp"

#include "certificates/causa_tls.hpp"

namespace transporte_email {

// What a step of a conversation may take in all, and the slowest transfer
// accepted: a step that carries a known number of bytes (the message of
// DATA, a literal of a fetched message) gets one second more for each
// VAZAO_MINIMA bytes.
inline constexpr std::chrono::seconds PRAZO_ETAPA{60};
inline constexpr std::size_t VAZAO_MINIMA = std::size_t{16} * 1024;
// PRAZO_ETAPA plus the time of `bytes` at VAZAO_MINIMA.
std::chrono::milliseconds prazo_transferencia(std::size_t bytes);
// What the time of a transfer of `bytes` adds to its step.
std::chrono::milliseconds tempo_de_transferencia(std::size_t bytes);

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
    prazo_esgotado,      // a whole step passed its limit (the detail names the step)
    nome_nao_encontrado, // the server name does not resolve
    recusada,            // the TCP connection was refused
    reiniciada,          // the peer reset the connection
    tls,                 // handshake or verification failed
    rede,                // any other network or system error
    fim_de_dados,        // the peer closed the connection (transport only)
};

bool eh_smtp(TipoFalha t);

// A failure with its kind and its detail text (never a command we sent); a
// failed TLS handshake also carries what its codes tell of the cause. Each
// protocol adds the stage of its own dialogue (envio_contador::FalhaSmtp).
class FalhaEmail : public std::runtime_error {
public:
    FalhaEmail(TipoFalha t, const std::string& detalhe) : std::runtime_error(detalhe), tipo(t) {}
    TipoFalha tipo;
    certificado::CausaTls causa_tls = certificado::CausaTls::nenhuma;
};

// The words of a step past its limit, the same for every mail server:
// "O servidor <host> não respondeu a tempo: <detalhe> (…). Tente mais tarde."
std::string frase_prazo(const std::string& host, const std::string& detalhe);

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
    // `tempo` bounds each address and each later wait; all the addresses
    // together get PRAZO_ETAPA.
    static Conexao conectar(const std::string& host, long long porta, std::chrono::milliseconds tempo,
                            bool ipv4_primeiro = true);

    // The step now under way, named for the user ("a resposta ao EHLO"):
    // from now on every read, write and wait ends by `limite`, past which
    // the connection is closed (nothing late is ever taken for the next
    // answer) and the step fails as prazo_esgotado, "<nome> não terminou em
    // N s". A step lasts until the next one is set.
    void etapa(std::string nome, std::chrono::milliseconds limite = PRAZO_ETAPA);
    // More time for the step under way, for bytes it learnt it must carry.
    void prolongar(std::chrono::milliseconds mais);
    const std::string& etapa_atual() const { return etapa_; }
    // The wait for a silent peer.
    std::chrono::milliseconds espera() const { return tempo_; }

    // TLS over the open connection, verifying the certificate against the
    // system's roots plus SSL_CERT_FILE and DORVALEN_CA_BUNDLE, and its name
    // (or IP address) against `nome`. A failed handshake is a tls failure
    // with its cause (certificates/causa_tls.hpp).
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

    // Elapsed time by the program's clock and the steady clock, whichever
    // has gone further.
    class Cronometro {
    public:
        Cronometro();
        std::chrono::milliseconds decorrido() const;

    private:
        std::chrono::system_clock::time_point relogio_;
        std::chrono::steady_clock::time_point estavel_;
    };

private:
    std::size_t ler_algum(char* destino, std::size_t n);
    void esperar(bool escrita, const char* ao_esgotar);
    // Fails the step when its limit has passed.
    void conferir_prazo();

    int fd_ = -1;
    dorvalen::SslCtxPtr ctx_;
    dorvalen::SslPtr ssl_;
    std::string buffer_;
    std::chrono::milliseconds tempo_{30000};
    std::string etapa_;
    std::chrono::milliseconds limite_etapa_{0};  // 0: no step under way
    Cronometro inicio_etapa_;
};

// Standard Base64 (RFC 4648 §4) without line breaks.
std::string base64(std::string_view bytes);

}  // namespace transporte_email
