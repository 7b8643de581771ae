#pragma once
// The HTTP layer's one error family. Every failure of an HTTPS exchange made
// through a SessaoCertificado (either certificate kind) or the maker's web-API
// client is an ErroRequisicao; callers catch that base.
//
// Each error carries a cause code (causa(): what went wrong, set where the
// case is known from libcurl's code, the verification result, the TLS alert
// or the Windows code), a kind name (nome(): "ConnectionError", "SSLError",
// "ConnectTimeout", "ReadTimeout", ...) and a printed text (what()) in
// Portuguese that names its low-level cause with a fixed marker:
// "NewConnectionError" when the TCP connection failed, "getaddrinfo" when the
// host name was not resolved, "CERTIFICATE_VERIFY_FAILED" when the server's
// certificate did not verify. Error explanation and the service states decide
// by the cause; the texts are for people.
//
// C++ classes, for catching:
//   ErroRequisicao                 base of the family
//   ├── ErroConexao                cannot reach / TLS failed / name not resolved
//   │     kinds "ConnectionError", "SSLError", "ProxyError"
//   ├── ErroTempo                  time limit exceeded; kinds "ReadTimeout", "Timeout"
//   ├── ErroTempoConexao           both a connection and a time-out error; "ConnectTimeout"
//   └── ErroStatusHttp             raise_for_status() only; "HTTPError", carries the response
// Other kinds raised as plain ErroRequisicao: "TooManyRedirects",
// "InvalidURL", "InvalidSchema", "ContentDecodingError", "ChunkedEncodingError",
// "ResponseTooLarge".
#include <memory>
#include <string>
#include <string_view>

#include "base/erros.hpp"
#include "certificates/causa_tls.hpp"

namespace certificado {

class Resposta;

// Kind names (the bare class names error explanation reads).
namespace tipo_erro {
inline constexpr const char* REQUISICAO = "RequestException";
inline constexpr const char* CONEXAO = "ConnectionError";
inline constexpr const char* SSL = "SSLError";
inline constexpr const char* PROXY = "ProxyError";
inline constexpr const char* TEMPO = "Timeout";
inline constexpr const char* TEMPO_CONEXAO = "ConnectTimeout";
inline constexpr const char* TEMPO_LEITURA = "ReadTimeout";
inline constexpr const char* STATUS_HTTP = "HTTPError";
inline constexpr const char* REDIRECIONAMENTOS = "TooManyRedirects";
inline constexpr const char* URL_INVALIDA = "InvalidURL";
inline constexpr const char* ESQUEMA_INVALIDO = "InvalidSchema";
inline constexpr const char* DECODIFICACAO = "ContentDecodingError";
inline constexpr const char* FRAGMENTACAO = "ChunkedEncodingError";
inline constexpr const char* RESPOSTA_GRANDE = "ResponseTooLarge";
}  // namespace tipo_erro

// Cause markers that the printed texts contain.
namespace causa_erro {
inline constexpr const char* NOVA_CONEXAO = "NewConnectionError";
inline constexpr const char* GETADDRINFO = "getaddrinfo";
inline constexpr const char* VERIFICACAO_CERTIFICADO = "CERTIFICATE_VERIFY_FAILED";
}  // namespace causa_erro

// What went wrong in an exchange.
enum class Causa {
    desconhecida,          // nothing more is known
    requisicao_invalida,   // the request could not be made (address, method, header, refused option)
    nome_nao_resolvido,    // the host's (or the proxy's) name was not found
    conexao_recusada,      // the TCP connection was refused or the host unreachable
    tempo_conexao,         // connecting (TCP + TLS) took longer than its limit
    proxy,                 // the proxy failed the connection
    certificado_servidor,  // the server's certificate did not verify
    certificado_recusado,  // the server refused the company's certificate
    certificado_empresa,   // the company's certificate could not be used here (PIN, token, key)
    tls,                   // another failure of the secure channel (a handshake failure, ...)
    conexao,               // the connection failed, no more known
    conexao_interrompida,  // connected, and dropped before the answer began
    tempo_leitura,         // connected, and no data came for the read limit
    tempo_total,           // the whole answer took longer than its limit
    resposta_cortada,      // the answer began and the connection closed before its end
    resposta_grande,       // the answer passed the size cap
    resposta_invalida,     // the answer could not be decoded
    redirecionamentos,     // too many redirects
    status_http,           // an HTTP error status (raise_for_status)
};

// The code's name, for logs and tests ("tempo_total").
const char* nome_causa(Causa c) noexcept;

class ErroRequisicao : public dorvalen::Erro {
public:
    ErroRequisicao(std::string nome, const std::string& texto, Causa causa = Causa::desconhecida);
    // The kind name, e.g. "SSLError".
    const std::string& nome() const noexcept { return nome_; }
    // The printed text (same as what()).
    std::string texto() const { return what(); }
    Causa causa() const noexcept { return causa_; }
    // For a failed TLS handshake, what the codes tell of its cause (the same
    // causes and words the mail servers' failures use).
    CausaTls causa_tls() const noexcept { return causa_tls_; }
    void definir_causa_tls(CausaTls c) noexcept { causa_tls_ = c; }

private:
    std::string nome_;
    Causa causa_;
    CausaTls causa_tls_ = CausaTls::nenhuma;
};

class ErroConexao : public virtual ErroRequisicao {
public:
    // `nome` is "ConnectionError" unless a narrower kind is meant ("SSLError", "ProxyError").
    explicit ErroConexao(const std::string& texto, std::string nome = tipo_erro::CONEXAO, Causa causa = Causa::conexao);
};

class ErroTempo : public virtual ErroRequisicao {
public:
    // `nome` is "ReadTimeout" for a wait for data, "Timeout" when unspecified.
    explicit ErroTempo(const std::string& texto, std::string nome = tipo_erro::TEMPO_LEITURA,
                       Causa causa = Causa::tempo_leitura);
};

// A time-out while connecting: caught as ErroConexao and as ErroTempo.
class ErroTempoConexao : public ErroConexao, public ErroTempo {
public:
    explicit ErroTempoConexao(const std::string& texto);
};

class ErroStatusHttp : public virtual ErroRequisicao {
public:
    // Message "HTTP <status>"; the response stays attached.
    explicit ErroStatusHttp(const std::shared_ptr<const Resposta>& resposta);
    ErroStatusHttp(const std::string& texto, std::shared_ptr<const Resposta> resposta);
    // The response that raised it (never null when built from a response).
    const std::shared_ptr<const Resposta>& response() const noexcept { return resposta_; }

private:
    std::shared_ptr<const Resposta> resposta_;
};

// Opening a session needs a component this installation lacks (the HTTPS
// client without TLS, no PKCS#12 support, no store-certificate support).
// Deliberately outside the request family so callers can tell it apart.
class ErroComponenteAusente : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

}  // namespace certificado
