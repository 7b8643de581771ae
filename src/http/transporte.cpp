#include "http/transporte.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "http/transporte_costura.hpp"
#include "http/transporte_interno.hpp"

namespace dorvalen::http {

namespace {

std::atomic<long long> g_margem_ms{-1};

void iniciar_curl() {
    static std::once_flag uma;
    std::call_once(uma, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---- what the TLS layer of one connection saw --------------------------------

struct EstadoTls {
    bool pediu_certificado = false;   // a CertificateRequest arrived
    bool apresentou = false;          // and the client answered it (its certificate, or an empty one)
    bool servidor_respondeu = false;  // the server sent anything after that
    int alerta = -1;                  // the alert the server sent, if any
    int alerta_enviado = -1;          // the alert the client sent, if any
};

// The connection's state hangs on its SSL_CTX (libcurl makes one per
// connection) and lives as long as it, or longer while an exchange holds it.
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
        // close_notify is no failure; anything else is what the server said.
        if ((valor & 0xff) != SSL_AD_CLOSE_NOTIFY) e->alerta = valor & 0xff;
        return;
    }
    if ((onde & SSL_CB_WRITE_ALERT) == SSL_CB_WRITE_ALERT) {
        // What the client objected to (a protocol version it does not speak, ...).
        if ((valor & 0xff) != SSL_AD_CLOSE_NOTIFY) e->alerta_enviado = valor & 0xff;
        return;
    }
    if (!(onde & SSL_CB_LOOP)) return;
    const OSSL_HANDSHAKE_STATE st = SSL_get_state(ssl);
    if (st == TLS_ST_CR_CERT_REQ) {
        e->pediu_certificado = true;
    } else if (st == TLS_ST_CW_CERT) {
        if (e->pediu_certificado) e->apresentou = true;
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

// ---- one exchange ------------------------------------------------------------

struct Troca {
    const Pedido* p = nullptr;
    Resultado* r = nullptr;
    // The connection this exchange opened (none when it reused one).
    std::shared_ptr<EstadoTls> conexao;
    // Where a 200 answer's body goes instead of Resultado::corpo.
    GravacaoArquivo* arquivo = nullptr;
    long status = 0;  // of the response whose header lines are arriving

    std::uint64_t recebidos = 0;  // header and in-memory body bytes
    bool pronto = false;          // the connection is ready, the request goes out
    std::chrono::steady_clock::time_point inicio_resposta, ultimo_dado;
    curl_off_t visto_baixado = -1, visto_enviado = -1;
    double limite_total = 0;
};

bool cabe(Troca& t, std::size_t n) {
    t.recebidos += n;
    if (t.recebidos <= t.p->limite_resposta) return true;
    t.r->resposta_grande = true;
    return false;
}

size_t ao_escrever(char* dados, size_t tam, size_t n, void* u) {
    auto* t = static_cast<Troca*>(u);
    if (t->arquivo && t->status == 200) {
        if (!t->arquivo->receber(dados, tam * n)) return 0;  // ends the exchange (CURLE_WRITE_ERROR)
    } else {
        if (!cabe(*t, tam * n)) return 0;
        t->r->corpo.append(dados, tam * n);
    }
    t->ultimo_dado = std::chrono::steady_clock::now();
    return tam * n;
}

// The code of a status line ("HTTP/1.1 200 OK"), 0 when there is none.
long status_da_linha(const std::string& linha) {
    const std::size_t espaco = linha.find(' ');
    return espaco == std::string::npos ? 0 : std::strtol(linha.c_str() + espaco + 1, nullptr, 10);
}

size_t ao_cabecalho(char* dados, size_t tam, size_t n, void* u) {
    auto* t = static_cast<Troca*>(u);
    if (!cabe(*t, tam * n)) return 0;
    std::string linha(dados, tam * n);
    if (linha.rfind("HTTP/", 0) == 0) {  // a new response (after 100 Continue, ...)
        t->r->cabecalhos.clear();
        t->status = status_da_linha(linha);
    }
    t->r->cabecalhos.push_back(std::move(linha));
    t->r->resposta_iniciada = true;
    t->ultimo_dado = std::chrono::steady_clock::now();
    return tam * n;
}

// The connection (new or reused) is ready and the request is about to go:
// from here on the read limits count.
int ao_preparar(void* u, char*, char*, int, int) {
    auto* t = static_cast<Troca*>(u);
    t->pronto = true;
    t->inicio_resposta = t->ultimo_dado = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

int ao_progresso(void* u, curl_off_t, curl_off_t baixado, curl_off_t, curl_off_t enviado) {
    auto* t = static_cast<Troca*>(u);
    if (!t->pronto) return 0;  // connecting: bounded by the connect limit
    const auto agora = std::chrono::steady_clock::now();
    if (baixado != t->visto_baixado || enviado != t->visto_enviado) {
        t->visto_baixado = baixado;
        t->visto_enviado = enviado;
        t->ultimo_dado = agora;
    }
    if (std::chrono::duration<double>(agora - t->inicio_resposta).count() > t->limite_total) {
        t->r->tempo_total = true;
        return 1;
    }
    if (t->p->limite_ler > 0 && std::chrono::duration<double>(agora - t->ultimo_dado).count() > t->p->limite_ler) {
        t->r->tempo_parado = true;
        return 1;
    }
    return 0;
}

// Puts the client certificate and key into each new TLS context, and the
// extra trusted roots beside the system's; tracks what the server does with
// the certificate. Verification stays as libcurl set it: on.
CURLcode ao_contexto_tls(CURL*, void* ssl_ctx, void* u) {
    auto* t = static_cast<Troca*>(u);
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    const Pedido& p = *t->p;
    if (p.cert && (SSL_CTX_use_certificate(ctx, p.cert) != 1 || SSL_CTX_use_PrivateKey(ctx, p.chave) != 1)) {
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
    for (X509* x : p.cadeia) SSL_CTX_add1_chain_cert(ctx, x);
    X509_STORE* loja = SSL_CTX_get_cert_store(ctx);
    for (X509* x : p.raizes) X509_STORE_add_cert(loja, x);  // a duplicate is harmless
    ERR_clear_error();
    return CURLE_OK;
}

struct LiberaLista {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sets the options of one exchange; the first one libcurl refuses ends it.
class Opcoes {
public:
    Opcoes(CURL* h, Resultado& r) : h_(h), r_(r) {}
    template <typename T>
    void operator()(CURLoption o, T v, const char* nome) {
        if (r_.opcao_recusada) return;
        const CURLcode c = curl_easy_setopt(h_, o, v);
        if (c == CURLE_OK) return;
        r_.opcao_recusada = true;
        r_.codigo = c;
        r_.detalhe = std::string("o cliente HTTPS recusou a opção ") + nome + ": " + curl_easy_strerror(c);
    }

private:
    CURL* h_;
    Resultado& r_;
};

}  // namespace

const char* alerta_de_certificado(int codigo) noexcept {
    switch (codigo) {
        case SSL_AD_BAD_CERTIFICATE: return "bad certificate";
        case SSL_AD_UNSUPPORTED_CERTIFICATE: return "unsupported certificate";
        case SSL_AD_CERTIFICATE_REVOKED: return "certificate revoked";
        case SSL_AD_CERTIFICATE_EXPIRED: return "certificate expired";
        case SSL_AD_CERTIFICATE_UNKNOWN: return "certificate unknown";
        case SSL_AD_UNKNOWN_CA: return "unknown ca";
        case SSL_AD_ACCESS_DENIED: return "access denied";
        case SSL_AD_CERTIFICATE_REQUIRED: return "certificate required";
        default: return nullptr;
    }
}

bool recusou_certificado(CURLcode codigo, bool resposta_iniciada, int alerta, bool certificado_sem_resposta) noexcept {
    if (resposta_iniciada || (!certificado_sem_resposta && !alerta_de_certificado(alerta))) return false;
    switch (codigo) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return true;
        default:
            return false;
    }
}

std::chrono::milliseconds margem_total() {
    const long long m = g_margem_ms.load();
    return m >= 0 ? std::chrono::milliseconds(m) : MARGEM_TOTAL_PADRAO;
}

void definir_margem_total(std::optional<std::chrono::milliseconds> margem) {
    g_margem_ms = margem ? std::max<long long>(0, margem->count()) : -1;
}

bool curl_com_openssl() {
    iniciar_curl();
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v && (v->features & CURL_VERSION_SSL) && v->ssl_version && std::strstr(v->ssl_version, "OpenSSL");
}

Conexao::Conexao() = default;
Conexao::~Conexao() = default;

void Conexao::fechar() { h_.reset(); }

Resultado Conexao::trocar(const Pedido& p) {
    iniciar_curl();
    if (!h_) {
        h_.reset(curl_easy_init());
        if (!h_) throw std::bad_alloc();
    }
    CURL* h = h_.get();
    Resultado r;
    Troca t;
    t.p = &p;
    t.r = &r;
    t.limite_total = p.limite_total > 0 ? p.limite_total
                                        : (p.limite_ler > 0 ? p.limite_ler : 86400.0) +
                                              std::chrono::duration<double>(margem_total()).count();
    r.limite_total = t.limite_total;
    std::optional<GravacaoArquivo> arquivo;
    if (p.arquivo) t.arquivo = &arquivo.emplace(*p.arquivo, r.arquivo);
    char erro[CURL_ERROR_SIZE] = {0};

    std::unique_ptr<curl_slist, LiberaLista> lista;
    for (const auto& linha : p.cabecalhos) {
        curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
        if (!nova) throw std::bad_alloc();
        // The list's head (the same one once there is one) owns every line.
        static_cast<void>(lista.release());
        lista.reset(nova);
    }

    // Options do not carry over between exchanges; live connections do.
    curl_easy_reset(h);
    Opcoes opcao(h, r);
    opcao(CURLOPT_URL, p.url.c_str(), "CURLOPT_URL");
    opcao(CURLOPT_PROTOCOLS_STR, p.permitir_http ? "https,http" : "https", "CURLOPT_PROTOCOLS_STR");
    opcao(CURLOPT_FOLLOWLOCATION, 0L, "CURLOPT_FOLLOWLOCATION");
    opcao(CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL");
    opcao(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), "CURLOPT_HTTP_VERSION");
    opcao(CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER");
    opcao(CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST");
    opcao(CURLOPT_SSLVERSION, p.tls_versao, "CURLOPT_SSLVERSION");
    // The extra roots go into each connection's own store; a cached store
    // would be shared with other handles.
    opcao(CURLOPT_CA_CACHE_TIMEOUT, 0L, "CURLOPT_CA_CACHE_TIMEOUT");
    opcao(CURLOPT_SSL_CTX_FUNCTION, ao_contexto_tls, "CURLOPT_SSL_CTX_FUNCTION");
    opcao(CURLOPT_SSL_CTX_DATA, &t, "CURLOPT_SSL_CTX_DATA");
    if (!p.retomar_sessao_tls) opcao(CURLOPT_SSL_SESSIONID_CACHE, 0L, "CURLOPT_SSL_SESSIONID_CACHE");
    if (p.sem_proxy) opcao(CURLOPT_PROXY, "", "CURLOPT_PROXY");
    if (p.caminho_literal) opcao(CURLOPT_PATH_AS_IS, 1L, "CURLOPT_PATH_AS_IS");
    if (!p.agente.empty()) opcao(CURLOPT_USERAGENT, p.agente.c_str(), "CURLOPT_USERAGENT");
    if (p.codificacoes) opcao(CURLOPT_ACCEPT_ENCODING, p.codificacoes->c_str(), "CURLOPT_ACCEPT_ENCODING");
    opcao(CURLOPT_TCP_KEEPALIVE, 1L, "CURLOPT_TCP_KEEPALIVE");
    if (p.limite_conectar > 0)
        opcao(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(p.limite_conectar * 1000), "CURLOPT_CONNECTTIMEOUT_MS");
    opcao(CURLOPT_PREREQFUNCTION, ao_preparar, "CURLOPT_PREREQFUNCTION");
    opcao(CURLOPT_PREREQDATA, &t, "CURLOPT_PREREQDATA");
    opcao(CURLOPT_NOPROGRESS, 0L, "CURLOPT_NOPROGRESS");
    opcao(CURLOPT_XFERINFOFUNCTION, ao_progresso, "CURLOPT_XFERINFOFUNCTION");
    opcao(CURLOPT_XFERINFODATA, &t, "CURLOPT_XFERINFODATA");
    opcao(CURLOPT_WRITEFUNCTION, ao_escrever, "CURLOPT_WRITEFUNCTION");
    opcao(CURLOPT_WRITEDATA, &t, "CURLOPT_WRITEDATA");
    opcao(CURLOPT_HEADERFUNCTION, ao_cabecalho, "CURLOPT_HEADERFUNCTION");
    opcao(CURLOPT_HEADERDATA, &t, "CURLOPT_HEADERDATA");
    opcao(CURLOPT_ERRORBUFFER, erro, "CURLOPT_ERRORBUFFER");
    opcao(CURLOPT_HTTPHEADER, lista.get(), "CURLOPT_HTTPHEADER");
    if (p.metodo == "HEAD") {
        opcao(CURLOPT_NOBODY, 1L, "CURLOPT_NOBODY");
    } else if (p.corpo) {
        opcao(CURLOPT_POST, 1L, "CURLOPT_POST");
        opcao(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.corpo->size()), "CURLOPT_POSTFIELDSIZE_LARGE");
        opcao(CURLOPT_POSTFIELDS, p.corpo->empty() ? "" : p.corpo->data(), "CURLOPT_POSTFIELDS");
        if (p.metodo != "POST") opcao(CURLOPT_CUSTOMREQUEST, p.metodo.c_str(), "CURLOPT_CUSTOMREQUEST");
    } else if (p.metodo == "GET") {
        opcao(CURLOPT_HTTPGET, 1L, "CURLOPT_HTTPGET");
    } else {
        opcao(CURLOPT_CUSTOMREQUEST, p.metodo.c_str(), "CURLOPT_CUSTOMREQUEST");
    }
    if (r.opcao_recusada) {
        curl_easy_reset(h);
        return r;
    }

    r.codigo = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &r.verificacao);
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &r.conexoes_novas);
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &r.tamanho_pedido);
    char* redirecionamento = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirecionamento) == CURLE_OK && redirecionamento)
        r.redirecionamento = redirecionamento;
    r.conectado = t.pronto;
    if (r.codigo != CURLE_OK) r.detalhe = erro[0] ? erro : curl_easy_strerror(r.codigo);
    // Only a whole 200 answer places the file; anything else leaves none.
    if (arquivo && r.codigo == CURLE_OK && r.status == 200) arquivo->concluir();
    if (t.conexao) {
        r.alerta = t.conexao->alerta;
        r.alerta_enviado = t.conexao->alerta_enviado;
        r.pediu_certificado = t.conexao->pediu_certificado;
        r.certificado_sem_resposta =
            t.conexao->pediu_certificado && t.conexao->apresentou && !t.conexao->servidor_respondeu;
    }
    // Nothing of this exchange's stack may be reached by a later one.
    curl_easy_reset(h);
    return r;
}

}  // namespace dorvalen::http
