#pragma once
// The HTTP layer's one error family. Every failure of an HTTPS exchange made
// through a SessaoCertificado (either certificate kind) or the maker's web-API
// client is an ErroRequisicao; callers catch that base.
//
// Each error carries a kind name (nome(): "ConnectionError", "SSLError",
// "ConnectTimeout", "ReadTimeout", ...) and a printed text (what()) in
// Portuguese that names its low-level cause with a fixed marker:
// "NewConnectionError" when the TCP connection failed, "getaddrinfo" when the
// host name was not resolved, "CERTIFICATE_VERIFY_FAILED" when the server's
// certificate did not verify. Error explanation tells cases apart by those two
// strings only, so keep them.
//
// C++ classes, for catching:
//   ErroRequisicao                 base of the family
//   ├── ErroConexao                cannot reach / TLS failed / name not resolved
//   │     kinds "ConnectionError", "SSLError", "ProxyError"
//   ├── ErroTempo                  time limit exceeded; kinds "ReadTimeout", "Timeout"
//   ├── ErroTempoConexao           both a connection and a time-out error; "ConnectTimeout"
//   └── ErroStatusHttp             raise_for_status() only; "HTTPError", carries the response
// Other kinds raised as plain ErroRequisicao: "TooManyRedirects",
// "InvalidURL", "InvalidSchema", "ContentDecodingError", "ChunkedEncodingError".
#include <memory>
#include <string>
#include <string_view>

#include "base/erros.hpp"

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
}  // namespace tipo_erro

// Cause markers that the printed texts contain.
namespace causa_erro {
inline constexpr const char* NOVA_CONEXAO = "NewConnectionError";
inline constexpr const char* GETADDRINFO = "getaddrinfo";
inline constexpr const char* VERIFICACAO_CERTIFICADO = "CERTIFICATE_VERIFY_FAILED";
}  // namespace causa_erro

class ErroRequisicao : public dorvalen::Erro {
public:
    ErroRequisicao(std::string nome, const std::string& texto);
    // The kind name, e.g. "SSLError".
    const std::string& nome() const noexcept { return nome_; }
    // The printed text (same as what()).
    std::string texto() const { return what(); }

private:
    std::string nome_;
};

class ErroConexao : public virtual ErroRequisicao {
public:
    // `nome` is "ConnectionError" unless a narrower kind is meant ("SSLError", "ProxyError").
    explicit ErroConexao(const std::string& texto, std::string nome = tipo_erro::CONEXAO);
};

class ErroTempo : public virtual ErroRequisicao {
public:
    // `nome` is "ReadTimeout" for a wait for data, "Timeout" when unspecified.
    explicit ErroTempo(const std::string& texto, std::string nome = tipo_erro::TEMPO_LEITURA);
};

// A time-out while connecting: caught as ErroConexao and as ErroTempo.
class ErroTempoConexao : public ErroConexao, public ErroTempo {
public:
    explicit ErroTempoConexao(const std::string& texto);
};

class ErroStatusHttp : public virtual ErroRequisicao {
public:
    // Message "HTTP <status>"; the response stays attached.
    explicit ErroStatusHttp(std::shared_ptr<const Resposta> resposta);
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
