/*
 * Runs a real dovecot out of one folder. The constructor lays out the directories, copies a
 * certificate with its key, writes the password file and the configuration, and starts the daemon,
 * going on only when its log reports the start. Tests then speak IMAP over TLS to `porta`, while
 * entregar() and flags() work on the maildir on disk without asking the server. The process id
 * links the constructor to parar(), which the destructor also calls.
 */
#include "fakes/servidor_imap.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

#include "fakes/pki_teste.hpp"
#include "fakes/processo_filho.hpp"

namespace dorvalen::fakes {

namespace fs = std::filesystem;

namespace {

// Binding to port 0 makes the kernel pick a free port, and getsockname() reads it back. The socket
// is closed again because dovecot has to bind that number itself; it must be known beforehand to
// be written into the configuration.
int porta_livre() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        throw std::runtime_error("bind");
    }
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

void gravar(const fs::path& p, const std::string& t) {
    std::ofstream f(p, std::ios::binary);
    f << t;
}

}  // namespace

ServidorImap::ServidorImap(const fs::path& p, Opcoes o) : pasta(p) {
    const PkiTeste& pki = PkiTeste::padrao();
    fs::create_directories(pasta / "run");
    fs::create_directories(pasta / "state");
    maildir = pasta / "Maildir";
    for (const char* d : {"cur", "new", "tmp"}) fs::create_directories(maildir / d);
    // As root the mail and login processes run as dovecot's own users (root
    // logins are refused); otherwise everything runs as the caller.
    const bool root = ::geteuid() == 0;
    std::string usuario = "dovecot", login = "dovenull";
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    if (root) {
        const passwd* pw = ::getpwnam("dovecot");
        if (!pw) throw std::runtime_error("usuário dovecot ausente");
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    } else {
        // Without root dovecot cannot switch users, so its internal and login users must both be
        // the caller. A uid with no passwd entry is given as its number.
        const passwd* pw = ::getpwuid(uid);
        usuario = login = pw ? pw->pw_name : std::to_string(uid);
    }
    porta = porta_livre();
    const fs::path cert = o.cert_estrangeiro ? pki.servidor_estrangeiro_cert_pem : pki.servidor_cert_pem;
    const fs::path chave = o.cert_estrangeiro ? pki.servidor_estrangeiro_chave_pem : pki.servidor_chave_pem;
    fs::copy_file(cert, pasta / "cert.pem", fs::copy_options::overwrite_existing);
    fs::copy_file(chave, pasta / "chave.pem", fs::copy_options::overwrite_existing);
    gravar(pasta / "passwd", std::string(USUARIO) + ":{PLAIN}" + SENHA + "\n");
    const std::string P = pasta.string();
    // A leading "<" makes dovecot take the value from that file. Port 0 turns the plain imap
    // listener off, leaving only TLS on `porta`. INDEX keeps dovecot's index files outside the
    // maildir, and the static userdb gives every login the same uid and gid, which must be able to
    // write there.
    gravar(pasta / "dovecot.conf",
           "base_dir = " + P + "/run\n"
           "state_dir = " + P + "/state\n"
           "log_path = /dev/stderr\n"
           "protocols = imap\n"
           "listen = 127.0.0.1\n"
           "ssl = required\n"
           "ssl_cert = <" + P + "/cert.pem\n"
           "ssl_key = <" + P + "/chave.pem\n"
           "disable_plaintext_auth = yes\n"
           "auth_mechanisms = plain login\n"
           "auth_failure_delay = 0\n"
           "default_internal_user = " + usuario + "\n"
           "default_internal_group = " + (root ? std::string("dovecot") : std::to_string(gid)) + "\n"
           "default_login_user = " + login + "\n"
           "first_valid_uid = 1\n"
           "mail_location = maildir:" + maildir.string() + ":INDEX=" + P + "/indices\n"
           "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + P + "/passwd\n}\n"
           "userdb {\n  driver = static\n  args = uid=" + std::to_string(uid) + " gid=" + std::to_string(gid) +
               " home=" + P + "/home\n}\n"
           "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
           "  inet_listener imaps {\n    port = " + std::to_string(porta) + "\n    ssl = yes\n  }\n}\n"
           "service stats {\n  unix_listener stats-reader {\n    mode = 0666\n  }\n"
           "  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n");
    if (root) {
        // Root created all of this, yet the mail processes run under dovecot's uid, so ownership
        // changes before the start. The iterator does not yield `pasta` itself, hence its separate
        // chown.
        for (const auto& e : fs::recursive_directory_iterator(pasta)) (void)::chown(e.path().c_str(), uid, gid);
        (void)::chown(pasta.c_str(), uid, gid);
        ::chmod(pasta.c_str(), 0755);
        // The test's own temporary folder must let dovecot's users through.
        ::chmod(pasta.parent_path().c_str(), 0711);
    }
    // -F keeps dovecot in the foreground, so the pid we get is the master's and not that of a
    // parent that exits at once.
    std::vector<std::string> args{"/usr/sbin/dovecot", "-F", "-c", (pasta / "dovecot.conf").string()};
    // Its own process group, so stopping it takes its sessions along; the
    // master logs "starting up" once its listeners are bound.
    Filho f = iniciar_filho(args, "o dovecot de teste",
                            {.fluxo = STDERR_FILENO, .grupo_proprio = true, .pronto = "starting up"});
    pid_ = f.pid;
    // Keep its later log lines flowing to our stderr.
    if (::fork() == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The relay ends when read() returns 0, once no process holds the pipe's write end.
        // _exit() skips the exit handlers and stdio buffers this child copied from the test
        // process.
        char buf[512];
        ssize_t n;
        while ((n = ::read(f.saida, buf, sizeof buf)) > 0) (void)!::write(STDERR_FILENO, buf, static_cast<std::size_t>(n));
        ::_exit(0);
    }
    ::close(f.saida);
}

