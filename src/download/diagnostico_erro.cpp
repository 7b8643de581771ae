// Plain-Portuguese explanation of a failed HTTPS request, and the check for
// HTTPS interception by the user's own network.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "config/ajustes.hpp"
#include "download/diagnostico.hpp"
#include "download/diagnostico_interno.hpp"
#include "base/conectar.hpp"
#include "base/openssl.hpp"
#include "base/texto.hpp"

namespace diagnostico {

// Entries must be lower-case ASCII, because _parece_interceptado folds the issuer and not this
// list. They are matched as substrings, so "ac " keeps its trailing space to avoid matching the
// start of a longer word. The declared size must equal the number of entries: a spare slot would
// be an empty view, which is found in any text and would make _parece_interceptado answer false
// for every issuer.
const std::array<std::string_view, 36> CAS_PUBLICAS{
    "let's encrypt", "lets encrypt", "r10",        "r11",          "r12",       "r13",
    "e5",            "e6",           "e7",         "digicert",     "sectigo",   "globalsign",
    "geotrust",      "thawte",       "entrust",    "godaddy",      "go daddy",  "amazon",
    "google trust",  "microsoft",    "comodo",     "usertrust",    "certisign", "serasa",
    "soluti",        "valid",        "icp-brasil", "ac ",          "autoridade certificadora",
    "rapidssl",      "zerossl",      "buypass",    "starfield",    "baltimore", "isrg",
    "cloudflare",
};

namespace {

bool contem(std::string_view s, std::string_view parte) { return s.find(parte) != std::string_view::npos; }

// The first `n` code points of `s` (an invalid byte counts as one).
std::string_view primeiros(std::string_view s, std::size_t n) {
    // The decoder itself moves `i` past the code point it read, so the cut falls between
    // characters. A text shorter than `n` comes back whole. The result is a view into `s` and must
    // not outlive it.
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) dorvalen::texto::utf8_proximo(s, i);
    return s.substr(0, i);
}

std::string host_ou(const std::string& host) { return host.empty() ? "o servidor" : host; }

}  // namespace

// ---- Address ---------------------------------------------------------------

Destino _destino(const std::string& url) {
    // A text that names no host returns this default object, and callers test `host` for emptiness
    // before probing.
    Destino d;
    const auto dupla = url.find("//");
    // Only an authority that follows "//" at the start or right after the
    // scheme names a host.
    if (dupla == std::string::npos) return d;
    const auto dois_pontos = url.find(':');
    if (dupla != 0 && !(dois_pontos != std::string::npos && dois_pontos + 1 == dupla)) return d;
    const std::size_t ini = dupla + 2;
    const std::size_t fim = url.find_first_of("/?#", ini);
    std::string autoridade = url.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
    // User information goes before the port is looked for, otherwise the ':' in "u:p@h" would be
    // read as a port separator. The last '@' counts, so "u:p@h:8443" leaves "h:8443".
    if (const auto arroba = autoridade.rfind('@'); arroba != std::string::npos) autoridade.erase(0, arroba + 1);

    std::string host, porta;
    // A bracketed IPv6 address is handled first because its own colons would confuse the port
    // search: "[::1]:8443" gives host "::1" and port "8443".
    if (!autoridade.empty() && autoridade.front() == '[') {
        const auto fecha = autoridade.find(']');
        if (fecha == std::string::npos) throw std::invalid_argument("Endereço IPv6 inválido: " + url);
        host = autoridade.substr(1, fecha - 1);
        const std::string resto = autoridade.substr(fecha + 1);
        if (!resto.empty() && resto.front() == ':') porta = resto.substr(1);
    } else if (const auto c = autoridade.rfind(':'); c != std::string::npos) {
        host = autoridade.substr(0, c);
        porta = autoridade.substr(c + 1);
    } else {
        host = autoridade;
    }
    d.host = dorvalen::texto::minusculas_ascii(host);
    if (!porta.empty()) {
        // At most five digits means at most 99999, which fits an int, so the std::stoi below can
        // neither overflow nor meet a non-digit. The range test then narrows that to 65535.
        if (porta.size() > 5 || dorvalen::texto::so_digitos(porta) != porta)
            throw std::invalid_argument("Porta inválida no endereço: " + url);
        const int n = std::stoi(porta);
        if (n > 65535) throw std::invalid_argument("Porta fora do intervalo 0-65535 no endereço: " + url);
        // Port 0 is treated like a missing port: the default in Destino stays.
        if (n != 0) d.porta = n;
    }
    return d;
}

// ---- Interception ----------------------------------------------------------

