#pragma once
// A real IMAP server on 127.0.0.1 for the mailbox tests: Debian's dovecot as
// an unprivileged instance with a configuration written here, implicit TLS
// with a certificate of the test PKI, one account and a maildir the test
// fills. Started by the constructor, stopped by PID in the destructor.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dorvalen::fakes {

class ServidorImap {
public:
    struct Opcoes {
        bool cert_estrangeiro = false;  // a certificate nothing trusts
    };
    static constexpr const char* USUARIO = "caixa@teste.local";
    static constexpr const char* SENHA = "senha da caixa";

    explicit ServidorImap(const std::filesystem::path& p, Opcoes opcoes);
    explicit ServidorImap(const std::filesystem::path& p) : ServidorImap(p, Opcoes{}) {}
    ~ServidorImap();
    ServidorImap(const ServidorImap&) = delete;
    ServidorImap& operator=(const ServidorImap&) = delete;

    // Puts one raw message (CRLF lines) into the inbox, arrived at `chegada`.
    void entregar(const std::string& bruto,
                  std::chrono::system_clock::time_point chegada = std::chrono::system_clock::now());
    // The flags the maildir holds for each message (the letters after ":2,"),
    // in delivery order.
    std::vector<std::string> flags() const;
    // Stops the server now (its sessions are dropped).
    void parar();

    int porta = 0;
    std::filesystem::path pasta, maildir;

private:
    pid_t pid_ = -1;
    int entregues_ = 0;
};

}  // namespace dorvalen::fakes
