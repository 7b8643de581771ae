#pragma once
// The program's one HTTPS transport over libcurl (OpenSSL backend), shared by
// the A1 session and the WinHTTP stand-in: one easy handle per connection
// owner, so a live TCP/TLS connection is kept between exchanges.
//
// Every exchange is bounded: connecting (TCP + TLS) by its own limit, each
// wait for data by the read limit (the stall timer), the whole answer by the
// read limit plus a fixed margin, and the bytes of the answer (headers and
// body after content decoding) by a cap. The server is always verified
// (chain and host name); the security-relevant options are checked when set,
// and an exchange whose options libcurl refuses is not made.
//
// The body of an answer is held in memory, or, for a download, written to a
// file as it arrives (CorpoEmArquivo): bounded by the file's own limit, its
// SHA-256 digest taken on the way, under a temporary name beside the file
// until the whole body is in and flushed.
//
// Nothing here throws for a failed exchange: the result carries libcurl's
// code, the verification result, the TLS alert the server sent and what the
// TLS layer saw of the client certificate, and each caller maps them to its
// own errors.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace dorvalen::http {

// Bytes an answer may take by default (headers and decoded body).
inline constexpr std::uint64_t LIMITE_RESPOSTA_PADRAO = 64ull * 1024 * 1024;
// What the whole answer may take beyond the read limit.
inline constexpr std::chrono::milliseconds MARGEM_TOTAL_PADRAO{30000};

// The margin in use (MARGEM_TOTAL_PADRAO unless a test changed it, see
// transporte_costura.hpp).
std::chrono::milliseconds margem_total();

// libcurl of this installation speaks TLS through OpenSSL (the client
// certificate hook needs it).
bool curl_com_openssl();

// Where the body of a 200 answer goes when it is not held in memory: written
// to a new temporary file beside `caminho` as it arrives, which takes the
// name `caminho` (replacing a file of that name) only once the exchange has
// ended well and the file is flushed. A failed exchange, a body past
// `limite`, a failure of the disk, or any answer but 200 leave no file behind
// (and an earlier file at `caminho` untouched); the body of an answer other
// than 200 is held in memory as usual.
struct CorpoEmArquivo {
    std::filesystem::path caminho;
    std::uint64_t limite = LIMITE_RESPOSTA_PADRAO;  // bytes the body may take (after decoding)
    unsigned modo = 0600;                           // permissions of the new file
};

// What became of the file of an exchange with CorpoEmArquivo.
struct ResultadoArquivo {
    bool gravado = false;     // the whole body is in the file under its name, flushed
    bool grande = false;      // the body passed the limit: the exchange was ended there
    int erro = 0;             // errno of a failed create, write, flush or rename
    std::uint64_t bytes = 0;  // bytes of body written
    std::string sha256;       // their SHA-256 as 64 lower-case hex digits, once gravado
};

struct Pedido {
    std::string url;
    std::string metodo = "GET";            // HEAD, GET, POST or any other verb
    std::optional<std::string_view> corpo;  // sent as the body (POST-like); must outlive the exchange
    // Header lines as libcurl takes them: "Nome: valor", "Nome;" (empty
    // value), "Nome:" (leave libcurl's own out).
    std::vector<std::string> cabecalhos;
    // Content codings asked for and decoded ("gzip, deflate"); none: no decoding.
    std::optional<std::string> codificacoes;
    std::string agente;              // User-Agent set by libcurl; empty: none
    bool permitir_http = false;      // http:// as well as https://
    bool caminho_literal = false;    // send the path as written ("/../" kept)
    bool sem_proxy = false;          // never through a proxy
    bool retomar_sessao_tls = true;  // resume TLS sessions on new connections
    long tls_versao = CURL_SSLVERSION_TLSv1_2;  // CURLOPT_SSLVERSION (minimum | maximum)

    // The client certificate and its key (both or neither), with the further
    // certificates of its chain, and the roots trusted beside the system's.
    X509* cert = nullptr;
    EVP_PKEY* chave = nullptr;
    std::vector<X509*> cadeia;
    std::vector<X509*> raizes;

    // Seconds. `limite_conectar` <= 0: libcurl's own. `limite_ler` <= 0: no
    // stall timer, and the whole answer gets a day.
    double limite_conectar = 60;
    double limite_ler = 60;
    // Seconds the whole answer may take; <= 0: the read limit (a day
    // without one) plus margem_total().
    double limite_total = 0;
    // Bytes of the headers and of a body held in memory.
    std::uint64_t limite_resposta = LIMITE_RESPOSTA_PADRAO;
    // A 200 answer's body into a file instead of Resultado::corpo.
    std::optional<CorpoEmArquivo> arquivo;
};

struct Resultado {
    CURLcode codigo = CURLE_OK;
    std::string detalhe;  // libcurl's error text (empty on success)
    // A security-relevant option was refused: nothing was sent.
    bool opcao_recusada = false;

    long status = 0;
    // The raw lines of the last response's header block, status line first,
    // each as received (with its CR LF).
    std::vector<std::string> cabecalhos;
    std::string corpo;
    // Where a 3xx answer points (its Location made absolute); empty: nowhere.
    std::string redirecionamento;
    ResultadoArquivo arquivo;  // with Pedido::arquivo

    bool conectado = false;          // a connection was ready and the request went out
    bool resposta_iniciada = false;  // a header line had arrived
    bool tempo_parado = false;       // no data for the read limit
    bool tempo_total = false;        // the whole answer took longer than allowed
    bool resposta_grande = false;    // the answer passed limite_resposta
    double limite_total = 0;         // seconds the whole answer was allowed

    long verificacao = 0;  // CURLINFO_SSL_VERIFYRESULT (X509_V_OK = 0)
    // On a connection this exchange opened: the TLS alert the server sent
    // (its description code, -1 for none), and whether the server asked for
    // the client certificate, got it, and then sent nothing at all.
    int alerta = -1;
    int alerta_enviado = -1;  // the TLS alert the client sent there, -1 for none
    bool pediu_certificado = false;
    bool certificado_sem_resposta = false;

    long conexoes_novas = 0;  // CURLINFO_NUM_CONNECTS
    long tamanho_pedido = 0;  // CURLINFO_REQUEST_SIZE: bytes of the request sent
};

// The name of a TLS alert about a certificate ("unknown ca", "certificate
// required", ...), null for any other alert (a generic "handshake failure" is
// not one).
const char* alerta_de_certificado(int codigo) noexcept;

// A failure with libcurl code `codigo` before any answer, after the server
// sent a certificate alert or went silent once the client certificate was
// presented: the server refused the client certificate.
bool recusou_certificado(CURLcode codigo, bool resposta_iniciada, int alerta, bool certificado_sem_resposta) noexcept;

// One easy handle: exchanges run one after the other and reuse its live
// connection. Not for several threads at once.
class Conexao {
public:
    Conexao();
    ~Conexao();
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    // One exchange. Never throws for a failure of the exchange (only
    // std::bad_alloc and libcurl's failure to make a handle).
    Resultado trocar(const Pedido& p);
    // Drops the handle and its connections; the next exchange makes new ones.
    void fechar();

private:
    struct Libera {
        void operator()(CURL* h) const { curl_easy_cleanup(h); }
    };
    std::unique_ptr<CURL, Libera> h_;
};

}  // namespace dorvalen::http
