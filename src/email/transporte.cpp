/*
 * Runs a mail conversation over a nonblocking TCP socket, optionally wrapped in TLS, while callers
 * see plain blocking calls. Reads and writes try the operation first and go to esperar only when
 * the socket or OpenSSL would block; esperar polls for the shorter of the silence limit and what
 * is left of the step. Both line and byte reads draw from buffer_, so bytes that arrive early are
 * kept for the next read. Callers connect first, may then start TLS, and name a step before each
 * exchange, since connecting leaves no step limit in force. Failures leave as FalhaEmail.
 */
#include "email/transporte.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "base/conectar.hpp"
#include "base/openssl.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "config/ajustes.hpp"
#include "email/transporte_costura.hpp"

namespace transporte_email {

namespace {

using std::chrono::milliseconds;

std::mutex g_espera_mutex;
Espera g_espera;

// The hook is copied under the lock but called after it is released, so a long wait holds up no
// other connection and the hook may itself call definir_espera.
int aguardar(pollfd& p, milliseconds limite) {
    Espera e;
    {
        std::lock_guard l(g_espera_mutex);
        e = g_espera;
    }
    if (e) return e(p, limite);
    // The cap of 2^30 ms keeps the cast within int. A wait cut short does no harm, because esperar
    // loops and reads the clock again.
    return ::poll(&p, 1, static_cast<int>(std::min<long long>(limite.count(), 1 << 30)));
}

// Rounds up, so a limit of 1 ms reads as 1 and 1500 ms as (1500 + 999) / 1000 = 2, never as 0.
std::string segundos(milliseconds ms) { return std::to_string((ms.count() + 999) / 1000); }

std::string erro_sistema(int e) { return "[Errno " + std::to_string(e) + "] " + dorvalen::texto::texto_do_errno(e); }

// ETIMEDOUT from the kernel gets the same kind and text as a wait that ran out in esperar, so
// callers handle both alike.
FalhaEmail falha_errno(int e) {
    switch (e) {
        case ECONNREFUSED: return FalhaEmail(TipoFalha::recusada, erro_sistema(e));
        case ECONNRESET:
        case EPIPE: return FalhaEmail(TipoFalha::reiniciada, erro_sistema(e));
        case ETIMEDOUT: return FalhaEmail(TipoFalha::tempo_esgotado, "timed out");
        default: return FalhaEmail(TipoFalha::rede, erro_sistema(e));
    }
}

// A write to a peer that went away must fail, not end the process.
void ignorar_sigpipe() {
    // The signal setting belongs to the whole process, so it is changed once and later connections
    // do not override a handler installed since. Plain sends also pass MSG_NOSIGNAL, but SSL_write
    // offers no such flag.
    static std::once_flag uma;
    std::call_once(uma, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The buffer has the size of an IPv6 address, which also holds the 4 bytes of an IPv4 one. An
// address in square brackets is not accepted and counts as a name.
bool eh_ip(const std::string& host) {
    unsigned char b[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), b) == 1 || inet_pton(AF_INET6, host.c_str(), b) == 1;
}

// Frees the resolver's list on every way out of conectar, including exceptions. The nodes must
// outlive the loop that walks them.
struct Enderecos {
    addrinfo* lista = nullptr;
    ~Enderecos() {
        if (lista) freeaddrinfo(lista);
    }
};

// On the IPv4-only lookup these codes lead to a second lookup for any family; on that second one
// they become nome_nao_encontrado. A temporary resolver failure (EAI_AGAIN) counts too.
bool falha_de_nome(int g) {
    return g == EAI_NONAME || g == EAI_AGAIN || g == EAI_FAIL || g == EAI_NODATA
#ifdef EAI_ADDRFAMILY
           || g == EAI_ADDRFAMILY
#endif
        ;
}

// Empties this thread's OpenSSL error queue, oldest first, joined by "; ". An empty result means
// OpenSSL recorded nothing, which iniciar_tls uses to recognise a dropped connection.
std::string texto_ssl() {
    std::string t;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!t.empty()) t += "; ";
        t += buf;
    }
    return t;
}

// The alerts of one handshake, told by the info callback.
struct AlertasTls {
    // -1 means no alert was seen; it cannot be 0, which is the code of close_notify.
    int recebido = -1, enviado = -1;
};

// The low byte of valor is the alert's description and the byte above it the level: a fatal
// handshake_failure arrives as 0x0228 and is stored as 0x28 = 40. A later alert in the same
// direction replaces the earlier one.
void ao_evento_tls(const SSL* ssl, int onde, int valor) {
    auto* a = static_cast<AlertasTls*>(SSL_get_app_data(ssl));
    if (!a || (valor & 0xff) == SSL_AD_CLOSE_NOTIFY) return;
    // The constant combines an alert bit with a direction bit, so both must be compared; a nonzero
    // test would also match ordinary reads.
    if ((onde & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT) a->recebido = valor & 0xff;
    if ((onde & SSL_CB_WRITE_ALERT) == SSL_CB_WRITE_ALERT) a->enviado = valor & 0xff;
}

}  // namespace

void definir_espera(Espera e) {
    std::lock_guard l(g_espera_mutex);
    g_espera = std::move(e);
}

// Multiplying before dividing keeps fractions of a second: 24576 bytes at 16384 per second give
// 1500 ms, not 1000.
milliseconds tempo_de_transferencia(std::size_t bytes) {
    return milliseconds(static_cast<long long>((static_cast<unsigned long long>(bytes) * 1000) / VAZAO_MINIMA));
}

// For 1 MiB this is 60 s + 64 s = 124 s.
milliseconds prazo_transferencia(std::size_t bytes) { return PRAZO_ETAPA + tempo_de_transferencia(bytes); }

std::string frase_prazo(const std::string& host, const std::string& detalhe) {
    return "O servidor " + host + " não respondeu a tempo: " + detalhe +
           " (o servidor pode estar lento, sobrecarregado ou mandando a resposta aos poucos). Tente mais tarde.";
}

Conexao::Cronometro::Cronometro()
    : relogio_(dorvalen::relogio::agora()), estavel_(std::chrono::steady_clock::now()) {}

// If the system clock is set back one hour after 5 s, the two differences are -3595 s and 5 s, and
// the larger, 5 s, is returned.
milliseconds Conexao::Cronometro::decorrido() const {
    return std::max(std::chrono::duration_cast<milliseconds>(dorvalen::relogio::agora() - relogio_),
                    std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - estavel_));
}

