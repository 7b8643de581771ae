/*
 * Carries out HTTPS exchanges over libcurl, with or without a client certificate, and opens the A1
 * session from its PKCS#12 file. Opening checks the file, the key and the expiry date before a
 * session exists. request() then validates its input, builds a transport request for each hop, and
 * follows redirects itself so that it can decide which ones are acceptable. The session owns the
 * key, the certificates and one connection object; the transport gets borrowed pointers to the
 * first two, so they must outlive the exchange.
 */
#include "certificates/sessao_a1.hpp"
#include "certificates/sessao_a1_interno.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include <curl/curl.h>

#include "certificates/certificado.hpp"
#include "certificates/certificado_interno.hpp"
#include "certificates/erros_curl.hpp"
#include "config/ajustes.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "http/transporte.hpp"

namespace certificado {

namespace {

// Counts redirects followed: the 30th is still followed and the 31st throws.
constexpr int MAX_REDIRECIONAMENTOS = 30;

struct LiberaUrl {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, LiberaUrl>;

struct UrlSeparada {
    std::string esquema, host;
    int porta = 443;
};

// An absent part and a failed read both give an empty string. The text belongs to libcurl, so it
// is copied and then released with curl_free.
std::string parte(CURLU* u, CURLUPart p, unsigned flags = 0) {
    char* s = nullptr;
    if (curl_url_get(u, p, &s, flags) != CURLUE_OK || !s) return {};
    std::string r(s);
    curl_free(s);
    return r;
}

std::optional<UrlSeparada> separar(const std::string& url) {
    UrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    UrlSeparada p;
    p.esquema = dorvalen::texto::minusculas_ascii(parte(u.get(), CURLUPART_SCHEME));
    p.host = dorvalen::texto::minusculas_ascii(parte(u.get(), CURLUPART_HOST));
    const std::string porta = parte(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    p.porta = porta.empty() ? 443 : std::atoi(porta.c_str());
    return p;
}

// `destino` (a Location value) resolved against `base`.
std::optional<std::string> resolver(const std::string& base, const std::string& destino) {
    UrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, destino.c_str(), 0) != CURLUE_OK) return std::nullopt;
    std::string r = parte(u.get(), CURLUPART_URL);
    return r.empty() ? std::nullopt : std::optional<std::string>(r);
}

// A CR or LF inside a method, name or value would end its line early and send the rest as a line
// of its own.
bool tem_quebra(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Seconds of a limit: 60 when not positive, at most a day.
double segundos_ou_padrao(double s) { return !(s > 0) ? 60.0 : std::min(s, 86400.0); }

std::string formatar_utc(Instante t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

// No configured path means no extra roots. A path that is set but unusable throws, so a wrong
// setting shows up when the session opens and not later as an unexplained TLS failure.
std::vector<X509Ptr> raizes_extras() {
    const std::string caminho = ajustes::ca_bundle();
    if (caminho.empty()) return {};
    auto r = dorvalen::ler_certificados_pem(caminho);
    if (!r || r->empty())
        throw ErroValor("O arquivo de autoridades certificadoras confiáveis (DORVALEN_CA_BUNDLE = " + caminho +
                        ") não pôde ser lido ou não contém certificados.");
    return std::move(*r);
}

// ---- one exchange ----------------------------------------------------------

struct SessaoHttps::Estado {
    // Lives as long as the session, so successive requests go through the same connection object
    // and close() has one thing to shut.
    dorvalen::http::Conexao conexao;
};

namespace {

// The request as it stands at the current hop; a redirect rewrites it, and the transport's own
// request is rebuilt from it each time.
struct Pedido {
    std::string metodo;
    std::string url;
    std::optional<std::string> corpo;
    Cabecalhos cabecalhos;
};

// Parsed header lines of one response, repeated names joined with ", ".
Cabecalhos cabecalhos_de(const std::vector<std::string>& linhas) {
    Cabecalhos recebidos;
    for (const auto& linha : linhas) {
        // Status lines are not headers and would otherwise be cut at a colon, if they had one.
        if (linha.rfind("HTTP/", 0) == 0) continue;
        const auto dp = linha.find(':');
        if (dp == std::string::npos) continue;
        std::string nome = dorvalen::texto::strip(std::string_view(linha).substr(0, dp));
        std::string valor = dorvalen::texto::strip(std::string_view(linha).substr(dp + 1));
        if (nome.empty()) continue;
        // "A: 1" followed by "a: 2" ends up as "1, 2", because the look-up ignores case.
        auto antes = recebidos.obter(nome);
        recebidos.definir(nome, antes ? *antes + ", " + valor : valor);
    }
    return recebidos;
}

}  // namespace

SessaoHttps::SessaoHttps(ChavePtr chave, X509Ptr cert, std::vector<X509Ptr> cadeia, std::vector<X509Ptr> raizes)
    : e_(std::make_unique<Estado>()),
      chave_(std::move(chave)),
      cert_(std::move(cert)),
      cadeia_(std::move(cadeia)),
      raizes_(std::move(raizes)) {
    // True when exactly one of the two is missing. Both missing is allowed: that is the session
    // without a client certificate.
    if (!cert_ != !chave_) throw ErroValor("Certificado do cliente sem a chave privada (ou chave sem certificado).");
    // The base class has already put its defaults in; this kind starts with none.
    headers = Cabecalhos{};
}

SessaoHttps::~SessaoHttps() { close(); }

// Key and certificates stay in memory until the session is destroyed. The destructor calls this
// again, so e_ must never be reset here.
void SessaoHttps::close() { e_->conexao.fechar(); }

SessaoA1::SessaoA1(ChavePtr chave, X509Ptr cert, std::vector<X509Ptr> cadeia, std::vector<X509Ptr> raizes)
    : SessaoHttps(std::move(chave), std::move(cert), std::move(cadeia), std::move(raizes)) {
    // The HTTP client's own defaults first, then ours over them.
    headers = Cabecalhos{{"User-Agent", USER_AGENT_PADRAO},
                         {"Accept-Encoding", "gzip, deflate"},
                         {"Accept", ACCEPT_PADRAO},
                         {"Connection", "keep-alive"}};
}

// Input is validated before anything is sent. An HTTP error status comes back as a normal
// response, and so does a redirect that may not be followed; failures of the exchange throw.
Resposta SessaoHttps::request(const std::string& metodo, const std::string& url, const std::optional<std::string>& data,
                           const Cabecalhos& chamada, Limite timeout) {
    if (metodo.empty() || tem_quebra(metodo) || metodo.find(' ') != std::string::npos)
        throw ErroRequisicao(tipo_erro::REQUISICAO, "Método HTTP inválido: " + metodo, Causa::requisicao_invalida);
    auto partes = separar(url);
    if (!partes || partes->host.empty())
        throw ErroRequisicao(tipo_erro::URL_INVALIDA, "Endereço inválido: " + url, Causa::requisicao_invalida);
    if (partes->esquema != "https")
        throw ErroRequisicao(tipo_erro::ESQUEMA_INVALIDO, "Somente endereços https são aceitos: " + url,
                             Causa::requisicao_invalida);

    // Headers of this call win over the session's, and the check below covers the merged set,
    // since callers can change the session headers freely.
    Pedido p{metodo, url, data, headers.sobreposto(chamada)};
    for (const auto& [n, v] : p.cabecalhos)
        if (n.empty() || tem_quebra(n) || tem_quebra(v) || n.find(':') != std::string::npos)
            throw ErroRequisicao("InvalidHeader", "Cabeçalho HTTP inválido: " + n, Causa::requisicao_invalida);

    // A limit of 0 becomes 60 seconds and 100000 becomes 86400.
    const double limite_conectar = segundos_ou_padrao(timeout.conectar);
    const double limite_ler = segundos_ou_padrao(timeout.ler);
    const std::uint64_t limite_resposta = ajustes::limite_resposta();
    // Borrowed pointers; cadeia_ and raizes_ keep ownership and must not change during the
    // exchange.
    std::vector<X509*> cadeia, raizes;
    for (const auto& x : cadeia_) cadeia.push_back(x.get());
    for (const auto& x : raizes_) raizes.push_back(x.get());

    for (int saltos = 0;; ++saltos) {
        dorvalen::http::Pedido t;
        t.url = p.url;
        t.metodo = p.metodo;
        t.cert = cert_.get();
        t.chave = chave_.get();
        t.cadeia = cadeia;
        t.raizes = raizes;
        t.limite_conectar = limite_conectar;
        t.limite_ler = limite_ler;
        t.limite_resposta = limite_resposta;
        // POST always carries a body (empty: Content-Length 0).
        if (p.corpo) t.corpo = *p.corpo;
        else if (p.metodo == "POST") t.corpo = std::string_view();

        // Headers: ours exactly, none of libcurl's own defaults.
        std::string codificacoes;
        for (const auto& [n, v] : p.cabecalhos) {
            if (mesmo_nome(n, "Accept-Encoding")) {
                codificacoes = v;  // libcurl sends it and decodes those codings
                continue;
            }
            // libcurl takes a bare "Name:" as an order to drop that header, so an empty value is
            // written "Name;", which it sends as an empty header.
            t.cabecalhos.push_back(v.empty() ? n + ";" : n + ": " + v);
        }
        // Without a caller's Accept-Encoding, the header is suppressed on the wire, but gzip and
        // deflate bodies are still decoded should the server send them.
        t.codificacoes = codificacoes.empty() ? "gzip, deflate" : codificacoes;
        if (codificacoes.empty()) t.cabecalhos.push_back("Accept-Encoding:");
        if (!p.cabecalhos.contem("Accept")) t.cabecalhos.push_back("Accept:");
        if (!p.cabecalhos.contem("Content-Type")) t.cabecalhos.push_back("Content-Type:");
        // Without this, libcurl may announce a larger body with "Expect: 100-continue" and wait
        // for the server before sending it.
        t.cabecalhos.push_back("Expect:");

        dorvalen::http::Resultado res = e_->conexao.trocar(t);
        if (res.codigo != CURLE_OK) {
            auto atual = separar(p.url);
            lancar_erro_curl(falha_de(res, atual ? atual->host : partes->host, atual ? atual->porta : partes->porta, t));
        }
        const long status = res.status;
        // Uses the address of this hop, so after redirects the response carries the final one.
        Resposta r(static_cast<int>(status), cabecalhos_de(res.cabecalhos), std::move(res.corpo), p.url);

        // Redirects: the same host and port over https only.
        const bool redireciona = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const auto local = r.headers().obter("Location");
        if (!redireciona || !local) return r;
        auto proximo = resolver(p.url, *local);
        auto destino = proximo ? separar(*proximo) : std::nullopt;
        auto atual = separar(p.url);
        if (!destino || !atual || destino->esquema != "https" || destino->host != atual->host ||
            destino->porta != atual->porta)
            return r;
        if (saltos >= MAX_REDIRECIONAMENTOS)
            throw ErroRequisicao(tipo_erro::REDIRECIONAMENTOS,
                                 "Redirecionamentos demais (mais de " + std::to_string(MAX_REDIRECIONAMENTOS) +
                                     ") a partir de " + url,
                                 Causa::redirecionamentos);
        p.url = *proximo;
        // 302 and 303 turn everything but HEAD into GET, 301 does so just for POST, and 307 and
        // 308 keep method and body. The headers describing the dropped body go with it; a leftover
        // Content-Length would announce bytes that never come.
        if ((status == 303 && p.metodo != "HEAD") || (status == 302 && p.metodo != "HEAD") ||
            (status == 301 && p.metodo == "POST")) {
            p.metodo = "GET";
            p.corpo.reset();
            p.cabecalhos.remover("Content-Type");
            p.cabecalhos.remover("Content-Length");
            p.cabecalhos.remover("Transfer-Encoding");
        }
    }
}

namespace {
// Certificates and keys are handed over as OpenSSL objects, which a libcurl built on another TLS
// library cannot use.
void exigir_curl_com_openssl() {
    if (!dorvalen::http::curl_com_openssl())
        throw ErroComponenteAusente(
            "O cliente HTTPS desta instalação não tem suporte a TLS com OpenSSL, necessário para as conexões "
            "seguras.");
}
}  // namespace

std::unique_ptr<SessaoCertificado> sessao_sem_certificado() {
    exigir_curl_com_openssl();
    return std::make_unique<SessaoHttps>(nullptr, nullptr, std::vector<X509Ptr>{}, raizes_extras());
}

std::unique_ptr<SessaoCertificado> _sessao_a1(const configuracao::Empresa& emp) {
    exigir_curl_com_openssl();
    if (emp.pfx.empty()) throw ErroValor("A empresa não tem o arquivo do certificado A1 (pfx) configurado.");

    ConteudoPfx c = carregar_pfx_arquivo(emp.pfx, emp.senha);
    bool com_chave = false;
    // The pointer is borrowed from c, so c must stay alive until copiar has taken its own
    // reference at the end.
    X509* principal = certificado_principal(c, &com_chave);
    if (!principal) throw ErroValor("O arquivo do certificado A1 não contém nenhum certificado.");
    if (!com_chave)
        throw ErroValor(
            "O arquivo do certificado A1 não contém a chave privada do certificado; sem ela não é possível "
            "se identificar nos serviços. Exporte o certificado novamente incluindo a chave privada.");
    const Instante fim = _validade(principal);
    if (fim < dorvalen::relogio::agora())
        throw ErroValor("Client certificate expired: Not After: " + formatar_utc(fim));

    std::vector<X509Ptr> cadeia;
    // The chosen certificate may itself sit in the chain list. Its entry is left in place, which
    // keeps it from being sent twice and keeps principal valid for the copy below.
    for (auto& x : c.cadeia)
        if (x.get() != principal) cadeia.push_back(std::move(x));
    return std::make_unique<SessaoA1>(std::move(c.chave), copiar(principal), std::move(cadeia), raizes_extras());
}

}  // namespace certificado
