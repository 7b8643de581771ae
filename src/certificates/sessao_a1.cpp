#include "certificates/sessao_a1.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "certificates/certificado.hpp"
#include "certificates/erros_curl.hpp"
#include "config/ajustes.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

namespace certificado {

namespace {

constexpr int MAX_REDIRECIONAMENTOS = 30;

void iniciar_curl() {
    static std::once_flag uma;
    std::call_once(uma, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl built with OpenSSL, which the client-certificate hook needs.
bool curl_com_openssl() {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v && (v->features & CURL_VERSION_SSL) && v->ssl_version && std::strstr(v->ssl_version, "OpenSSL");
}

struct LiberaCurl {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using UrlPtr = std::unique_ptr<CURLU, LiberaCurl>;
using ListaPtr = std::unique_ptr<curl_slist, LiberaCurl>;

struct PartesUrl {
    std::string esquema, host;
    int porta = 443;
};

std::string parte(CURLU* u, CURLUPart p, unsigned flags = 0) {
    char* s = nullptr;
    if (curl_url_get(u, p, &s, flags) != CURLUE_OK || !s) return {};
    std::string r(s);
    curl_free(s);
    return r;
}

std::optional<PartesUrl> separar(const std::string& url) {
    UrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    PartesUrl p;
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

std::vector<X509Ptr> raizes_extras() {
    std::vector<X509Ptr> r;
    const std::string caminho = ajustes::ca_bundle();
    if (caminho.empty()) return r;
    BioPtr bio(BIO_new_file(caminho.c_str(), "rb"));
    if (bio) {
        while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) r.emplace_back(x);
    }
    ERR_clear_error();
    if (r.empty())
        throw ErroValor("O arquivo de autoridades certificadoras confiáveis (DORVALEN_CA_BUNDLE = " + caminho +
                        ") não pôde ser lido ou não contém certificados.");
    return r;
}

// ---- one exchange ----------------------------------------------------------

struct SessaoHttps::Estado {
    std::unique_ptr<CURL, LiberaCurl> h;
};

namespace {

// What the TLS layer of one connection has seen of the server, so a failure
// right after the company's certificate was presented can be told apart.
struct EstadoTls {
    bool pediu_certificado = false;   // a CertificateRequest arrived
    bool apresentou = false;          // and the client answered with its certificate
    bool servidor_respondeu = false;  // the server sent anything after that
    std::string alerta;               // a certificate alert the server sent
};

// The connection's state hangs on its SSL_CTX (libcurl makes one per
// connection) and lives as long as it, or longer while a request holds it.
void liberar_estado(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<std::shared_ptr<EstadoTls>*>(ptr);
}

int indice_estado() {
    static const int i = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, liberar_estado);
    return i;
}

EstadoTls* estado_de(const SSL* ssl) {
    auto* ref = static_cast<std::shared_ptr<EstadoTls>*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), indice_estado()));
    return ref ? ref->get() : nullptr;
}

// Certificate alerts by their TLS code.
const char* alerta_de_certificado(int codigo) {
    switch (codigo) {
        case 42: return "bad certificate";
        case 43: return "unsupported certificate";
        case 44: return "certificate revoked";
        case 45: return "certificate expired";
        case 46: return "certificate unknown";
        case 48: return "unknown ca";
        case 49: return "access denied";
        case 116: return "certificate required";
        default: return nullptr;
    }
}

// A handshake message the client read from the server.
bool lido_do_servidor(OSSL_HANDSHAKE_STATE st) {
    switch (st) {
        case TLS_ST_CR_SRVR_HELLO:
        case TLS_ST_CR_CERT:
        case TLS_ST_CR_CERT_STATUS:
        case TLS_ST_CR_KEY_EXCH:
        case TLS_ST_CR_SRVR_DONE:
        case TLS_ST_CR_SESSION_TICKET:
        case TLS_ST_CR_CHANGE:
        case TLS_ST_CR_FINISHED:
        case TLS_ST_CR_ENCRYPTED_EXTENSIONS:
        case TLS_ST_CR_CERT_VRFY:
        case TLS_ST_CR_HELLO_REQ:
        case TLS_ST_CR_KEY_UPDATE:
            return true;
        default:
            return false;
    }
}

void ao_evento_tls(const SSL* ssl, int onde, int valor) {
    EstadoTls* e = estado_de(ssl);
    if (!e) return;
    if ((onde & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT) {
        if (const char* nome = alerta_de_certificado(valor & 0xff)) e->alerta = nome;
        return;
    }
    if (!(onde & SSL_CB_LOOP)) return;
    const OSSL_HANDSHAKE_STATE st = SSL_get_state(ssl);
    if (st == TLS_ST_CR_CERT_REQ) {
        e->pediu_certificado = true;
    } else if (st == TLS_ST_CW_CERT) {
        if (e->pediu_certificado && SSL_get_certificate(ssl)) e->apresentou = true;
    } else if (e->apresentou && lido_do_servidor(st)) {
        e->servidor_respondeu = true;
    }
}

// Application data from the server (TLS 1.3 names it inside the record;
// earlier versions in the record header).
void ao_registro_tls(int escrita, int, int tipo, const void* buf, size_t n, SSL* ssl, void* u) {
    if (escrita || n < 1 || !u) return;
    const auto primeiro = static_cast<const unsigned char*>(buf)[0];
    const bool dados = (tipo == SSL3_RT_INNER_CONTENT_TYPE && primeiro == SSL3_RT_APPLICATION_DATA) ||
                       (tipo == SSL3_RT_HEADER && primeiro == SSL3_RT_APPLICATION_DATA &&
                        SSL_version(ssl) < TLS1_3_VERSION);
    if (dados) static_cast<EstadoTls*>(u)->servidor_respondeu = true;
}

struct Troca {
    X509* cert = nullptr;
    EVP_PKEY* chave = nullptr;
    const std::vector<X509Ptr>* cadeia = nullptr;
    const std::vector<X509Ptr>* raizes = nullptr;
    CURL* h = nullptr;
    // The connection this exchange opened (none when it reused one).
    std::shared_ptr<EstadoTls> conexao;

    std::string corpo;
    std::vector<Cabecalhos::Par> cabecalhos;
    // Per-wait limit for data.
    double limite_ler = 60;
    std::chrono::steady_clock::time_point ultimo_dado;
    curl_off_t visto_baixado = -1, visto_enviado = -1;
    bool tempo_leitura = false;
};

size_t ao_escrever(char* dados, size_t tam, size_t n, void* u) {
    static_cast<Troca*>(u)->corpo.append(dados, tam * n);
    return tam * n;
}

size_t ao_cabecalho(char* dados, size_t tam, size_t n, void* u) {
    auto* t = static_cast<Troca*>(u);
    std::string_view linha(dados, tam * n);
    if (linha.rfind("HTTP/", 0) == 0) {  // a new response (after 100 Continue, ...)
        t->cabecalhos.clear();
        return tam * n;
    }
    const auto dp = linha.find(':');
    if (dp == std::string_view::npos) return tam * n;
    std::string nome = dorvalen::texto::strip(linha.substr(0, dp));
    std::string valor = dorvalen::texto::strip(linha.substr(dp + 1));
    if (!nome.empty()) t->cabecalhos.emplace_back(std::move(nome), std::move(valor));
    return tam * n;
}

int ao_progresso(void* u, curl_off_t, curl_off_t baixado, curl_off_t, curl_off_t enviado) {
    auto* t = static_cast<Troca*>(u);
    const auto agora = std::chrono::steady_clock::now();
    curl_off_t conectou = 0;
    curl_easy_getinfo(t->h, CURLINFO_APPCONNECT_TIME_T, &conectou);
    if (conectou == 0 || baixado != t->visto_baixado || enviado != t->visto_enviado) {
        // Connecting (bounded by the connect limit) or data moved.
        t->visto_baixado = baixado;
        t->visto_enviado = enviado;
        t->ultimo_dado = agora;
        return 0;
    }
    if (std::chrono::duration<double>(agora - t->ultimo_dado).count() > t->limite_ler) {
        t->tempo_leitura = true;
        return 1;
    }
    return 0;
}

// Puts the company's certificate and key into each new TLS context, and the
// extra trusted roots beside the system's. Verification stays as libcurl set
// it: on.
CURLcode ao_contexto_tls(CURL*, void* ssl_ctx, void* u) {
    auto* t = static_cast<Troca*>(u);
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    if (t->cert && (SSL_CTX_use_certificate(ctx, t->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, t->chave) != 1)) {
        ERR_clear_error();
        return CURLE_SSL_CERTPROBLEM;
    }
    if (!SSL_CTX_get_ex_data(ctx, indice_estado())) {
        auto ref = std::make_unique<std::shared_ptr<EstadoTls>>(std::make_shared<EstadoTls>());
        if (SSL_CTX_set_ex_data(ctx, indice_estado(), ref.get()) == 1) {
            SSL_CTX_set_msg_callback_arg(ctx, ref->get());
            t->conexao = *ref.release();
            SSL_CTX_set_info_callback(ctx, ao_evento_tls);
            SSL_CTX_set_msg_callback(ctx, ao_registro_tls);
        }
    }
    for (const auto& x : *t->cadeia) SSL_CTX_add1_chain_cert(ctx, x.get());
    X509_STORE* loja = SSL_CTX_get_cert_store(ctx);
    for (const auto& x : *t->raizes) X509_STORE_add_cert(loja, x.get());  // a duplicate is harmless
    ERR_clear_error();
    return CURLE_OK;
}

struct Pedido {
    std::string metodo;
    std::string url;
    std::optional<std::string> corpo;
    Cabecalhos cabecalhos;
};

}  // namespace

SessaoHttps::SessaoHttps(ChavePtr chave, X509Ptr cert, std::vector<X509Ptr> cadeia, std::vector<X509Ptr> raizes)
    : e_(std::make_unique<Estado>()),
      chave_(std::move(chave)),
      cert_(std::move(cert)),
      cadeia_(std::move(cadeia)),
      raizes_(std::move(raizes)) {
    if (!cert_ != !chave_) throw ErroValor("Certificado do cliente sem a chave privada (ou chave sem certificado).");
    headers = Cabecalhos{};
}

SessaoHttps::~SessaoHttps() { close(); }

void SessaoHttps::close() { e_->h.reset(); }

SessaoA1::SessaoA1(ChavePtr chave, X509Ptr cert, std::vector<X509Ptr> cadeia, std::vector<X509Ptr> raizes)
    : SessaoHttps(std::move(chave), std::move(cert), std::move(cadeia), std::move(raizes)) {
    // The HTTP client's own defaults first, then ours over them.
    headers = Cabecalhos{{"User-Agent", USER_AGENT_PADRAO},
                         {"Accept-Encoding", "gzip, deflate"},
                         {"Accept", ACCEPT_PADRAO},
                         {"Connection", "keep-alive"}};
}

Resposta SessaoHttps::request(const std::string& metodo, const std::string& url, const std::optional<std::string>& data,
                           const Cabecalhos& chamada, Limite timeout) {
    if (metodo.empty() || tem_quebra(metodo) || metodo.find(' ') != std::string::npos)
        throw ErroRequisicao(tipo_erro::REQUISICAO, "Método HTTP inválido: " + metodo);
    auto partes = separar(url);
    if (!partes || partes->host.empty())
        throw ErroRequisicao(tipo_erro::URL_INVALIDA, "Endereço inválido: " + url);
    if (partes->esquema != "https")
        throw ErroRequisicao(tipo_erro::ESQUEMA_INVALIDO, "Somente endereços https são aceitos: " + url);

    Pedido p{metodo, url, data, headers.sobreposto(chamada)};
    for (const auto& [n, v] : p.cabecalhos)
        if (n.empty() || tem_quebra(n) || tem_quebra(v) || n.find(':') != std::string::npos)
            throw ErroRequisicao("InvalidHeader", "Cabeçalho HTTP inválido: " + n);

    iniciar_curl();
    if (!e_->h) {
        e_->h.reset(curl_easy_init());
        if (!e_->h) throw ErroComponenteAusente("Não foi possível iniciar o cliente HTTPS (libcurl).");
    }
    CURL* h = e_->h.get();
    const double limite_conectar = segundos_ou_padrao(timeout.conectar);
    const double limite_ler = segundos_ou_padrao(timeout.ler);

    for (int saltos = 0;; ++saltos) {
        Troca t;
        t.cert = cert_.get();
        t.chave = chave_.get();
        t.cadeia = &cadeia_;
        t.raizes = &raizes_;
        t.h = h;
        t.limite_ler = limite_ler;
        t.ultimo_dado = std::chrono::steady_clock::now();
        char erro[CURL_ERROR_SIZE] = {0};

        // Options do not carry over between exchanges; live connections do.
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, p.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, ao_contexto_tls);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limite_conectar * 1000));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ao_progresso);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ao_escrever);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ao_cabecalho);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);

        // Headers: ours exactly, none of libcurl's own defaults.
        ListaPtr lista;
        auto anexar = [&lista](const std::string& linha) {
            curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
            if (!nova) throw std::bad_alloc();
            lista.release();
            lista.reset(nova);
        };
        std::string codificacoes;
        for (const auto& [n, v] : p.cabecalhos) {
            if (mesmo_nome(n, "Accept-Encoding")) {
                codificacoes = v;  // libcurl sends it and decodes those codings
                continue;
            }
            anexar(v.empty() ? n + ";" : n + ": " + v);
        }
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, codificacoes.empty() ? "gzip, deflate" : codificacoes.c_str());
        if (codificacoes.empty()) anexar("Accept-Encoding:");
        if (!p.cabecalhos.contem("Accept")) anexar("Accept:");
        if (!p.cabecalhos.contem("Content-Type")) anexar("Content-Type:");
        anexar("Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista.get());

        if (p.metodo == "GET" && !p.corpo) {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (p.metodo == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            if (p.metodo != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
            if (p.corpo || p.metodo == "POST") {
                const std::string& c = p.corpo ? *p.corpo : t.corpo;  // empty: Content-Length 0
                curl_easy_setopt(h, CURLOPT_POST, 1L);
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.size()));
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, c.data());
            }
        }

        const CURLcode rc = curl_easy_perform(h);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        if (rc != CURLE_OK) {
            curl_off_t conectou = 0;
            curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &conectou);
            FalhaCurl f;
            f.codigo = rc;
            f.detalhe = erro;
            auto atual = separar(p.url);
            f.host = atual ? atual->host : partes->host;
            f.porta = atual ? atual->porta : partes->porta;
            f.conectado = conectou > 0;
            f.tempo_leitura = t.tempo_leitura;
            long status_parcial = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status_parcial);
            f.resposta_iniciada = status_parcial > 0 || !t.cabecalhos.empty() || !t.corpo.empty();
            if (t.conexao && !f.resposta_iniciada) {
                f.certificado_sem_resposta =
                    t.conexao->pediu_certificado && t.conexao->apresentou && !t.conexao->servidor_respondeu;
                f.alerta = t.conexao->alerta;
            }
            f.limite_conectar = limite_conectar;
            f.limite_ler = limite_ler;
            lancar_erro_curl(f);
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        Cabecalhos recebidos;
        for (const auto& [n, v] : t.cabecalhos) {
            auto antes = recebidos.obter(n);
            recebidos.definir(n, antes ? *antes + ", " + v : v);
        }
        Resposta r(static_cast<int>(status), std::move(recebidos), std::move(t.corpo), p.url);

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
                                     ") a partir de " + url);
        p.url = *proximo;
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
void exigir_curl_com_openssl() {
    iniciar_curl();
    if (!curl_com_openssl())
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
    for (auto& x : c.cadeia)
        if (x.get() != principal) cadeia.push_back(std::move(x));
    return std::make_unique<SessaoA1>(std::move(c.chave), copiar(principal), std::move(cadeia), raizes_extras());
}

}  // namespace certificado