// A kind added to the enum falls into the default and counts as a network failure until it is
// listed here.
bool eh_smtp(TipoFalha t) {
    switch (t) {
        case TipoFalha::autenticacao:
        case TipoFalha::destinatarios:
        case TipoFalha::remetente:
        case TipoFalha::dados:
        case TipoFalha::desconectado:
        case TipoFalha::nao_suportado:
        case TipoFalha::smtp: return true;
        default: return false;
    }
}

bool eh_loopback(std::string_view host) {
    const std::string h = dorvalen::texto::minusculas_ascii(dorvalen::texto::strip(host));
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    in_addr a{};
    if (inet_pton(AF_INET, h.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
    return false;
}

Conexao::~Conexao() { fechar(); }

// The source's descriptor becomes -1 so that its destructor does not close the socket now owned
// here. The SSL object holds the descriptor's number, not the address of this object, so it keeps
// working after the move.
Conexao::Conexao(Conexao&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      ctx_(std::move(o.ctx_)),
      ssl_(std::move(o.ssl_)),
      buffer_(std::move(o.buffer_)),
      tempo_(o.tempo_),
      etapa_(std::move(o.etapa_)),
      limite_etapa_(o.limite_etapa_),
      inicio_etapa_(o.inicio_etapa_) {}

Conexao& Conexao::operator=(Conexao&& o) noexcept {
    // Without this test a self-move would close the live connection.
    if (this != &o) {
        fechar();
        fd_ = std::exchange(o.fd_, -1);
        ctx_ = std::move(o.ctx_);
        ssl_ = std::move(o.ssl_);
        buffer_ = std::move(o.buffer_);
        tempo_ = o.tempo_;
        etapa_ = std::move(o.etapa_);
        limite_etapa_ = o.limite_etapa_;
        inicio_etapa_ = o.inicio_etapa_;
    }
    return *this;
}

void Conexao::etapa(std::string nome, milliseconds limite) {
    etapa_ = std::move(nome);
    // Zero stands for no step, so a zero or negative limit becomes 1 ms and expires almost at once
    // instead of switching the check off.
    limite_etapa_ = std::max(limite, milliseconds(1));
    inicio_etapa_ = Cronometro();
}

void Conexao::prolongar(milliseconds mais) {
    // The step's start stays where it was: 60 s prolonged by 64 s ends 124 s after the step began.
    // Without a step there is nothing to extend, and adding would create a limit counted from an
    // old start.
    if (limite_etapa_.count() > 0) limite_etapa_ += mais;
}

// Called before each read or write attempt and on each turn of a wait, so a peer that keeps
// sending small pieces still meets the limit.
void Conexao::conferir_prazo() {
    if (limite_etapa_.count() <= 0 || inicio_etapa_.decorrido() < limite_etapa_) return;
    const std::string detalhe = etapa_ + " não terminou em " + segundos(limite_etapa_) + " s";
    fechar();
    throw FalhaEmail(TipoFalha::prazo_esgotado, detalhe);
}

// May be called repeatedly. The SSL object goes before the descriptor it uses, and unread bytes
// are dropped so they cannot be taken for replies on a later connection. No TLS close_notify is
// sent.
void Conexao::fechar() noexcept {
    ssl_.reset();
    ctx_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
}

Conexao Conexao::conectar(const std::string& host, long long porta, std::chrono::milliseconds tempo,
                          bool ipv4_primeiro) {
    ignorar_sigpipe();
    if (porta < 0 || porta > 65535) throw FalhaEmail(TipoFalha::rede, "port must be 0-65535");
    const std::string servico = std::to_string(porta);
    addrinfo dicas{};
    dicas.ai_socktype = SOCK_STREAM;
    dicas.ai_flags = AI_NUMERICSERV;
    Enderecos v4;
    if (ipv4_primeiro) {
        dicas.ai_family = AF_INET;
        const int g = ::getaddrinfo(host.c_str(), servico.c_str(), &dicas, &v4.lista);
        // Only a failure about the name itself falls through to the lookup for any family; other
        // resolver errors end the attempt here.
        if (g != 0 && !falha_de_nome(g))
            throw FalhaEmail(TipoFalha::rede, std::string("getaddrinfo: ") + gai_strerror(g));
        // After a failed lookup the pointer is not to be relied on; null keeps the destructor from
        // freeing it and selects the second lookup.
        if (g != 0) v4.lista = nullptr;
    }
    Enderecos todos;
    const addrinfo* lista = v4.lista;
    if (!lista) {
        dicas.ai_family = AF_UNSPEC;
        const int g = ::getaddrinfo(host.c_str(), servico.c_str(), &dicas, &todos.lista);
        if (g != 0) {
            throw FalhaEmail(falha_de_nome(g) ? TipoFalha::nome_nao_encontrado : TipoFalha::rede,
                             std::string("[Errno ") + std::to_string(g) + "] " + gai_strerror(g));
        }
        lista = todos.lista;
    }
    Conexao c;
    c.tempo_ = tempo;
    // The step starts after name resolution, so time spent in the resolver does not count against
    // it.
    c.etapa("a conexão");
    FalhaEmail ultimo(TipoFalha::rede, "no address");
    for (const addrinfo* a = lista; a; a = a->ai_next) {
        // One nonblocking connect, bounded by `tempo` and by what is left of
        // the step; the next address after any other failure.
        c.fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (c.fd_ < 0) {
            ultimo = falha_errno(errno);
            continue;
        }
        try {
            // A wait that runs out leaves by exception, so the callback itself has only true to
            // return. A nonzero result is treated as an errno value and thrown to share the
            // handling below.
            const int so = dorvalen::conectar_socket(c.fd_, a->ai_addr, a->ai_addrlen, [&c] {
                c.esperar(true, "timed out");
                return true;
            });
            if (so != 0) throw falha_errno(so);
            // Ends the connecting step; otherwise its limit would keep running while the caller
            // does other work.
            c.limite_etapa_ = milliseconds(0);
            c.etapa_.clear();
            return c;
        } catch (const FalhaEmail& e) {
            // The step's time is shared by all addresses, so once it is spent there is none left
            // for the next one. Other failures are remembered, and the socket is closed before
            // another is opened.
            if (e.tipo == TipoFalha::prazo_esgotado) throw;
            ultimo = e;
            c.fechar();
        }
    }
    throw ultimo;
}

// Returning means poll reported something, possibly an error or hang-up; the caller's next read or
// write finds out which. The silence limit restarts with each call, but not after an interrupted
// or early return inside the loop.
void Conexao::esperar(bool escrita, const char* ao_esgotar) {
    const Cronometro espera;
    for (;;) {
        conferir_prazo();
        milliseconds resta = tempo_ - espera.decorrido();
        if (resta.count() <= 0) throw FalhaEmail(TipoFalha::tempo_esgotado, ao_esgotar);
        // With a 30 s silence limit and 45 s gone of a 60 s step, the poll lasts at most 15 s.
        if (limite_etapa_.count() > 0) resta = std::min(resta, limite_etapa_ - inicio_etapa_.decorrido());
        pollfd p{fd_, static_cast<short>(escrita ? POLLOUT : POLLIN), 0};
        // Time passes between the checks and this point, so the rest may have reached zero or
        // below; a negative timeout would make poll wait forever.
        const int r = aguardar(p, std::max(resta, milliseconds(1)));
        if (r > 0) return;
        if (r < 0 && errno != EINTR) throw falha_errno(errno);
    }
}

void Conexao::iniciar_tls(const std::string& nome) {
    // SSL_get_error looks at the thread's error queue, so leftovers from earlier OpenSSL calls
    // must go before the handshake.
    ERR_clear_error();
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_.get()) throw FalhaEmail(TipoFalha::tls, texto_ssl());
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(ctx_.get());
    if (const auto extra = dorvalen::ler_certificados_pem(ajustes::ca_bundle()))
        for (const auto& x : *extra) X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_.get()), x.get());
    // Loading roots can leave errors in the queue, for example for a file that is absent; they
    // must not be read as a handshake failure.
    ERR_clear_error();
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_.get()) throw FalhaEmail(TipoFalha::tls, texto_ssl());
    SSL_set_fd(ssl_.get(), fd_);
    AlertasTls alertas;
    SSL_set_app_data(ssl_.get(), &alertas);
    SSL_set_info_callback(ssl_.get(), ao_evento_tls);
    // The callback's data points to a local variable. Unhooking on every exit keeps a later alert
    // from writing into a stack frame that is gone; being declared after alertas, this runs before
    // alertas ends.
    struct Desligar {
        dorvalen::SslPtr& ssl;
        ~Desligar() {
            if (ssl) {
                SSL_set_info_callback(ssl.get(), nullptr);
                SSL_set_app_data(ssl.get(), nullptr);
            }
        }
    } desligar{ssl_};
    // An address is matched against the certificate's IP entries and sent without SNI, which
    // carries host names only. Either check must be set before SSL_connect.
    if (eh_ip(nome)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), nome.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_.get(), nome.c_str());
        SSL_set1_host(ssl_.get(), nome.c_str());
    }
    for (;;) {
        const int r = SSL_connect(ssl_.get());
        if (r == 1) break;
        const int e = SSL_get_error(ssl_.get(), r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            esperar(e == SSL_ERROR_WANT_WRITE, "_ssl.c: The handshake operation timed out");
            continue;
        }
        const long v = SSL_get_verify_result(ssl_.get());
        const certificado::CausaTls causa = certificado::causa_tls(v, alertas.recebido, alertas.enviado);
        const auto falha_tls = [causa](const std::string& detalhe) {
            FalhaEmail f(TipoFalha::tls, detalhe);
            f.causa_tls = causa;
            return f;
        };
        // A verification error is more telling than the queued text, so it is reported first and
        // the queue is emptied.
        if (v != X509_V_OK) {
            ERR_clear_error();
            throw falha_tls(std::string("[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed: ") +
                            X509_verify_cert_error_string(v));
        }
        // Saved before texto_ssl, whose calls may change errno.
        const int sis = errno;
        std::string t = texto_ssl();
        if (e == SSL_ERROR_SYSCALL && t.empty()) {
            if (sis == ECONNRESET) throw FalhaEmail(TipoFalha::reiniciada, erro_sistema(sis));
            throw falha_tls("EOF occurred in violation of protocol");
        }
        throw falha_tls(t.empty() ? "TLS handshake failed" : t);
    }
}

