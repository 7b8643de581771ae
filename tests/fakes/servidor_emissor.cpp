/*
 * Runs a small TLS server on the loopback address, with a certificate chain made in memory: an
 * authority bearing the requested name and a localhost certificate signed by it. A single
 * background thread serves one connection at a time and notes the server name asked for, the
 * handshakes completed and the bytes received. Tests read or await these notes from their own
 * thread, and the destructor wakes the server thread through a pipe and joins it.
 */
#include "fakes/servidor_emissor.hpp"

#include <csignal>
#include <stdexcept>

#include <pthread.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace dorvalen::fakes {

namespace {

struct Libera {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* x) const { X509_free(x); }
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
using Chave = std::unique_ptr<EVP_PKEY, Libera>;
using Cert = std::unique_ptr<X509, Libera>;

// Empties this thread's OpenSSL error queue first, so that a later, unrelated call does not find
// the old error.
[[noreturn]] void falhar(const char* o_que) {
    ERR_clear_error();
    throw std::runtime_error(std::string("servidor emissor: ") + o_que);
}

// Must run before the certificate is signed, because the signature covers the extensions.
// X509_add_ext stores a copy, which is why the extension is freed here.
void extensao(X509* cert, X509* emissor, int nid, const char* valor) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, emissor, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, valor);
    if (!ext || X509_add_ext(cert, ext, -1) != 1) falhar("extensão");
    X509_EXTENSION_free(ext);
}

Cert novo_cert(const X509_NAME* sujeito, const X509_NAME* emissor, EVP_PKEY* chave, long serie) {
    Cert c(X509_new());
    // Version numbers count from zero: 2 means X.509 v3, which extensions require. Validity runs
    // from a day ago to a year ahead.
    if (!c || X509_set_version(c.get(), 2) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serie) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(c.get()), -86400) ||
        !X509_gmtime_adj(X509_getm_notAfter(c.get()), 86400L * 365) || X509_set_subject_name(c.get(), sujeito) != 1 ||
        X509_set_issuer_name(c.get(), emissor) != 1 || X509_set_pubkey(c.get(), chave) != 1)
        falhar("certificado");
    return c;
}

}  // namespace

ServidorEmissor::ServidorEmissor(const Nome& emissor) {
    Chave chave_ac(EVP_EC_gen("P-256"));
    Chave chave(EVP_EC_gen("P-256"));
    if (!chave_ac || !chave) falhar("chaves");

    std::unique_ptr<X509_NAME, Libera> nome_ac(X509_NAME_new());
    for (const auto& [campo, valor] : emissor)
        if (X509_NAME_add_entry_by_txt(nome_ac.get(), campo.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(valor.c_str()), -1, -1, 0) != 1)
            falhar("nome do emissor");
    // The same name as subject and issuer makes this the self-signed root. The certificate below
    // it gets serial 2, as serials must differ under one issuer.
    Cert ac = novo_cert(nome_ac.get(), nome_ac.get(), chave_ac.get(), 1);
    extensao(ac.get(), ac.get(), NID_basic_constraints, "critical,CA:TRUE");
    if (X509_sign(ac.get(), chave_ac.get(), EVP_sha256()) <= 0) falhar("assinatura da autoridade");

    std::unique_ptr<X509_NAME, Libera> nome(X509_NAME_new());
    X509_NAME_add_entry_by_txt(nome.get(), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                               -1, -1, 0);
    Cert folha = novo_cert(nome.get(), nome_ac.get(), chave.get(), 2);
    // Clients that connect to base() check the address against the IP entry; a DNS entry alone
    // would not match 127.0.0.1.
    extensao(folha.get(), ac.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    if (X509_sign(folha.get(), chave_ac.get(), EVP_sha256()) <= 0) falhar("assinatura da folha");

    // The context takes its own references to the certificates and the key, so the local owners
    // may free theirs when the constructor ends.
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, folha.get()) != 1 || SSL_CTX_use_PrivateKey(ctx_, chave.get()) != 1 ||
        SSL_CTX_add1_chain_cert(ctx_, ac.get()) != 1)
        falhar("contexto TLS");
    // TLS 1.3 would otherwise send session tickets after the handshake, one more write to a client
    // that may already be gone.
    SSL_CTX_set_num_tickets(ctx_, 0);

    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one, and getsockname then reads it back into
    // the same structure.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(escuta_, 16) != 0 ||
        ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::pipe(pipe_) != 0)
        falhar("escuta");
    porta_ = ntohs(a.sin_port);
    // Started last, because the loop uses the context, the socket and the pipe at once.
    t_ = std::thread([this] { laco(); });
}

ServidorEmissor::~ServidorEmissor() {
    char c = 'x';
    // The loop polls without a time limit, so this byte is what ends it. Joining before the closes
    // keeps the thread off closed descriptors; a connection being served is finished first.
    [[maybe_unused]] auto r = ::write(pipe_[1], &c, 1);
    if (t_.joinable()) t_.join();
    ::close(escuta_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    SSL_CTX_free(ctx_);
}

std::string ServidorEmissor::base() const { return "https://127.0.0.1:" + std::to_string(porta_); }

// Counts handshakes since the server started, not since this call, and gives false after ten
// seconds. The counter is raised under the same mutex, so no wake-up is lost between check and
// wait.
bool ServidorEmissor::aguardar_handshakes(std::size_t n) const {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return handshakes_.load() >= n; });
}

std::vector<std::string> ServidorEmissor::nomes_indicados() const {
    std::lock_guard l(m_);
    return nomes_;
}

void ServidorEmissor::laco() {
    // A client that goes away right after the handshake (as the probe does)
    // must not kill the test process with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask holds for this thread only; a write to a closed connection then fails with an error
    // instead.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (true) {
        pollfd p[2] = {{escuta_, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        // Checked before the listening socket, so waiting clients cannot delay the stop.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        const int s = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        // Five-second limits on reads and writes keep a silent client from blocking this only
        // thread, and with it the destructor.
        timeval tv{5, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, s);
        if (SSL_accept(ssl) == 1) {
            const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            {
                std::lock_guard l(m_);
                // A client that sends no server name, as is usual for a bare IP address, adds an
                // empty entry, so there is one entry per handshake.
                nomes_.emplace_back(sni ? sni : "");
                ++handshakes_;
            }
            cv_.notify_all();
            // Whatever the client sends before it goes away is counted.
            char buf[4096];
            pollfd q{s, POLLIN, 0};
            // Two seconds of silence end the connection, as does a close or an error from
            // SSL_read.
            while (::poll(&q, 1, 2000) > 0) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                bytes_ += static_cast<std::size_t>(n);
            }
        }
        // SSL_set_fd leaves the socket with the caller, so freeing the session does not close it.
        SSL_free(ssl);
        ::close(s);
        // A failed handshake leaves errors in the thread's queue that could be mistaken for the
        // next connection's.
        ERR_clear_error();
    }
}

}  // namespace dorvalen::fakes
