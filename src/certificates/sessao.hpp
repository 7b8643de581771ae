#pragma once
// The company's HTTPS session: one interface for both certificate kinds.
//
//   auto s = certificado::sessao(emp);           // opens (reads the certificate)
//   auto r = s->get(url, {}, 60);                 // any number of calls
//   auto r2 = s->post(url, corpo, {{"Content-Type", "application/json"}}, 60);
//   s->close();                                   // once, at the end
//
// A session is opened, used and closed by one thread. HTTP error statuses come
// back as responses; failures of the exchange itself throw ErroRequisicao
// (erros_http.hpp). Server verification is always on.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "certificates/cabecalhos.hpp"
#include "certificates/erros_http.hpp"
#include "certificates/resposta.hpp"
#include "config/registros.hpp"

namespace certificado {

// Time limit of one call in seconds: for connecting and for each wait for
// data. A single number sets both; the store kind uses `ler`. 0 or less means
// the default of 60.
struct Limite {
    double conectar = 60;
    double ler = 60;
    Limite() = default;
    Limite(double segundos) : conectar(segundos), ler(segundos) {}  // NOLINT: implicit on purpose
    Limite(double conectar_s, double ler_s) : conectar(conectar_s), ler(ler_s) {}
};

// Header names and values every session starts with.
inline constexpr const char* ACCEPT_PADRAO = "application/json";
inline constexpr const char* USER_AGENT_PADRAO = "zor-evad-avuvarud/1.1";

class SessaoCertificado {
public:
    SessaoCertificado();
    virtual ~SessaoCertificado();
    SessaoCertificado(const SessaoCertificado&) = delete;
    SessaoCertificado& operator=(const SessaoCertificado&) = delete;

    // Session headers, sent with every request; callers may read and change
    // them. Start with "Accept" = ACCEPT_PADRAO and "User-Agent" =
    // USER_AGENT_PADRAO (each kind may add its transport's own defaults).
    Cabecalhos headers;

    // One HTTP exchange. `metodo` the verb; `url` an https:// address;
    // `data` the body bytes (std::nullopt sends none); `headers` laid over the
    // session headers for this call only. Returns the whole response.
    virtual Resposta request(const std::string& metodo, const std::string& url,
                             const std::optional<std::string>& data, const Cabecalhos& headers,
                             Limite timeout) = 0;

    // request("GET", url, no body, headers, timeout). Overrides keep these defaults.
    virtual Resposta get(const std::string& url, const Cabecalhos& headers = {}, Limite timeout = {});
    // request("POST", url, data, headers, timeout).
    virtual Resposta post(const std::string& url, const std::optional<std::string>& data = std::nullopt,
                          const Cabecalhos& headers = {}, Limite timeout = {});

    // Releases the connections (and, for the store kind, the key and the
    // certificate context). Calling it twice is harmless; the session is not
    // used afterwards. May throw; callers ignore that.
    virtual void close() = 0;
};

// Opens the session of company record `emp` (an Empresa of config.json):
// the store kind when cert_tipo is exactly "WIN", else the A1 kind over the
// PKCS#12 file in `pfx` with the password in `senha`.
// Errors (A1): ErroSistema for a file that cannot be read (missing, a folder,
// ...), ErroValor for a wrong password / non-PKCS#12 bytes / no certificate /
// no private key / an expired certificate ("Client certificate expired: Not
// After: %Y-%m-%d %H:%M:%SZ"), ErroValor for a record without `pfx`.
// Errors (WIN): whatever the registered store-session opener raises;
// ErroComponenteAusente when none is registered.
std::unique_ptr<SessaoCertificado> sessao(const configuracao::Empresa& emp);

// The store kind's opener: builds a SessaoWindows for the thumbprint
// (cert_thumb of the record, std::nullopt when absent). The store-certificate
// code registers it once at start-up (registrar_sessao_windows); sessao()
// calls it for every company whose cert_tipo is "WIN".
using AbridorSessaoWindows = std::function<std::unique_ptr<SessaoCertificado>(const std::optional<std::string>& thumb)>;

// Installs (or, with an empty function, removes) the store kind's opener.
// Thread-safe; returns the previous one.
AbridorSessaoWindows registrar_sessao_windows(AbridorSessaoWindows abridor);

}  // namespace certificado