void Conexao::escrever(std::string_view dados) {
    if (fd_ < 0) throw FalhaEmail(TipoFalha::rede, "not connected");
    while (!dados.empty()) {
        conferir_prazo();
        if (ssl_.get()) {
            ERR_clear_error();
            // SSL_write takes an int length, hence pieces of at most 1 MiB. After a would-block
            // result dados is unchanged, so the retry passes the same pointer and length, as
            // OpenSSL requires.
            const int r = SSL_write(ssl_.get(), dados.data(), static_cast<int>(std::min<std::size_t>(dados.size(), 1 << 20)));
            if (r > 0) {
                dados.remove_prefix(static_cast<std::size_t>(r));
                continue;
            }
            const int e = SSL_get_error(ssl_.get(), r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                // The direction comes from OpenSSL, not from the call: a TLS write may first need
                // to read from the peer, and a read may need to write.
                esperar(e == SSL_ERROR_WANT_WRITE, "timed out");
                continue;
            }
            if (e == SSL_ERROR_SYSCALL && errno != 0) throw falha_errno(errno);
            throw FalhaEmail(TipoFalha::tls, texto_ssl());
        }
        const ssize_t r = ::send(fd_, dados.data(), dados.size(), MSG_NOSIGNAL);
        if (r > 0) {
            dados.remove_prefix(static_cast<std::size_t>(r));
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            esperar(true, "timed out");
        } else if (r < 0 && errno != EINTR) {
            throw falha_errno(errno);
        }
    }
}