bool _parece_interceptado(std::string_view emissor) {
    // The fragments are ASCII, and no non-ASCII letter lower-cases onto one
    // of their letters, so ASCII folding decides the same as full folding.
    const std::string e = dorvalen::texto::minusculas_ascii(emissor);
    // An empty issuer means the probe learned nothing, which is no evidence of interception. Every
    // failure inside _emissor ends up here as false.
    if (e.empty()) return false;
    // One known fragment anywhere is enough to clear the issuer: "R11 / Let's Encrypt" folds to
    // "r11 / let's encrypt" and gives false, while "Firewall Local" matches nothing and gives
    // true.
    for (std::string_view f : CAS_PUBLICAS)
        if (contem(e, f)) return false;
    return true;
}

namespace {

// Closes its descriptor on every way out of a scope; -1 means it holds none. Keep one owner per
// descriptor, since a copy would close the same number a second time.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};
struct LiberaEnderecos {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Writes to a socket the peer has closed raise SIGPIPE; keep it off this
// thread while the probe runs and swallow one that became pending.
class SemSigpipe {
public:
    // Whether a SIGPIPE was already pending is noted before the mask changes, so that the
    // destructor can leave alone a signal that the probe did not cause.
    SemSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pendentes;
        sigpending(&pendentes);
        ja_pendente_ = sigismember(&pendentes, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &antes_);
    }
    // The pending signal must be consumed before the old mask returns. Unblocking first would
    // deliver it, and the default action of SIGPIPE ends the process. The zero time-out keeps
    // sigtimedwait from waiting.
    ~SemSigpipe() {
        sigset_t pendentes;
        sigpending(&pendentes);
        if (!ja_pendente_ && sigismember(&pendentes, SIGPIPE) == 1) {
            const timespec zero{0, 0};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &antes_, nullptr);
    }
    SemSigpipe(const SemSigpipe&) = delete;
    SemSigpipe& operator=(const SemSigpipe&) = delete;

private:
    sigset_t pipe_{}, antes_{};
    bool ja_pendente_ = false;
};

// One connection attempt bounded by `ms`; the socket then carries `ms` as its
// read and write time-out.
int conectar(const addrinfo& a, int ms) {
    // Returns a connected, blocking socket that the caller must close, or -1. On the failure paths
    // `s` closes the descriptor.
    Fd s{::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol)};
    if (s.fd < 0) return -1;
    const int flags = ::fcntl(s.fd, F_GETFL);
    // Non-blocking mode lets the connection attempt be bounded by `ms` instead of by the system's
    // own, much longer, limit.
    if (flags < 0 || ::fcntl(s.fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
    if (dorvalen::conectar_socket(s.fd, a.ai_addr, a.ai_addrlen, std::chrono::milliseconds(ms)) != 0) return -1;
    // Blocking mode has to come back before the handshake: the socket time-outs below have no
    // effect on a non-blocking descriptor, and SSL_connect would return before the peer had
    // answered.
    if (::fcntl(s.fd, F_SETFL, flags) < 0) return -1;
    // 1500 ms becomes 1 s and 500000 µs. A value of zero would mean no time-out at all, which is
    // why _emissor passes at least 1.
    timeval tv{ms / 1000, static_cast<suseconds_t>(ms % 1000) * 1000};
    if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return -1;
    // Ownership moves to the caller; clearing s.fd stops the destructor from closing the socket
    // being returned.
    const int fd = s.fd;
    s.fd = -1;
    return fd;
}

// OpenSSL allocates the converted text, so it is copied and then released with OPENSSL_free. A
// negative length means the conversion failed and there is nothing to free.
std::string utf8(const ASN1_STRING* v) {
    unsigned char* p = nullptr;
    const int n = ASN1_STRING_to_UTF8(&p, v);
    if (n < 0) return {};
    std::string s(reinterpret_cast<char*>(p), static_cast<std::size_t>(n));
    OPENSSL_free(p);
    return s;
}

std::string rfc4514(const X509_NAME* nome) {
    dorvalen::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    // RFC 2253 order and escaping, UTF-8 kept as it is.
    if (X509_NAME_print_ex(bio.get(), nome, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
    // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text is copied before
    // `bio` is destroyed.
    char* dados = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &dados);
    return n > 0 ? std::string(dados, static_cast<std::size_t>(n)) : std::string();
}

// Joins the issuer's values by kind, so CN "R11" and O "Let's Encrypt" give "R11 / Let's Encrypt".
// The name belongs to `cert` and is not freed here.
std::string texto_do_emissor(X509* cert) {
    const X509_NAME* emissor = X509_get_issuer_name(cert);
    if (!emissor) return {};
    std::string junto;
    for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName}) {
        // A kind may occur several times in a name. The search starts after index -1, goes on
        // after the last hit and ends on a negative index.
        for (int i = X509_NAME_get_index_by_NID(emissor, nid, -1); i >= 0;
             i = X509_NAME_get_index_by_NID(emissor, nid, i)) {
            const std::string v = utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(emissor, i)));
            if (v.empty()) continue;
            if (!junto.empty()) junto += " / ";
            junto += v;
        }
    }
    return junto.empty() ? rfc4514(emissor) : junto;
}

