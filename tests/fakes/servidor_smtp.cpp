/*
 * Starts a Python SMTP server as a child process, turning the options into command-line arguments,
 * and learns its three ports from the first line it prints. Accepted messages come back through
 * the shared folder, which mensagens() lists.
 */
#include "fakes/servidor_smtp.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "fakes/pki_teste.hpp"
#include "fakes/processo_filho.hpp"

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
    // The flag is repeated for each address; an empty list adds nothing.
    for (const std::string& r : o.recusar) {
        args.push_back("--recusar");
        args.push_back(r);
    }
    // The child's first line carries the ports once it listens.
    Filho f = iniciar_filho(args, "o servidor SMTP de teste", {.pronto = "\n"});
    ::close(f.saida);
    pid_ = f.pid;
    // The line holds "PRONTO" and then the ports in this order: implicit TLS, STARTTLS, plain.
    std::istringstream in(f.lido);
    std::string pronto;
    in >> pronto >> porta_ssl >> porta_starttls >> porta_plana;
    if (pronto != "PRONTO") {
        // The destructor does not run when a constructor throws, so the child must be stopped
        // here.
        parar_filho(pid_, SIGKILL);
        pid_ = -1;
        throw std::runtime_error("o servidor SMTP de teste não ficou pronto: " + f.lido);
    }
}

ServidorSmtp::~ServidorSmtp() { parar_filho(pid_, SIGTERM); }

std::vector<fs::path> ServidorSmtp::mensagens() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(pasta))
        if (e.path().extension() == ".eml") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace dorvalen::fakes
