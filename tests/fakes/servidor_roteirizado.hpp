#pragma once
// A server on 127.0.0.1 that says exactly what a test scripts: plain TCP or
// TLS with the certificate and protocol versions the test chooses, then, for
// each connection, the test's own session function on the server's thread (a
// hostile mail server: one that hangs up in the middle of LOGIN, drips its
// greeting a byte at a time, stops reading in the middle of DATA; or a peer
// whose handshake fails for a known cause). Stopped and joined in the
// destructor, which also ends a session still waiting for the client.
//
//   ServidorRoteirizado srv([](Canal& c) {
//       c.escrever("* OK pronto\r\n");
//       const std::string login = c.ler_linha();   // "A0001 LOGIN ..."
//   });
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <openssl/types.h>

namespace dorvalen::fakes {

// One connection as the session sees it. Reads fail (an empty result with
// `fechado` set) once the client hung up or the server is stopping.
class Canal {
public:
    Canal(int fd, SSL* ssl, int parar) : fd_(fd), ssl_(ssl), parar_(parar) {}
    // One line without its CRLF.
    std::string ler_linha();
    // Whatever arrives next, at most `maximo` bytes.
    std::string ler_algum(std::size_t maximo);
    void escrever(std::string_view dados);
    // Reads and drops everything until the client hangs up (or the server
    // stops): a server that says nothing more.
    void esperar_fim();
    // Whether the client hung up (what it sent before may still be unread).
    bool cliente_saiu();
    // The tag of a command line ("A0003 FETCH ..." -> "A0003").
    static std::string tag(const std::string& linha);
    bool fechado = false;

private:
    bool aguardar();  // until something can be read; false once closed
    int fd_;
    SSL* ssl_;
    int parar_;
    std::string buffer_;
};

struct OpcoesRoteiro {
    bool tls = true;
    // Empty: the test PKI's server certificate for 127.0.0.1 and localhost.
    std::filesystem::path cert_pem{}, chave_pem{};
    // TLS1_VERSION, ...; 0: OpenSSL's own bounds.
    int tls_minimo = 0, tls_maximo = 0;
    // OpenSSL's security level 0, which TLS 1.0 needs on this system.
    bool nivel_zero = false;
};

class ServidorRoteirizado {
public:
    using Sessao = std::function<void(Canal&)>;
    explicit ServidorRoteirizado(Sessao sessao, OpcoesRoteiro opcoes = {});
    ~ServidorRoteirizado();
    ServidorRoteirizado(const ServidorRoteirizado&) = delete;
    ServidorRoteirizado& operator=(const ServidorRoteirizado&) = delete;

    int porta = 0;
    // Connections accepted so far, and TLS handshakes that failed.
    std::atomic<int> conexoes{0};
    std::atomic<int> apertos_falhos{0};

private:
    void servir();
    Sessao sessao_;
    int escuta_ = -1;
    int parar_[2] = {-1, -1};
    SSL_CTX* ctx_ = nullptr;
    std::thread fio_;
};

}  // namespace dorvalen::fakes