bool eh_ip(const std::string& host) {
    in6_addr a6;
    in_addr a4;
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// `timeout` bounds single steps, not the whole probe: at the default of 6 seconds, three addresses
// that stay silent can take 18 seconds before the handshake is even tried. Callers block
// meanwhile.
std::string _emissor(const std::string& host, int porta, double timeout) noexcept {
    try {
        if (host.empty()) return {};
        // 6.0 becomes 6000. Zero, negative and NaN values fail the comparison and become 1 ms.
        const int ms = timeout > 0.001 ? static_cast<int>(std::lround(timeout * 1000)) : 1;
        // Declared before the socket and the SSL object so that it is destroyed after them;
        // SIGPIPE stays blocked until both are released.
        SemSigpipe sem_sigpipe;

        // A context of its own: nothing here is ever trusted or reused.
        dorvalen::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
        if (!ctx) return {};
        // The handshake has to complete even when the issuer is unknown to this machine, since
        // that issuer is what the probe wants to read.
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);

        addrinfo dica{};
        dica.ai_family = AF_UNSPEC;
        // Fixing the socket type keeps getaddrinfo from listing the same address once per type.
        dica.ai_socktype = SOCK_STREAM;
        addrinfo* lista = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(porta).c_str(), &dica, &lista) != 0) return {};
        std::unique_ptr<addrinfo, LiberaEnderecos> enderecos(lista);

        Fd sock;
        // Addresses are tried in the resolver's order and the first that connects wins.
        for (const addrinfo* a = lista; a && sock.fd < 0; a = a->ai_next) sock.fd = conectar(*a, ms);
        if (sock.fd < 0) return {};

        dorvalen::SslPtr ssl(SSL_new(ctx.get()));
        // SSL_set_fd does not take over the descriptor; `sock` still closes it. Being declared
        // later, `ssl` is released first.
        if (!ssl || SSL_set_fd(ssl.get(), sock.fd) != 1) return {};
        // Server name indication carries names, never address literals.
        if (!eh_ip(host) && SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) return {};
        const int r = SSL_connect(ssl.get());
        // Errors left in this thread's OpenSSL queue could be taken for the result of a later,
        // unrelated TLS call.
        ERR_clear_error();
        if (r != 1) return {};
        // The peer's own certificate; nothing is sent and no close_notify
        // either: the SSL object and then the socket are simply released.
        dorvalen::X509Ptr cert(SSL_get1_peer_certificate(ssl.get()));
        // The certificate was obtained with its own reference, so it stays valid after the SSL
        // object is gone.
        ssl.reset();
        if (!cert) return {};
        return texto_do_emissor(cert.get());
    } catch (...) {
        // The function is noexcept, so an escaping exception would end the program; a failed
        // allocation, for instance, becomes the empty text.
        ERR_clear_error();
        return {};
    }
}

// ---- Explanation ----------------------------------------------------------

using certificado::Causa;

// Groups causes by the sentence shown to the user. Without a default label the compiler can point
// out a Causa added later; the return after the switch covers values outside the enumeration.
Frase _frase(Causa c) noexcept {
    switch (c) {
        case Causa::certificado_servidor:
        case Causa::certificado_recusado:
        case Causa::tls:
            return Frase::tls;
        case Causa::tempo_conexao:
        case Causa::tempo_leitura:
            return Frase::tempo;
        case Causa::tempo_total:
            return Frase::tempo_total;
        case Causa::nome_nao_resolvido:
        case Causa::conexao_recusada:
        case Causa::conexao:
        case Causa::conexao_interrompida:
        case Causa::certificado_empresa:
            return Frase::conexao;
        case Causa::resposta_cortada:
            return Frase::resposta_cortada;
        case Causa::resposta_grande:
            return Frase::resposta_grande;
        case Causa::desconhecida:
        case Causa::requisicao_invalida:
        case Causa::proxy:
        case Causa::resposta_invalida:
        case Causa::redirecionamentos:
        case Causa::status_http:
            return Frase::outra;
    }
    return Frase::outra;
}

