#pragma once
// A real HTTPS server on 127.0.0.1 (an ephemeral port) for tests: it requires
// and verifies the client certificate, records every request and serves
// scripted answers and failures. The government services and the maker's web
// API are added on it as route handlers:
//
//   dorvalen::fakes::ServidorHttps srv;                       // test PKI, client cert required
//   srv.responder("GET", "/contribuintes/DFe/0", {.status = 404});
//   srv.rota("POST", R"(/NFeDistribuicaoDFe/.*)", [](const auto& req, auto& res) { ... });
//   ... session->get(srv.base() + "/contribuintes/DFe/0") ...
//   srv.requisicoes()[0].header("User-Agent");
//
// Order of answering: a scripted answer for the exact method and path first,
// then the routes in the order they were added (regular expression over the
// path, whole match), else 404 with an empty body.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "fakes/pki_teste.hpp"

namespace dorvalen::fakes {

struct RequisicaoGravada {
    std::string metodo;
    std::string caminho;   // path only
    std::string consulta;  // raw query text after '?', empty when none
    std::vector<std::pair<std::string, std::string>> headers;  // as received (names as sent)
    std::string corpo;
    std::string sujeito_cliente;  // client certificate subject, RFC 4514; empty when none
    std::string cn_cliente;       // its common name
    int porta_cliente = 0;        // the client's port: one per TCP connection

    // The value of header `nome` (ignoring case); nullopt when absent.
    std::optional<std::string> header(const std::string& nome) const;
    // The decoded value of query parameter `nome`.
    std::optional<std::string> parametro(const std::string& nome) const;
};

struct RespostaRoteirizada {
    enum class Falha {
        nenhuma,
        segurar,         // answer nothing until liberar() (or the server stops): a time-out
        fechar_no_meio,  // send the headers and part of the body, then drop the connection
        cortar_em_partes,  // chunked: the first half of the body, then drop the connection (no final chunk)
        gotejar,         // the headers, then one byte of `tamanho` every `intervalo` (a dripping server)
        corpo_grande,    // a body of `tamanho` bytes ('x'), made as it is sent
        bomba_gzip,      // a gzip body that inflates to `tamanho` zero bytes (about 1/1000 of it on the wire)
    };
    int status = 200;
    std::string corpo{};
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers{};
    // "gzip" or "deflate": the body is sent compressed with that Content-Encoding.
    std::string codificacao{};
    Falha falha = Falha::nenhuma;
    std::size_t tamanho = 0;                      // for gotejar, corpo_grande, bomba_gzip
    std::chrono::milliseconds intervalo{100};     // for gotejar
};

struct OpcoesServidor {
    std::filesystem::path cert_pem{}, chave_pem{};
    // Roots that client certificates must chain to; empty: no client
    // certificate is asked for (the maker's web API).
    std::filesystem::path ca_clientes_pem{};
    // Highest TLS version offered (TLS1_2_VERSION, ...); 0: OpenSSL's (1.3).
    // Under TLS 1.2 a refused client certificate fails the handshake itself;
    // under 1.3 the client learns it only when it next reads or writes, and
    // may see a reset instead of the alert.
    int tls_maximo = 0;
    // Answers leave at once (TCP_NODELAY). Without it, an answer written in
    // pieces waits for the client's delayed acknowledgement (about 40 ms)
    // whenever requests follow each other with no pause in between.
    bool sem_nagle = false;
};

class ServidorHttps {
public:
    using Manipulador = std::function<void(const httplib::Request&, httplib::Response&)>;

    // The test PKI's server certificate; client certificates from its root required.
    explicit ServidorHttps(const PkiTeste& pki = PkiTeste::padrao());
    explicit ServidorHttps(const OpcoesServidor& opcoes);
    ~ServidorHttps();
    ServidorHttps(const ServidorHttps&) = delete;
    ServidorHttps& operator=(const ServidorHttps&) = delete;

    int porta() const { return porta_; }
    // "https://127.0.0.1:<porta>"
    std::string base() const;

