/*
 * Serves scripted connections one at a time on its own thread: wait, accept, shake hands if TLS is
 * on, then hand the session function a Canal over the socket. A pipe carries the stop signal. The
 * destructor writes one byte that is never read, so the pipe stays readable and wakes both the
 * accept loop and a Canal waiting for input. Canal folds hang-ups, errors and the stop into
 * `fechado`, which it never clears.
 */
#include "fakes/servidor_roteirizado.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include <openssl/ssl.h>

#include "fakes/pki_teste.hpp"

namespace dorvalen::fakes {

bool Canal::aguardar() {
    if (fechado) return false;
    // Bytes OpenSSL has already decrypted are invisible to poll(), which could wait forever with
    // data at hand.
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    pollfd p[2] = {{fd_, POLLIN, 0}, {parar_, POLLIN, 0}};
    while (::poll(p, 2, -1) < 0) {
    }
    // The stop wins even when the client's data is ready too.
    if (p[1].revents) fechado = true;
    return !fechado;
}

// Makes a single read, so the result may be shorter than `maximo`. What ler_linha() took in past
// its line stays in `buffer_` and is not returned here.
std::string Canal::ler_algum(std::size_t maximo) {
    if (!aguardar()) return "";
    std::string b(std::min<std::size_t>(maximo, 65536), '\0');
    const long n = ssl_ ? SSL_read(ssl_, b.data(), static_cast<int>(b.size())) : ::recv(fd_, b.data(), b.size(), 0);
    if (n <= 0) {
        fechado = true;
        return "";
    }
    b.resize(static_cast<std::size_t>(n));
    return b;
}

// Searching the accumulated buffer finds a CRLF split between two reads. From "A1 X\r\nA2" it
// returns "A1 X" and keeps "A2" for the next call. A blank line also returns an empty string, so
// `fechado` is what tells the end apart; an unfinished line is dropped then.
std::string Canal::ler_linha() {
    for (;;) {
        const std::size_t fim = buffer_.find("\r\n");
        if (fim != std::string::npos) {
            std::string linha = buffer_.substr(0, fim);
            buffer_.erase(0, fim + 2);
            return linha;
        }
        const std::string b = ler_algum(65536);
        if (fechado) return "";
        buffer_ += b;
    }
}

void Canal::escrever(std::string_view dados) {
    while (!dados.empty() && !fechado) {
        // Pieces of at most 1 MiB fit the int that SSL_write takes; the loop resends whatever a
        // short write left over.
        const std::size_t parte = std::min<std::size_t>(dados.size(), 1 << 20);
        const long n = ssl_ ? SSL_write(ssl_, dados.data(), static_cast<int>(parte))
                            : ::send(fd_, dados.data(), parte, MSG_NOSIGNAL);
        if (n <= 0) {
            fechado = true;
            return;
        }
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Canal::esperar_fim() {
    while (!fechado) ler_algum(65536);
}

// The zero timeout makes this a look, not a wait. POLLRDHUP reports the client's end of stream
// even with unread data queued.
bool Canal::cliente_saiu() {
    if (fechado) return true;
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// With no space in the line, the whole line is the tag.
std::string Canal::tag(const std::string& linha) { return linha.substr(0, linha.find(' ')); }

ServidorRoteirizado::ServidorRoteirizado(Sessao sessao, OpcoesRoteiro o) : sessao_(std::move(sessao)) {
    // A write to a client that hung up fails; it never ends the test.
    std::signal(SIGPIPE, SIG_IGN);
    if (o.tls) {
        const PkiTeste& pki = PkiTeste::padrao();
        const auto cert = o.cert_pem.empty() ? pki.servidor_cert_pem : o.cert_pem;
        const auto chave = o.chave_pem.empty() ? pki.servidor_chave_pem : o.chave_pem;
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, chave.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("servidor roteirizado: certificado do servidor");
        if (o.nivel_zero) {
            SSL_CTX_set_security_level(ctx_, 0);
            SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
        }
        if (o.tls_minimo) SSL_CTX_set_min_proto_version(ctx_, o.tls_minimo);
        if (o.tls_maximo) SSL_CTX_set_max_proto_version(ctx_, o.tls_maximo);
    }
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tam = sizeof a;
    if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(escuta_, 8) != 0 ||
        ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &tam) != 0 || ::pipe2(parar_, O_CLOEXEC) != 0)
        throw std::runtime_error("servidor roteirizado: porta");
    porta = ntohs(a.sin_port);
    // Started last, since servir() uses the socket, the pipe and the context. The socket already
    // listens, so a client connecting before the first poll waits in the backlog.
    fio_ = std::thread([this] { servir(); });
}

ServidorRoteirizado::~ServidorRoteirizado() {
    const char c = 0;
    (void)!::write(parar_[1], &c, 1);
    // The thread uses the descriptors and the context until it returns, so they are released only
    // after the join.
    if (fio_.joinable()) fio_.join();
    for (int fd : {escuta_, parar_[0], parar_[1]})
        if (fd >= 0) ::close(fd);
    SSL_CTX_free(ctx_);
}

void ServidorRoteirizado::servir() {
    for (;;) {
        pollfd p[2] = {{escuta_, POLLIN, 0}, {parar_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        const int fd = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Each piece a session writes leaves at once, as it would from a slow server.
        const int um = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
        // Counted before the handshake, so a failed one adds to both counters.
        ++conexoes;
        SSL* ssl = nullptr;
        if (ctx_) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
        }
        // Plain TCP has no `ssl` and goes straight to the session.
        if (!ssl || SSL_accept(ssl) == 1) {
            Canal canal(fd, ssl, parar_[0]);
            sessao_(canal);
            if (ssl) SSL_shutdown(ssl);
        } else {
            ++apertos_falhos;
        }
        // SSL_free accepts null and leaves the socket open, as SSL_set_fd does not hand over
        // ownership.
        SSL_free(ssl);
        ::close(fd);
    }
}

}  // namespace dorvalen::fakes
