#pragma once
// A real SMTP server on 127.0.0.1 for the mail tests: Debian's aiosmtpd in a
// child process with a certificate of the test PKI, listening with implicit
// TLS, with STARTTLS and in plain; AUTH PLAIN/LOGIN for one account; each
// accepted message saved as NNNN.eml (with NNNN.json: envelope) in `pasta`.
// Started by the constructor, stopped by PID in the destructor.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dorvalen::fakes {

class ServidorSmtp {
public:
    struct Opcoes {
        // On the STARTTLS and plain listeners: "normal", "sem_starttls",
        // "cair_starttls", "cair_login", "mudo".
        std::string modo = "normal";
        // On the implicit-TLS listener.
        std::string modo_ssl = "normal";
        std::vector<std::string> recusar{};  // recipients answered 550
        bool cert_estrangeiro = false;     // a certificate nothing trusts
    };
    static constexpr const char* USUARIO = "conta@teste.local";
    static constexpr const char* SENHA = "senha certa";

    explicit ServidorSmtp(const std::filesystem::path& p, Opcoes opcoes);
    explicit ServidorSmtp(const std::filesystem::path& p) : ServidorSmtp(p, Opcoes{}) {}
    ~ServidorSmtp();
    ServidorSmtp(const ServidorSmtp&) = delete;
    ServidorSmtp& operator=(const ServidorSmtp&) = delete;

    int porta_ssl = 0, porta_starttls = 0, porta_plana = 0;
    std::filesystem::path pasta;
    // The saved messages, in arrival order.
    std::vector<std::filesystem::path> mensagens() const;

private:
    pid_t pid_ = -1;
};

}  // namespace dorvalen::fakes
