#pragma once
// An IMAP server on 127.0.0.1 that says exactly what a test scripts: implicit
// TLS with a certificate of the test PKI, then, for each connection, the
// test's own session function on the server's thread (a hostile server: one
// that hangs up in the middle of LOGIN, or answers a FETCH with more
// literals than any mailbox would). Stopped and joined in the destructor.
//
//   ServidorImapRoteirizado srv([](CanalImap& c) {
//       c.escrever("* OK pronto\r\n");
//       const std::string login = c.ler_linha();   // "A0001 LOGIN ..."
//   });
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <openssl/types.h>

namespace dorvalen::fakes {

// One connection as the session sees it. Reads fail (return false or an
// empty line with `fechado` set) once the client hung up.
class CanalImap {
public:
    explicit CanalImap(SSL* ssl) : ssl_(ssl) {}
    // One line without its CRLF.
    std::string ler_linha();
    void escrever(std::string_view dados);
    // The tag of a command line ("A0003 FETCH ..." -> "A0003").
    static std::string tag(const std::string& linha);
    bool fechado = false;

private:
    SSL* ssl_;
    std::string buffer_;
};

class ServidorImapRoteirizado {
public:
    using Sessao = std::function<void(CanalImap&)>;
    explicit ServidorImapRoteirizado(Sessao sessao);
    ~ServidorImapRoteirizado();
    ServidorImapRoteirizado(const ServidorImapRoteirizado&) = delete;
    ServidorImapRoteirizado& operator=(const ServidorImapRoteirizado&) = delete;

    int porta = 0;
    // Connections accepted so far.
    std::atomic<int> conexoes{0};

private:
    void servir();
    Sessao sessao_;
    int escuta_ = -1;
    int parar_[2] = {-1, -1};
    SSL_CTX* ctx_ = nullptr;
    std::thread fio_;
};

}  // namespace dorvalen::fakes
