#include "fakes/servidor_smtp.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "fakes/pki_teste.hpp"

extern char** environ;

namespace dorvalen::fakes {

namespace fs = std::filesystem;

ServidorSmtp::ServidorSmtp(const fs::path& p, Opcoes o) : pasta(p) {
    const PkiTeste& pki = PkiTeste::padrao();
    fs::create_directories(pasta);
    std::vector<std::string> args{"/usr/bin/python3", DORVALEN_SERVIDOR_SMTP_PY,
                                  "--cert", (o.cert_estrangeiro ? pki.servidor_estrangeiro_cert_pem : pki.servidor_cert_pem).string(),
                                  "--chave", (o.cert_estrangeiro ? pki.servidor_estrangeiro_chave_pem : pki.servidor_chave_pem).string(),
                                  "--pasta", pasta.string(), "--modo", o.modo, "--modo-ssl", o.modo_ssl,
                                  "--usuario", USUARIO, "--senha", SENHA};
    for (const std::string& r : o.recusar) {
        args.push_back("--recusar");
        args.push_back(r);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int canal[2];
    if (::pipe(canal) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, canal[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&acoes, canal[0]);
    posix_spawn_file_actions_addclose(&acoes, canal[1]);
    const int rc = ::posix_spawn(&pid_, argv[0], &acoes, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&acoes);
    ::close(canal[1]);
    if (rc != 0) {
        ::close(canal[0]);
        throw std::runtime_error("não foi possível iniciar o servidor SMTP de teste");
    }
    // Wait for the line with the ports (the child's own start-up, not a pause).
    std::string linha;
    pollfd pf{canal[0], POLLIN, 0};
    while (linha.find('\n') == std::string::npos) {
        if (::poll(&pf, 1, 30000) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(canal[0], buf, sizeof buf);
        if (n <= 0) break;
        linha.append(buf, static_cast<std::size_t>(n));
    }
    ::close(canal[0]);
    std::istringstream in(linha);
    std::string pronto;
    in >> pronto >> porta_ssl >> porta_starttls >> porta_plana;
    if (pronto != "PRONTO") {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("o servidor SMTP de teste não ficou pronto: " + linha);
    }
}

ServidorSmtp::~ServidorSmtp() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
}

std::vector<fs::path> ServidorSmtp::mensagens() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(pasta))
        if (e.path().extension() == ".eml") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace dorvalen::fakes