// This cannot be derived from _frase: tempo_conexao and tempo_leitura share Frase::tempo, yet the
// first is not reported and the second is.
bool _relatavel(Causa c) noexcept {
    switch (c) {
        // The service answered, or took the request and then failed it.
        case Causa::conexao_interrompida:
        case Causa::tempo_leitura:
        case Causa::tempo_total:
        case Causa::resposta_cortada:
        case Causa::resposta_grande:
        case Causa::resposta_invalida:
        case Causa::redirecionamentos:
        case Causa::status_http:
            return true;
        // The company's certificate, the local network, or nothing known.
        case Causa::desconhecida:
        case Causa::requisicao_invalida:
        case Causa::nome_nao_resolvido:
        case Causa::conexao_recusada:
        case Causa::tempo_conexao:
        case Causa::proxy:
        case Causa::certificado_servidor:
        case Causa::certificado_recusado:
        case Causa::certificado_empresa:
        case Causa::tls:
        case Causa::conexao:
            return false;
    }
    return false;
}

// Only the TLS branch opens a connection. The address is parsed first for any cause, so a
// malformed port or IPv6 literal in `url` makes std::invalid_argument leave this function.
std::string explicar_erro(const certificado::ErroRequisicao& ex, const std::string& url) {
    const Destino d = url.empty() ? Destino{} : _destino(url);
    switch (_frase(ex.causa())) {
        case Frase::tls: {
            // A second connection asks who issued the certificate seen from this network. It can
            // block for seconds, and it is skipped when there is no host.
            const std::string emissor = d.host.empty() ? std::string() : _emissor(d.host, d.porta);
            if (_parece_interceptado(emissor))
                return "Sua rede está interceptando conexões seguras (firewall/proxy com inspeção HTTPS). "
                       "O certificado recebido foi emitido por \"" +
                       emissor +
                       "\", não pelo site verdadeiro. Peça ao TI para liberar sem inspeção (whitelist/splice): " +
                       ajustes::dominio_fabricante() + " e " + SUFIXO_GOVERNO + ".";
            // A cause the codes told has its own words (the clock is named only
            // for the causes of dates); an unknown one keeps the general advice.
            if (const std::string causa = certificado::explicar_causa_tls(ex.causa_tls()); !causa.empty())
                return "Falha na conexão segura com " + host_ou(d.host) + " (" + ex.nome() + "): " + causa + ".";
            return "Falha na conexão segura com " + host_ou(d.host) + " (" + ex.nome() +
                   "). Verifique se a data/hora do computador está certa e se algum antivírus/firewall está "
                   "inspecionando HTTPS.";
        }
        case Frase::tempo:
            return "O servidor" + (d.host.empty() ? std::string() : " " + d.host) +
                   " não respondeu a tempo (pode estar fora do ar ou lento). Tente mais tarde.";
        case Frase::tempo_total:
            return "O servidor" + (d.host.empty() ? std::string() : " " + d.host) +
                   " enviou a resposta devagar demais e ela não terminou no tempo limite (o serviço está lento ou "
                   "instável). Tente mais tarde.";
        case Frase::conexao:
            return "Sem conexão com " + host_ou(d.host) +
                   ". Verifique a internet; se ela estiver ok, o servidor pode estar fora do ar ou bloqueado pelo "
                   "firewall da empresa.";
        case Frase::resposta_cortada:
            return "A resposta de " + host_ou(d.host) +
                   " foi interrompida antes do fim (a conexão caiu no meio do envio). Tente de novo mais tarde.";
        case Frase::resposta_grande:
            return "A resposta de " + host_ou(d.host) +
                   " passou do tamanho máximo aceito e foi descartada. Tente de novo mais tarde; se continuar, "
                   "avise o suporte.";
        case Frase::outra:
            break;
    }
    // Reached for Frase::outra. The detail is cut at 200 code points, so a long message stays
    // short and no character is split.
    return ex.nome() + ": " + std::string(primeiros(ex.what(), 200));
}

bool eh_erro_de_rede_local(const certificado::ErroRequisicao& ex, const std::string& url) {
    // Cheap tests come before the probe. After this line the cause is certificado_servidor or tls;
    // a refusal of the company's certificate is no sign of interception.
    if (_frase(ex.causa()) != Frase::tls || ex.causa() == Causa::certificado_recusado) return false;
    if (url.empty()) return false;
    const Destino d = _destino(url);
    if (d.host.empty()) return false;
    return _parece_interceptado(_emissor(d.host, d.porta));
}

std::string estado_de_excecao(const certificado::ErroRequisicao& ex, const std::string& url) {
    switch (ex.causa()) {
        // A refusal of the company's certificate, or an answer that came and
        // could not be used: the service is there.
        case Causa::certificado_recusado:
        case Causa::certificado_empresa:
        case Causa::resposta_cortada:
        case Causa::resposta_grande:
            return AMARELO;
        default:
            // The probe runs afresh here, independently of explicar_erro. For causes outside the
            // TLS group the answer is VERMELHO without any connection.
            return eh_erro_de_rede_local(ex, url) ? REDE : VERMELHO;
    }
}

}  // namespace diagnostico