    // Adds a route: `metodo` ("GET", "POST", ...) and a regular expression
    // that must match the whole path. Handlers run on the server's threads.
    void rota(const std::string& metodo, const std::string& padrao, Manipulador m);
    // Scripts the answers to `metodo` `caminho` (exact path, query ignored):
    // given in turn, the last one repeating.
    void roteirizar(const std::string& metodo, const std::string& caminho, std::vector<RespostaRoteirizada> respostas);
    void responder(const std::string& metodo, const std::string& caminho, RespostaRoteirizada r);

    // Releases every held answer (Falha::segurar), now and from now on.
    void liberar();
    // Requests received so far, in order.
    std::vector<RequisicaoGravada> requisicoes() const;
    // Waits (on a condition, no sleeping) until `n` requests were received;
    // false after `limite`.
    bool aguardar_requisicoes(std::size_t n, std::chrono::milliseconds limite = std::chrono::seconds(10)) const;
    // TLS handshakes completed (one per connection).
    std::size_t handshakes() const { return handshakes_.load(); }

    // The server's side of each connection it accepted (recorded as its
    // handshake starts), so stopping ends them at once: a kept-alive
    // connection would otherwise hold the stop for the read time-out.
    struct Conexoes {
        std::mutex m;
        std::vector<int> fds;
    };

private:
    void tratar(const httplib::Request& req, httplib::Response& res);
    void servir(const RespostaRoteirizada& r, httplib::Response& res);
    // Stops the listen loop and joins its thread.
    void encerrar_laco();

    OpcoesServidor opcoes_;
    std::unique_ptr<httplib::SSLServer> srv_;
    std::thread laco_;
    int porta_ = 0;
    std::atomic<std::size_t> handshakes_{0};
    Conexoes conexoes_;

    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool liberado_ = false;
    bool parando_ = false;
    bool laco_terminou_ = false;  // listen_after_bind returned
    std::vector<RequisicaoGravada> gravadas_;
    std::map<std::pair<std::string, std::string>, std::deque<RespostaRoteirizada>> roteiros_;
    struct Rota {
        std::string metodo;
        std::regex padrao;
        Manipulador m;
    };
    std::vector<Rota> rotas_;
};

// A plain TCP listener on 127.0.0.1 for failures below HTTP.
class ServidorBruto {
public:
    enum class Modo {
        calar,         // accept and never say a thing (the TLS handshake never ends)
        fechar,        // accept and close at once
        tls_e_fechar,  // finish the TLS handshake (test server certificate), read, close without answering
    };
    explicit ServidorBruto(Modo modo, const PkiTeste& pki = PkiTeste::padrao());
    ~ServidorBruto();
    ServidorBruto(const ServidorBruto&) = delete;
    ServidorBruto& operator=(const ServidorBruto&) = delete;
    int porta() const { return porta_; }
    std::string base() const;
    // Connections accepted so far.
    std::size_t aceitas() const { return aceitas_.load(); }

private:
    void laco();
    Modo modo_;
    int escuta_ = -1;
    int porta_ = 0;
    int pipe_[2] = {-1, -1};
    std::atomic<std::size_t> aceitas_{0};
    certificado::SslCtxPtr ctx_;
    std::vector<int> abertas_;
    std::thread t_;
};

// A loopback port with nothing listening on it (connection refused).
int porta_fechada();

// A gzip stream that inflates to `tamanho` zero bytes (a multiple of 1 MiB,
// rounded up), made in a moment from one repeated compressed block.
std::string bomba_gzip(std::size_t tamanho);

// gzip and zlib ("deflate") encodings of `dados`.
std::string gzip(std::string_view dados);
std::string deflate_zlib(std::string_view dados);

// Points the process at the test PKI for the life of the object:
// DORVALEN_CA_BUNDLE = the test root, NO_PROXY for loopback; restores both.
class AmbienteTls {
public:
    explicit AmbienteTls(const PkiTeste& pki = PkiTeste::padrao());
    ~AmbienteTls();
    AmbienteTls(const AmbienteTls&) = delete;
    AmbienteTls& operator=(const AmbienteTls&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> antes_;
};

}  // namespace dorvalen::fakes