// Returns at least one byte or throws. Callers must ask for n > 0, because a zero-length recv
// returns 0, which is read here as the peer closing.
std::size_t Conexao::ler_algum(char* destino, std::size_t n) {
    if (fd_ < 0) throw FalhaEmail(TipoFalha::rede, "not connected");
    for (;;) {
        conferir_prazo();
        if (ssl_.get()) {
            ERR_clear_error();
            // Cleared so that a system-call failure with errno still 0 can be told apart as end of
            // data rather than blamed on an old error.
            errno = 0;
            const int r = SSL_read(ssl_.get(), destino, static_cast<int>(n));
            if (r > 0) return static_cast<std::size_t>(r);
            const int e = SSL_get_error(ssl_.get(), r);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                esperar(e == SSL_ERROR_WANT_WRITE, "timed out");
                continue;
            }
            if (e == SSL_ERROR_ZERO_RETURN) throw FalhaEmail(TipoFalha::fim_de_dados, "o servidor fechou a conexão");
            if (e == SSL_ERROR_SYSCALL) {
                if (errno != 0) throw falha_errno(errno);
                throw FalhaEmail(TipoFalha::fim_de_dados, "o servidor fechou a conexão");
            }
            throw FalhaEmail(TipoFalha::tls, texto_ssl());
        }
        const ssize_t r = ::recv(fd_, destino, n, 0);
        if (r > 0) return static_cast<std::size_t>(r);
        if (r == 0) throw FalhaEmail(TipoFalha::fim_de_dados, "o servidor fechou a conexão");
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            esperar(false, "timed out");
        } else if (errno != EINTR) {
            throw falha_errno(errno);
        }
    }
}

