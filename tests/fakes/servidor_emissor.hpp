#pragma once
// A loopback TLS server that presents a certificate issued under a chosen
// issuer name (a firewall's inspection authority, a look-alike of a public
// one, a bare country) and closes each connection once the handshake ends.
// It is what the interception probe meets behind an inspecting proxy; point
// a service address at it to make a download fail certificate verification.
//
//   dorvalen::fakes::ServidorEmissor srv(ServidorEmissor::Nome{{"O", "Proxy Corporativo"}});
//   diagnostico::_emissor("127.0.0.1", srv.porta());   // "Proxy Corporativo"
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

namespace dorvalen::fakes {

class ServidorEmissor {
public:
    using Nome = std::vector<std::pair<std::string, std::string>>;
    // `emissor`: the issuing authority's name, attributes in order (short
    // names C, O, OU, CN, ...; UTF-8 values). The leaf is for localhost and
    // 127.0.0.1, signed by a fresh key of that authority.
    explicit ServidorEmissor(const Nome& emissor);
    ~ServidorEmissor();
    ServidorEmissor(const ServidorEmissor&) = delete;
    ServidorEmissor& operator=(const ServidorEmissor&) = delete;

    int porta() const { return porta_; }
    // "https://127.0.0.1:<porta>"
    std::string base() const;
    // Handshakes completed so far.
    std::size_t handshakes() const { return handshakes_.load(); }
    // Waits (on a condition) until `n` handshakes completed; false after 10 s.
    bool aguardar_handshakes(std::size_t n) const;
    // The server names the clients indicated, one per completed handshake
    // (empty when a client sent none).
    std::vector<std::string> nomes_indicados() const;
    // Application bytes received after the handshakes (should stay 0).
    std::size_t bytes_recebidos() const { return bytes_.load(); }

private:
    void laco();

    SSL_CTX* ctx_ = nullptr;
    int escuta_ = -1;
    int porta_ = 0;
    int pipe_[2] = {-1, -1};
    std::atomic<std::size_t> handshakes_{0};
    std::atomic<std::size_t> bytes_{0};
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::vector<std::string> nomes_;
    std::thread t_;
};

}  // namespace dorvalen::fakes
