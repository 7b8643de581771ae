#include "platform/windows_http.hpp"

#include "base/texto.hpp"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/windows_interno.hpp"
#include "platform/windows_sistema.hpp"

namespace plataforma::win {

namespace {

enum class Tipo { sessao, conexao, requisicao };

struct Objeto {
    explicit Objeto(Tipo t) : tipo(t) {}
    virtual ~Objeto() = default;
    Tipo tipo;
};

struct Sessao : Objeto {
    Sessao() : Objeto(Tipo::sessao) {}
    std::string agente;
    DWORD acesso = 0;
    DWORD protocolos = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    DWORD descompressao = 0;
    int t_conexao = 60000, t_envio = 30000, t_recepcao = 30000;
};

struct LiberaCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Conexao : Objeto {
    Conexao() : Objeto(Tipo::conexao) {}
    std::shared_ptr<Sessao> sessao;
    std::string host;
    WORD porta = 0;
    std::unique_ptr<CURL, LiberaCurl> curl;
    std::mutex uso;  // one transfer at a time on the curl handle
};

struct Requisicao : Objeto {
    Requisicao() : Objeto(Tipo::requisicao) {}
    std::shared_ptr<Conexao> conexao;
    std::string verbo, caminho;
    bool seguro = false;
    int t_conexao = 60000, t_envio = 30000, t_recepcao = 30000;
    std::shared_ptr<const interno::Entrada> certificado;
    // Outcome of the exchange, handed out by the later calls.
    bool enviada = false;
    DWORD erro_envio = 0, erro_recepcao = 0, erro_leitura = 0;
    bool resposta = false;
    long status = 0;
    std::string cabecalhos;  // the last response's raw header block
    std::vector<std::uint8_t> corpo;
    std::size_t lido = 0;
    std::chrono::steady_clock::time_point ultimo_movimento;
    curl_off_t ultimo_total = -1;
    std::vector<std::uint8_t> envio;
};

std::mutex trava;
std::map<HINTERNET, std::shared_ptr<Objeto>> handles;
std::function<std::string()> fonte_raizes;
std::atomic<bool> sem_proxy_auto{false}, sem_tls13{false}, sem_status{false};
std::atomic<int> n_conexoes{0};
std::atomic<DWORD> protocolos_vistos{0}, acesso_visto{0};

template <class T>
std::shared_ptr<T> achar(HINTERNET h, Tipo t) {
    std::lock_guard g(trava);
    auto it = handles.find(h);
    if (it == handles.end() || it->second->tipo != t) return nullptr;
    return std::static_pointer_cast<T>(it->second);
}

HINTERNET registrar(std::shared_ptr<Objeto> o) {
    HINTERNET h = o.get();
    std::lock_guard g(trava);
    handles[h] = std::move(o);
    return h;
}

bool tipo_de(HINTERNET h, Tipo& t) {
    std::lock_guard g(trava);
    auto it = handles.find(h);
    if (it == handles.end()) return false;
    t = it->second->tipo;
    return true;
}

using dorvalen::texto::minusculas_ascii;

// Everything the TLS handshake of one transfer needs from us.
struct Tls {
    X509* cert = nullptr;
    EVP_PKEY* chave = nullptr;
    std::string raizes;
    bool pediu_certificado = false;  // the server sent a CertificateRequest
    ~Tls() {
        X509_free(cert);
        EVP_PKEY_free(chave);
    }
};

void ao_ver_mensagem_tls(int escrita, int, int tipo, const void* buf, std::size_t n, SSL*, void* dados) {
    if (!escrita && tipo == SSL3_RT_HANDSHAKE && n > 0 &&
        static_cast<const unsigned char*>(buf)[0] == SSL3_MT_CERTIFICATE_REQUEST)
        static_cast<Tls*>(dados)->pediu_certificado = true;
}

CURLcode preparar_ssl(CURL*, void* ssl_ctx, void* dados) {
    auto* tls = static_cast<Tls*>(dados);
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    SSL_CTX_set_msg_callback(ctx, ao_ver_mensagem_tls);
    SSL_CTX_set_msg_callback_arg(ctx, tls);
    if (!tls->raizes.empty()) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(tls->raizes.c_str(), "r"), BIO_free);
        if (!bio) return CURLE_SSL_CACERT_BADFILE;
        X509_STORE* loja = SSL_CTX_get_cert_store(ctx);
        while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(loja, x);
            X509_free(x);
        }
    }
    if (tls->cert && tls->chave) {
        if (SSL_CTX_use_certificate(ctx, tls->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, tls->chave) != 1)
            return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

std::size_t ao_receber_corpo(char* p, std::size_t t, std::size_t n, void* dados) {
    auto* r = static_cast<Requisicao*>(dados);
    r->corpo.insert(r->corpo.end(), p, p + t * n);
    r->ultimo_movimento = std::chrono::steady_clock::now();
    return t * n;
}

std::size_t ao_receber_cabecalho(char* p, std::size_t t, std::size_t n, void* dados) {
    auto* r = static_cast<Requisicao*>(dados);
    std::string linha(p, t * n);
    if (linha.rfind("HTTP/", 0) == 0) r->cabecalhos.clear();  // a new response block (after 100 Continue)
    r->cabecalhos += linha;
    r->resposta = true;
    r->ultimo_movimento = std::chrono::steady_clock::now();
    return t * n;
}

// WinHTTP's send and receive time-outs are limits on each wait for data.
int ao_progredir(void* dados, curl_off_t, curl_off_t recebido, curl_off_t, curl_off_t enviado) {
    auto* r = static_cast<Requisicao*>(dados);
    auto agora = std::chrono::steady_clock::now();
    if (recebido + enviado != r->ultimo_total) {
        r->ultimo_total = recebido + enviado;
        r->ultimo_movimento = agora;
    }
    const int limite = std::max(r->t_envio, r->t_recepcao);
    if (limite <= 0) return 0;
    auto parado = std::chrono::duration_cast<std::chrono::milliseconds>(agora - r->ultimo_movimento).count();
    return parado > limite ? 1 : 0;
}

bool contem(const std::string& s, const char* t) { return s.find(t) != std::string::npos; }

// A TLS alert that is about the client's own certificate.
bool recusa_certificado(const std::string& msg) {
    const std::string m = minusculas_ascii(msg);
    return contem(m, "certificate required") || contem(m, "bad certificate") || contem(m, "unknown ca") ||
           contem(m, "certificate unknown") || contem(m, "unsupported certificate") ||
           contem(m, "certificate revoked") || contem(m, "certificate expired") || contem(m, "access denied");
}

DWORD codigo_windows(CURLcode c, const std::string& msg) {
    switch (c) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_ABORTED_BY_CALLBACK: return ERROR_WINHTTP_TIMEOUT;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT: return ERROR_WINHTTP_CANNOT_CONNECT;
        case CURLE_URL_MALFORMAT: return ERROR_WINHTTP_INVALID_URL;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY: return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return recusa_certificado(msg) ? ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED : ERROR_WINHTTP_SECURE_FAILURE;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return recusa_certificado(msg) ? ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED : ERROR_WINHTTP_CONNECTION_ERROR;
        default: return ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

std::once_flag curl_iniciado;

}  // namespace

void definir_fonte_raizes(std::function<std::string()> fonte) {
    std::lock_guard g(trava);
    fonte_raizes = std::move(fonte);
}

HINTERNET WinHttpOpen(LPCWSTR agente, DWORD acesso, LPCWSTR /*proxy*/, LPCWSTR /*excecoes*/, DWORD flags) {
    contar_chamada("WinHttpOpen");
    if ((acesso == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY && sem_proxy_auto) ||
        (acesso != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && acesso != WINHTTP_ACCESS_TYPE_NO_PROXY &&
         acesso != WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) ||
        flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::call_once(curl_iniciado, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto s = std::make_shared<Sessao>();
    s->agente = interno::de_u16(agente);
    s->acesso = acesso;
    acesso_visto = acesso;
    return registrar(s);
}

BOOL WinHttpSetTimeouts(HINTERNET h, int /*resolucao*/, int conexao, int envio, int recepcao) {
    contar_chamada("WinHttpSetTimeouts");
    if (auto r = achar<Requisicao>(h, Tipo::requisicao)) {
        r->t_conexao = conexao;
        r->t_envio = envio;
        r->t_recepcao = recepcao;
        return TRUE_;
    }
    if (auto s = achar<Sessao>(h, Tipo::sessao)) {
        s->t_conexao = conexao;
        s->t_envio = envio;
        s->t_recepcao = recepcao;
        return TRUE_;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
}

BOOL WinHttpSetOption(HINTERNET h, DWORD opcao, void* valor, DWORD tamanho) {
    contar_chamada("WinHttpSetOption");
    Tipo t;
    if (!tipo_de(h, t)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE_;
    }
    if (!valor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE_;
    }
    if (opcao == WINHTTP_OPTION_SECURE_PROTOCOLS || opcao == WINHTTP_OPTION_DECOMPRESSION) {
        auto s = achar<Sessao>(h, Tipo::sessao);
        if (!s) {
            SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
            return FALSE_;
        }
        if (tamanho != sizeof(DWORD)) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE_;
        }
        DWORD v;
        std::memcpy(&v, valor, sizeof v);
        if (opcao == WINHTTP_OPTION_DECOMPRESSION) {
            s->descompressao = v;
            return TRUE_;
        }
        const DWORD conhecidos = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
        if ((v & ~conhecidos) || !(v & conhecidos) || ((v & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) && sem_tls13)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE_;
        }
        s->protocolos = v;
        protocolos_vistos = v;
        return TRUE_;
    }
    if (opcao == WINHTTP_OPTION_CLIENT_CERT_CONTEXT) {
        auto r = achar<Requisicao>(h, Tipo::requisicao);
        if (!r) {
            SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
            return FALSE_;
        }
        auto e = tamanho == sizeof(CERT_CONTEXT) ? interno::entrada_de(static_cast<PCC>(valor)) : nullptr;
        if (!e) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE_;
        }
        r->certificado = e;
        return TRUE_;
    }
    SetLastError(ERROR_WINHTTP_INVALID_OPTION);
    return FALSE_;
}

HINTERNET WinHttpConnect(HINTERNET sessao, LPCWSTR host, WORD porta, DWORD reservado) {
    contar_chamada("WinHttpConnect");
    auto s = achar<Sessao>(sessao, Tipo::sessao);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string h = interno::de_u16(host);
    if (h.empty() || reservado != 0 || h.find_first_of("/ \r\n@") != std::string::npos) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return nullptr;
    }
    auto c = std::make_shared<Conexao>();
    c->sessao = s;
    c->host = h;
    c->porta = porta ? porta : 443;
    c->curl.reset(curl_easy_init());
    if (!c->curl) {
        SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
        return nullptr;
    }
    return registrar(c);
}

HINTERNET WinHttpOpenRequest(HINTERNET conexao, LPCWSTR verbo, LPCWSTR caminho, LPCWSTR /*versao*/,
                             LPCWSTR /*referencia*/, void* /*tipos_aceitos*/, DWORD flags) {
    contar_chamada("WinHttpOpenRequest");
    auto c = achar<Conexao>(conexao, Tipo::conexao);
    if (!c) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto r = std::make_shared<Requisicao>();
    r->conexao = c;
    r->verbo = verbo ? interno::de_u16(verbo) : "GET";
    r->caminho = caminho ? interno::de_u16(caminho) : "/";
    if (r->caminho.empty() || r->caminho[0] != '/') r->caminho = "/" + r->caminho;
    r->seguro = flags & WINHTTP_FLAG_SECURE;
    r->t_conexao = c->sessao->t_conexao;
    r->t_envio = c->sessao->t_envio;
    r->t_recepcao = c->sessao->t_recepcao;
    return registrar(r);
}

BOOL WinHttpSendRequest(HINTERNET req, LPCWSTR cabecalhos, DWORD tam_cabecalhos, void* corpo, DWORD tam_corpo,
                        DWORD tam_total, ULONG_PTR /*contexto*/) {
    contar_chamada("WinHttpSendRequest");
    auto r = achar<Requisicao>(req, Tipo::requisicao);
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE_;
    }
    if (r->enviada) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE_;
    }
    if (tam_total != tam_corpo || (tam_corpo && !corpo)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE_;
    }
    r->enviada = true;
    const auto& c = *r->conexao;
    const Sessao& s = *c.sessao;

    // The TLS layer reaches the certificate's key by itself; a token that is
    // gone or whose PIN is refused breaks the secure channel.
    Tls tls;
    {
        std::lock_guard g(trava);
        if (fonte_raizes) tls.raizes = fonte_raizes();
    }
    if (r->certificado && r->seguro) {
        auto info = interno::info_chave_atual(*r->certificado);
        EstadoToken estado = info ? interno::estado_token(*r->certificado, *info) : EstadoToken::removido;
        if (estado == EstadoToken::pin_cancelado) interno::contar_pedido_pin();
        if (estado != EstadoToken::ok) {
            SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
            return FALSE_;
        }
        // The key is handed to the handshake in memory (the SSL_CTX callback).
        DWORD erro_chave = 0;
        tls.chave = interno::carregar_chave(*r->certificado, erro_chave).release();
        const unsigned char* p = r->certificado->der.data();
        tls.cert = d2i_X509(nullptr, &p, static_cast<long>(r->certificado->der.size()));
        if (!tls.cert || !tls.chave) {
            SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
            return FALSE_;
        }
    }

    std::vector<std::string> linhas;
    if (cabecalhos) {
        std::string txt = tam_cabecalhos == HEADERS_ZERO_TERMINATED ? interno::de_u16(cabecalhos)
                                                                    : interno::de_u16(cabecalhos, tam_cabecalhos);
        std::size_t i = 0;
        while (i <= txt.size()) {
            std::size_t f = txt.find("\r\n", i);
            if (f == std::string::npos) f = txt.size();
            std::string l = txt.substr(i, f - i);
            if (!l.empty()) linhas.push_back(l);
            i = f + 2;
        }
    }
    bool tem_accept = false;
    for (const auto& l : linhas)
        if (minusculas_ascii(l).rfind("accept:", 0) == 0) tem_accept = true;
    struct curl_slist* lista = nullptr;
    for (const auto& l : linhas) lista = curl_slist_append(lista, l.c_str());
    lista = curl_slist_append(lista, "Expect:");
    if (!tem_accept) lista = curl_slist_append(lista, "Accept:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> dono_lista(lista, curl_slist_free_all);

    if (tam_corpo) {
        const auto* b = static_cast<const std::uint8_t*>(corpo);
        r->envio.assign(b, b + tam_corpo);
    }

    std::lock_guard uso(r->conexao->uso);
    CURL* e = c.curl.get();
    curl_easy_reset(e);  // keeps the live connection
    std::string host = c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host;
    std::string url = std::string(r->seguro ? "https://" : "http://") + host + ":" + std::to_string(c.porta) +
                      r->caminho;
    char erro[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, erro);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(e, CURLOPT_USERAGENT, s.agente.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, lista);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // No TLS session resumption: each new connection makes a full handshake
    // with the certificate, as servers that check client certificates expect.
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // The extra roots are read anew for every new connection; no cached trust store.
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, preparar_ssl);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &tls);
    const long max_tls = (s.protocolos & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) ? CURL_SSLVERSION_MAX_TLSv1_3
                                                                             : CURL_SSLVERSION_MAX_TLSv1_2;
    const long min_tls = (s.protocolos & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2) ? CURL_SSLVERSION_TLSv1_2
                                                                             : CURL_SSLVERSION_TLSv1_3;
    curl_easy_setopt(e, CURLOPT_SSLVERSION, min_tls | max_tls);
    if (s.acesso == WINHTTP_ACCESS_TYPE_NO_PROXY) curl_easy_setopt(e, CURLOPT_PROXY, "");
    if (s.descompressao & (WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE)) {
        std::string enc;
        if (s.descompressao & WINHTTP_DECOMPRESSION_FLAG_GZIP) enc = "gzip";
        if (s.descompressao & WINHTTP_DECOMPRESSION_FLAG_DEFLATE) enc += enc.empty() ? "deflate" : ", deflate";
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, enc.c_str());
    }
    if (r->t_conexao > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r->t_conexao));
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, ao_progredir);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, r.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, ao_receber_corpo);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, ao_receber_cabecalho);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, r.get());
    if (r->verbo == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r->verbo == "GET" && r->envio.empty()) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        if (!r->envio.empty() || r->verbo == "POST" || r->verbo == "PUT") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->envio.empty() ? "" : reinterpret_cast<const char*>(r->envio.data()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->envio.size()));
        }
        if (r->verbo != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r->verbo.c_str());
    }
    r->ultimo_movimento = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(e);
    long novas = 0;
    curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &novas);
    n_conexoes += static_cast<int>(novas);
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r->status);
    long tam_pedido = 0;
    curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &tam_pedido);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, nullptr);

    if (rc != CURLE_OK) {
        const std::string msg = std::string(curl_easy_strerror(rc)) + ": " + erro;
        DWORD cod = codigo_windows(rc, msg);
        // The server asked for the certificate and dropped the connection
        // before answering: it did not accept what we presented (with TLS 1.3
        // its alert can be lost when our request crosses it).
        if (tls.pediu_certificado && !r->resposta &&
            (cod == ERROR_WINHTTP_CONNECTION_ERROR || cod == ERROR_WINHTTP_INVALID_SERVER_RESPONSE))
            cod = ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED;
        // Which WinHTTP call the failure belongs to: before the request went out
        // it is the send; before any reply it is the receive; else the read.
        if (cod == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED || tam_pedido <= 0) {
            SetLastError(cod);
            return FALSE_;
        }
        if (!r->resposta) r->erro_recepcao = cod;
        else r->erro_leitura = cod;
    }
    return TRUE_;
}