// With "250 OK\r\n354" buffered, returns "250 OK" and keeps "354" for the next read. A bare line
// feed also ends a line, and a carriage return before it counts towards maximo.
std::string Conexao::ler_linha(std::size_t maximo) {
    for (;;) {
        if (const auto fim = buffer_.find('\n'); fim != std::string::npos) {
            if (fim > maximo) throw FalhaEmail(TipoFalha::smtp, "line too long");
            std::string linha = buffer_.substr(0, fim);
            buffer_.erase(0, fim + 1);
            if (!linha.empty() && linha.back() == '\r') linha.pop_back();
            return linha;
        }
        // Stops a peer that never ends its line: the buffer grows past maximo by at most one block
        // of 4096 bytes.
        if (buffer_.size() > maximo) throw FalhaEmail(TipoFalha::smtp, "line too long");
        char bloco[4096];
        const std::size_t n = ler_algum(bloco, sizeof bloco);
        buffer_.append(bloco, n);
    }
}

std::string Conexao::ler_bytes(std::size_t n) {
    while (buffer_.size() < n) {
        char bloco[16384];
        // Asks only for what is missing, so nothing beyond the literal is consumed: for 20000
        // bytes with 500 buffered, the first read asks for 16384 and, if filled, the next for
        // 3116.
        const std::size_t r = ler_algum(bloco, std::min(sizeof bloco, n - buffer_.size()));
        buffer_.append(bloco, r);
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
}

std::string base64(std::string_view bytes) {
    // Each started group of 3 bytes gives 4 characters, so 4 bytes need 4 * (6 / 3) = 8. The NUL
    // that EVP_EncodeBlock adds lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace transporte_email
