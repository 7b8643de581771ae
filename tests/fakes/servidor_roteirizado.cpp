#include "fakes/servidor_imap_roteirizado.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <openssl/ssl.h>

#include "fakes/pki_teste.hpp"

namespace dorvalen::fakes {

std::string CanalImap::ler_linha() {
    for (;;) {
        const std::size_t fim = buffer_.find("\r\n");
        if (fim != std::string::npos) {
            std::string linha = buffer_.substr(0, fim);
            buffer_.erase(0, fim + 2);
            return linha;
        }
        char b[4096];
        const int n = SSL_read(ssl_, b, sizeof b);
        if (n <= 0) {
            fechado = true;
            return "";
        }
        buffer_.append(b, static_cast<std::size_t>(n));
    }
}

void CanalImap::escrever(std::string_view dados) {
    while (!dados.empty() && !fechado) {
        const int n = SSL_write(ssl_, dados.data(), static_cast<int>(std::min<std::size_t>(dados.size(), 1 << 20)));
        if (n <= 0) {
            fechado = true;
            return;
        }
        dados.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string CanalImap::tag(const std::string& linha) { return linha.substr(0, linha.find(' ')); }

ServidorImapRoteirizado::ServidorImapRoteirizado(Sessao sessao) : sessao_(std::move(sessao)) {
    const PkiTeste& pki = PkiTeste::padrao();
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, pki.servidor_cert_pem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, pki.servidor_chave_pem.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("servidor IMAP roteirizado: certificado do servidor");
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tam = sizeof a;
    if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(escuta_, 8) != 0 ||
        ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &tam) != 0 || ::pipe2(parar_, O_CLOEXEC) != 0)
        throw std::runtime_error("servidor IMAP roteirizado: porta");
    porta = ntohs(a.sin_port);
    fio_ = std::thread([this] { servir(); });
}

ServidorImapRoteirizado::~ServidorImapRoteirizado() {
    const char c = 0;
    (void)!::write(parar_[1], &c, 1);
    if (fio_.joinable()) fio_.join();
    for (int fd : {escuta_, parar_[0], parar_[1]})
        if (fd >= 0) ::close(fd);
    SSL_CTX_free(ctx_);
}

void ServidorImapRoteirizado::servir() {
    for (;;) {
        pollfd p[2] = {{escuta_, POLLIN, 0}, {parar_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        const int fd = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++conexoes;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            CanalImap canal(ssl);
            sessao_(canal);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }
}

}  // namespace dorvalen::fakes