BOOL WinHttpReceiveResponse(HINTERNET req, void* /*reservado*/) {
    contar_chamada("WinHttpReceiveResponse");
    auto r = achar<Requisicao>(req, Tipo::requisicao);
    if (!r) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE_;
    }
    if (!r->enviada) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE_;
    }
    if (r->erro_recepcao) {
        SetLastError(r->erro_recepcao);
        return FALSE_;
    }
    return TRUE_;
}

BOOL WinHttpQueryHeaders(HINTERNET req, DWORD nivel, LPCWSTR /*nome*/, void* buffer, DWORD* tamanho,
                         DWORD* /*indice*/) {
    contar_chamada("WinHttpQueryHeaders");
    auto r = achar<Requisicao>(req, Tipo::requisicao);
    if (!r || !tamanho) {
        SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE_;
    }
    if (!r->resposta) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE_;
    }
    if (nivel == (WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER)) {
        if (sem_status) {
            SetLastError(ERROR_WINHTTP_INTERNAL_ERROR);
            return FALSE_;
        }
        if (!buffer || *tamanho < sizeof(DWORD)) {
            *tamanho = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE_;
        }
        DWORD v = static_cast<DWORD>(r->status);
        std::memcpy(buffer, &v, sizeof v);
        *tamanho = sizeof v;
        return TRUE_;
    }
    if (nivel == WINHTTP_QUERY_RAW_HEADERS_CRLF) {
        std::u16string w = interno::para_u16(r->cabecalhos);
        const DWORD precisa = static_cast<DWORD>((w.size() + 1) * sizeof(char16_t));
        if (!buffer || *tamanho < precisa) {
            *tamanho = precisa;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE_;
        }
        std::memcpy(buffer, w.c_str(), precisa);
        *tamanho = precisa - sizeof(char16_t);
        return TRUE_;
    }
    SetLastError(ERROR_WINHTTP_INVALID_OPTION);
    return FALSE_;
}