ServidorImap::~ServidorImap() { parar(); }

// The pid is cleared so that the destructor, running after an explicit stop, no longer names a
// process that is gone.
void ServidorImap::parar() {
    parar_filho(pid_, SIGKILL, true);
    pid_ = -1;
}

// Follows the maildir protocol: the file is written, dated and given its owner in tmp, and only
// then renamed into new, so the server never sees half a message.
void ServidorImap::entregar(const std::string& bruto, std::chrono::system_clock::time_point chegada) {
    ++entregues_;
    // The first message is "1000001.M1.teste", the second "1000002.M2.teste". The equal width
    // makes name order match delivery order, which flags() relies on.
    const std::string nome = std::to_string(1000000 + entregues_) + ".M" + std::to_string(entregues_) + ".teste";
    const fs::path tmp = maildir / "tmp" / nome, dest = maildir / "new" / nome;
    gravar(tmp, bruto);
    // dovecot takes a message's arrival date from the file's modification time, here in whole
    // seconds.
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(chegada.time_since_epoch()).count();
    timespec ts[2] = {{static_cast<time_t>(s), 0}, {static_cast<time_t>(s), 0}};
    ::utimensat(AT_FDCWD, tmp.c_str(), ts, 0);
    if (::geteuid() == 0)
        if (const passwd* pw = ::getpwnam("dovecot")) (void)::chown(tmp.c_str(), pw->pw_uid, pw->pw_gid);
    fs::rename(tmp, dest);
}

// The server may move a message from new to cur and append its flags, so messages are keyed by the
// name before the colon. "1000001.M1.teste:2,S" gives key "1000001.M1.teste" and flags "S"; a name
// without ":2," gives an empty string. The map's sorted keys restore delivery order across both
// folders.
std::vector<std::string> ServidorImap::flags() const {
    std::map<std::string, std::string> por_nome;
    for (const char* d : {"new", "cur"})
        for (const auto& e : fs::directory_iterator(maildir / d)) {
            const std::string n = e.path().filename().string();
            const auto dois = n.find(":2,");
            por_nome[n.substr(0, n.find(':'))] = dois == std::string::npos ? "" : n.substr(dois + 3);
        }
    std::vector<std::string> out;
    for (const auto& [n, f] : por_nome) out.push_back(f);
    return out;
}

}  // namespace dorvalen::fakes