BOOL WinHttpQueryDataAvailable(HINTERNET req, DWORD* disponivel) {
    contar_chamada("WinHttpQueryDataAvailable");
    auto r = achar<Requisicao>(req, Tipo::requisicao);
    if (!r || !disponivel) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE_;
    }
    if (!r->resposta) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
        return FALSE_;
    }
    const std::size_t resta = r->corpo.size() - r->lido;
    if (resta == 0 && r->erro_leitura) {
        SetLastError(r->erro_leitura);
        return FALSE_;
    }
    *disponivel = static_cast<DWORD>(std::min<std::size_t>(resta, 8192));
    return TRUE_;
}

BOOL WinHttpReadData(HINTERNET req, void* buffer, DWORD a_ler, DWORD* lidos) {
    contar_chamada("WinHttpReadData");
    auto r = achar<Requisicao>(req, Tipo::requisicao);
    if (!r || !lidos || (a_ler && !buffer)) {
        SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE_;
    }
    const std::size_t n = std::min<std::size_t>(a_ler, r->corpo.size() - r->lido);
    if (n) std::memcpy(buffer, r->corpo.data() + r->lido, n);
    r->lido += n;
    *lidos = static_cast<DWORD>(n);
    return TRUE_;
}

BOOL WinHttpCloseHandle(HINTERNET h) {
    contar_chamada("WinHttpCloseHandle");
    std::shared_ptr<Objeto> o;
    {
        std::lock_guard g(trava);
        auto it = handles.find(h);
        if (it == handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE_;
        }
        o = std::move(it->second);
        handles.erase(it);
    }
    return TRUE_;  // the object goes when its last user lets go
}

namespace teste {
void recusar_proxy_automatico(bool v) { sem_proxy_auto = v; }
void recusar_tls13(bool v) { sem_tls13 = v; }
void falhar_consulta_status(bool v) { sem_status = v; }
int conexoes_tcp() { return n_conexoes; }
int handles_abertos() {
    std::lock_guard g(trava);
    return static_cast<int>(handles.size());
}
DWORD ultimos_protocolos() { return protocolos_vistos; }
DWORD ultimo_acesso() { return acesso_visto; }
}  // namespace teste

}  // namespace plataforma::win
