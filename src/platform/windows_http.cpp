/*
 * Carries out WinHTTP-style calls as one blocking exchange per request and replays its outcome
 * step by step. Handles are object addresses in one locked map; a lookup gives back a shared
 * pointer, and a request keeps its connection, which keeps its session. Settings come down that
 * chain and meet in WinHttpSendRequest, which does the whole transfer and stores status, headers,
 * body and any late error in the request. The receive, query and read calls only hand out what is
 * stored there, so the send has to come first.
 */
#include "platform/windows_http.hpp"
#include "platform/windows_http_costura.hpp"

#include "base/openssl.hpp"
#include "base/texto.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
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

#include "http/transporte.hpp"
#include "platform/windows_interno.hpp"
#include "platform/windows_sistema.hpp"

namespace plataforma::win {

namespace {

enum class Tipo { sessao, conexao, requisicao };

// The tag is set by the derived constructor, and achar relies on it: its static cast is right only
// while each derived type passes its own Tipo value.
struct Objeto {
    explicit Objeto(Tipo t) : tipo(t) {}
    virtual ~Objeto() = default;
    Tipo tipo;
};

// Protocols and decompression are read at send time, so a change also reaches requests already
// open. The time-outs are copied when a request is opened, so a later change does not.
struct Sessao : Objeto {
    Sessao() : Objeto(Tipo::sessao) {}
    std::string agente;
    DWORD acesso = 0;
    DWORD protocolos = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    DWORD descompressao = 0;
    // In milliseconds; the send divides by 1000.0, so 60000 becomes 60 seconds.
    int t_conexao = 60000, t_envio = 30000, t_recepcao = 30000;
};

struct Conexao : Objeto {
    Conexao() : Objeto(Tipo::conexao) {}
    // Keeps the session's settings alive even after its own handle is closed.
    std::shared_ptr<Sessao> sessao;
    std::string host;
    WORD porta = 0;
    dorvalen::http::Conexao http;
    std::mutex uso;  // one transfer at a time on the handle
};

// Serves a single exchange: the fields above the outcome are its input, and the send fills in the
// rest.
struct Requisicao : Objeto {
    Requisicao() : Objeto(Tipo::requisicao) {}
    std::shared_ptr<Conexao> conexao;
    std::string verbo, caminho;
    bool seguro = false;
    int t_conexao = 60000, t_envio = 30000, t_recepcao = 30000;
    std::shared_ptr<const interno::Entrada> certificado;
    // Outcome of the exchange, handed out by the later calls.
    bool enviada = false;
    // erro_recepcao is reported by WinHttpReceiveResponse, erro_leitura by
    // WinHttpQueryDataAvailable once the stored body is used up. Zero means no failure.
    DWORD erro_envio = 0, erro_recepcao = 0, erro_leitura = 0;
    bool resposta = false;
    long status = 0;
    std::string cabecalhos;  // the last response's raw header block
    std::string corpo;
    // Read position in corpo. Only WinHttpReadData moves it, by no more than what is left, so
    // corpo.size() - lido cannot wrap around.
    std::size_t lido = 0;
    // Own copy of the caller's body; the transport gets a view into it, so it must not change
    // during the exchange.
    std::vector<std::uint8_t> envio;
};

// Guards the handle map and the two source functions below; the test switches and counters are
// atomic and need no lock.
std::mutex trava_handles;
std::map<HINTERNET, std::shared_ptr<Objeto>> handles;
std::function<std::string()> fonte_raizes;
std::function<std::uint64_t()> fonte_limite;
std::atomic<bool> sem_proxy_auto{false}, sem_tls13{false}, sem_status{false};
std::atomic<int> n_conexoes{0};
std::atomic<DWORD> protocolos_vistos{0}, acesso_visto{0};

// Gives null both for an unknown handle and for one of another type. The shared pointer keeps the
// object alive for the caller even if another thread closes the handle meanwhile.
template <class T>
std::shared_ptr<T> achar(HINTERNET h, Tipo t) {
    std::lock_guard g(trava_handles);
    auto it = handles.find(h);
    if (it == handles.end() || it->second->tipo != t) return nullptr;
    return std::static_pointer_cast<T>(it->second);
}

// The object's address is its handle, taken before the move empties the pointer. Two live objects
// cannot share an address, so an entry is not overwritten.
HINTERNET registrar(std::shared_ptr<Objeto> o) {
    HINTERNET h = o.get();
    std::lock_guard g(trava_handles);
    handles[h] = std::move(o);
    return h;
}

// Lets WinHttpSetOption tell an unknown handle from a live one of the wrong type, which achar
// reports alike.
bool tipo_de(HINTERNET h, Tipo& t) {
    std::lock_guard g(trava_handles);
    auto it = handles.find(h);
    if (it == handles.end()) return false;
    t = it->second->tipo;
    return true;
}

using dorvalen::texto::minusculas_ascii;

// With the default limit of 64 MiB the transport is given 65 MiB.
constexpr std::uint64_t FOLGA_RESPOSTA = std::uint64_t{1024} * 1024;

// The Windows code of a failed exchange, from what the transport saw.
DWORD codigo_windows(const dorvalen::http::Resultado& r) {
    // The server sent a certificate alert, or asked for the certificate, got
    // it and dropped the connection without a word: it did not accept it.
    if (dorvalen::http::recusou_certificado(r.codigo, r.resposta_iniciada, r.alerta, r.certificado_sem_resposta))
        return ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED;
    // These flags are looked at before the curl code, so a time-out or an oversize answer keeps
    // its own error whatever code came with it.
    if (r.tempo_parado || r.tempo_total) return ERROR_WINHTTP_TIMEOUT;
    if (r.resposta_grande) return ERROR_NOT_ENOUGH_MEMORY;
    switch (r.codigo) {
        case CURLE_OPERATION_TIMEDOUT: return ERROR_WINHTTP_TIMEOUT;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT: return ERROR_WINHTTP_CANNOT_CONNECT;
        case CURLE_URL_MALFORMAT: return ERROR_WINHTTP_INVALID_URL;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY: return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        // Trust, cipher and handshake failures share one code; a refused client certificate was
        // already picked out above and does not get here.
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return ERROR_WINHTTP_SECURE_FAILURE;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE: return ERROR_WINHTTP_CONNECTION_ERROR;
        default: return ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

}  // namespace

void definir_fonte_raizes(std::function<std::string()> fonte) {
    std::lock_guard g(trava_handles);
    fonte_raizes = std::move(fonte);
}

// Passing an empty function brings the default limit back, since the send tests it before calling.
void definir_fonte_limite(std::function<std::uint64_t()> fonte) {
    std::lock_guard g(trava_handles);
    fonte_limite = std::move(fonte);
}

// Accepts three access types and no flags; the proxy arguments are ignored. An automatic-proxy
// refusal gives the same error as a bad argument, so the caller can try again with another access
// type.
HINTERNET WinHttpOpen(LPCWSTR agente, DWORD acesso, LPCWSTR /*proxy*/, LPCWSTR /*excecoes*/, DWORD flags) {
    contar_chamada("WinHttpOpen");
    if ((acesso == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY && sem_proxy_auto) ||
        (acesso != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && acesso != WINHTTP_ACCESS_TYPE_NO_PROXY &&
         acesso != WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) ||
        flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = std::make_shared<Sessao>();
    s->agente = interno::de_u16(agente);
    s->acesso = acesso;
    acesso_visto = acesso;
    return registrar(s);
}

// On a request the values apply to it alone; on a session they apply to requests opened
// afterwards. A connection handle is refused as invalid, and the name-resolution time-out is
// ignored.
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

// Checks the handle first, then the value, then the option. Protocols and decompression belong to
// a session and the certificate to a request; a live handle of the wrong type gets its own error
// code.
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
        // Copied bytewise because the caller's pointer need not be aligned for a DWORD.
        DWORD v;
        std::memcpy(&v, valor, sizeof v);
        if (opcao == WINHTTP_OPTION_DECOMPRESSION) {
            s->descompressao = v;
            return TRUE_;
        }
        const DWORD conhecidos = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
        // Refuses unknown bits, a value with no protocol at all, and TLS 1.3 while the test switch
        // is on. The session keeps its earlier protocols then, so a caller can retry with TLS 1.2
        // alone.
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
        // A wrong size or a context that is not live both end as an invalid parameter.
        auto e = tamanho == sizeof(CERT_CONTEXT) ? interno::entrada_de(static_cast<PCC>(valor)) : nullptr;
        if (!e) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE_;
        }
        // The request shares ownership of the entry, so it stays valid here for as long as the
        // request needs it.
        r->certificado = e;
        return TRUE_;
    }
    SetLastError(ERROR_WINHTTP_INVALID_OPTION);
    return FALSE_;
}

// Only records the target; no network work happens until a request is sent.
HINTERNET WinHttpConnect(HINTERNET sessao, LPCWSTR host, WORD porta, DWORD reservado) {
    contar_chamada("WinHttpConnect");
    auto s = achar<Sessao>(sessao, Tipo::sessao);
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string h = interno::de_u16(host);
    // The host is later pasted into a URL, where these characters would change its meaning: in
    // "a@b" the part before the sign would be read as a user name and "b" as the host.
    if (h.empty() || reservado != 0 || h.find_first_of("/ \r\n@") != std::string::npos) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return nullptr;
    }
    auto c = std::make_shared<Conexao>();
    c->sessao = s;
    c->host = h;
    // Port 0 means 443 whatever the scheme, which is known only once a request is opened.
    c->porta = porta ? porta : 443;
    return registrar(c);
}

// A null verb becomes GET and a null path "/". Version, referrer and accepted types are ignored.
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
    // The path follows the port directly in the URL, so it must start with a slash: "a?b=1"
    // becomes "/a?b=1".
    if (r->caminho.empty() || r->caminho[0] != '/') r->caminho = "/" + r->caminho;
    r->seguro = flags & WINHTTP_FLAG_SECURE;
    // A snapshot, so WinHttpSetTimeouts on this request leaves the session and its other requests
    // alone.
    r->t_conexao = c->sessao->t_conexao;
    r->t_envio = c->sessao->t_envio;
    r->t_recepcao = c->sessao->t_recepcao;
    return registrar(r);
}

// Runs the complete exchange before returning. It checks the arguments, prepares roots and client
// key, builds the transport's request, performs it under the connection's lock and sorts any
// failure to the call that should report it.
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
    // The whole body must come with this call: a total larger than the given part, meant to be
    // followed by more writes, is refused.
    if (tam_total != tam_corpo || (tam_corpo && !corpo)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE_;
    }
    // Set before the steps that can fail, so a send that fails past this point also uses up the
    // handle and a retry needs a new request.
    r->enviada = true;
    const auto& c = *r->conexao;
    const Sessao& s = *c.sessao;

    // The TLS layer reaches the certificate's key by itself; a token that is
    // gone or whose PIN is refused breaks the secure channel.
    dorvalen::http::Pedido t;
    std::string arquivo_raizes;
    std::uint64_t limite = dorvalen::http::LIMITE_RESPOSTA_PADRAO;
    {
        // Both sources run while the handle lock is held. They must not call back into functions
        // that take it, such as the handle calls here, because the mutex is not recursive and the
        // thread would block on itself.
        std::lock_guard g(trava_handles);
        if (fonte_raizes) arquivo_raizes = fonte_raizes();
        if (fonte_limite) limite = fonte_limite();
    }
    // WinHTTP streams the answer and its reader counts the bytes; this
    // stand-in holds it whole, so it keeps a little more than the reader
    // allows (room for the headers) and then fails the read.
    t.limite_resposta = limite + FOLGA_RESPOSTA;
    // The extra trusted roots, read anew for every request.
    const auto raizes = dorvalen::ler_certificados_pem(arquivo_raizes);
    if (!raizes) {
        SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
        return FALSE_;
    }
    // The transport gets bare pointers, so raizes, cert and chave are locals of the whole function
    // and outlive the exchange below.
    for (const auto& x : *raizes) t.raizes.push_back(x.get());
    dorvalen::X509Ptr cert;
    dorvalen::ChavePtr chave;
    // A certificate set on a plain http request is left unused. The token is asked anew at each
    // send, so one removed since the option was set is noticed.
    if (r->certificado && r->seguro) {
        auto info = interno::info_chave_atual(*r->certificado);
        EstadoToken estado = info ? interno::estado_token(*r->certificado, *info) : EstadoToken::removido;
        // A cancelled PIN still means the user was asked, so it counts as a prompt.
        if (estado == EstadoToken::pin_cancelado) interno::contar_pedido_pin();
        if (estado != EstadoToken::ok) {
            SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
            return FALSE_;
        }
        // The key is handed to the handshake in memory (the SSL_CTX callback).
        DWORD erro_chave = 0;
        chave.reset(interno::carregar_chave(*r->certificado, erro_chave).release());
        // d2i_X509 moves the pointer it is given, hence a separate variable instead of the
        // vector's own data pointer.
        const unsigned char* p = r->certificado->der.data();
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(r->certificado->der.size())));
        if (!cert || !chave) {
            SetLastError(ERROR_WINHTTP_SECURE_FAILURE);
            return FALSE_;
        }
        t.cert = cert.get();
        t.chave = chave.get();
    }

    std::vector<std::string> linhas;
    if (cabecalhos) {
        std::string txt = tam_cabecalhos == HEADERS_ZERO_TERMINATED ? interno::de_u16(cabecalhos)
                                                                    : interno::de_u16(cabecalhos, tam_cabecalhos);
        std::size_t i = 0;
        // Cuts at each CRLF and drops empty pieces. For "A: 1\r\nB: 2\r\n" (12 characters) the
        // cuts fall at 4 and 10; the last round starts at 12, finds an empty piece and ends the
        // loop. A text without a closing CRLF still yields its last line.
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
    t.cabecalhos = linhas;
    // In a libcurl header list, a name with nothing after the colon removes the header curl would
    // add by itself. Accept is removed only if the caller gave none; the colon in the test keeps
    // "Accept-Encoding:" from counting as one.
    t.cabecalhos.push_back("Expect:");
    if (!tem_accept) t.cabecalhos.push_back("Accept:");

    if (tam_corpo) {
        const auto* b = static_cast<const std::uint8_t*>(corpo);
        r->envio.assign(b, b + tam_corpo);
    }

    // A colon in the host means an IPv6 address, which a URL needs in brackets: "::1" with port
    // 443 gives "[::1]:443".
    std::string host = c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host;
    t.url = std::string(r->seguro ? "https://" : "http://") + host + ":" + std::to_string(c.porta) + r->caminho;
    t.metodo = r->verbo;
    t.caminho_literal = true;
    t.permitir_http = true;
    t.agente = s.agente;
    // No TLS session resumption: each new connection makes a full handshake
    // with the certificate, as servers that check client certificates expect.
    t.retomar_sessao_tls = false;
    // curl keeps the highest version in the upper bits of the same number, so the two are joined
    // with a bitwise or. Both flags give the range 1.2 to 1.3; one flag alone makes lowest and
    // highest the same.
    const long max_tls = (s.protocolos & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) ? CURL_SSLVERSION_MAX_TLSv1_3
                                                                             : CURL_SSLVERSION_MAX_TLSv1_2;
    const long min_tls = (s.protocolos & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2) ? CURL_SSLVERSION_TLSv1_2
                                                                             : CURL_SSLVERSION_TLSv1_3;
    t.tls_versao = min_tls | max_tls;
    t.sem_proxy = s.acesso == WINHTTP_ACCESS_TYPE_NO_PROXY;
    // Both flags give "gzip, deflate"; with neither, no encoding is set on the request.
    if (s.descompressao & (WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE)) {
        std::string enc;
        if (s.descompressao & WINHTTP_DECOMPRESSION_FLAG_GZIP) enc = "gzip";
        if (s.descompressao & WINHTTP_DECOMPRESSION_FLAG_DEFLATE) enc += enc.empty() ? "deflate" : ", deflate";
        t.codificacoes = enc;
    }
    // WinHTTP's send and receive time-outs are limits on each wait for data.
    t.limite_conectar = r->t_conexao / 1000.0;
    // One limit serves both directions, so the larger wins: 30000 and 90000 give 90 seconds.
    t.limite_ler = std::max(r->t_envio, r->t_recepcao) / 1000.0;
    // An empty POST or PUT still gets a zero-length body, while an empty GET gets none. HEAD is
    // sent without a body even when the caller gave one.
    if (r->verbo != "HEAD" && (!r->envio.empty() || r->verbo == "POST" || r->verbo == "PUT"))
        t.corpo = std::string_view(reinterpret_cast<const char*>(r->envio.data()), r->envio.size());

    // Requests of the same connection take turns here, since they share one transport object;
    // other connections go on in parallel.
    std::lock_guard uso(r->conexao->uso);
    dorvalen::http::Resultado res = r->conexao->http.trocar(t);
    n_conexoes += static_cast<int>(res.conexoes_novas);
    r->status = res.status;
    // Joined with no separator added, as the lines come from the transport.
    for (const auto& l : res.cabecalhos) r->cabecalhos += l;
    r->resposta = res.resposta_iniciada;
    // What arrived before a failure stays readable; a cut answer fails the
    // read that reaches its end.
    r->corpo = std::move(res.corpo);

    if (res.codigo != CURLE_OK) {
        const DWORD cod = codigo_windows(res);
        // Which WinHTTP call the failure belongs to: before the request went out
        // it is the send; before any reply it is the receive; else the read.
        if (cod == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED || res.tamanho_pedido <= 0 || res.opcao_recusada) {
            SetLastError(cod);
            return FALSE_;
        }
        // Kept for later instead of failing the send. If 5000 bytes of a longer answer arrive
        // before the connection breaks, the receive succeeds, the 5000 bytes can be read, and the
        // next availability query fails.
        if (!r->resposta) r->erro_recepcao = cod;
        else r->erro_leitura = cod;
    }
    return TRUE_;
}

// Does not wait for anything: the exchange ended inside the send, and this reports the error kept
// there for a reply that did not begin.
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

// Answers two queries, the numeric status and the raw header block. A missing or small buffer
// fails with the needed size in tamanho, so a caller can ask once for the size and again for the
// data.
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
        // Sizes are in bytes, and the needed size includes the closing null while the size
        // reported on success does not: 100 UTF-16 units need 202 bytes and report 200.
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

// Offers at most 8192 bytes at a time and moves nothing: 20000 stored bytes, read as offered, come
// out as 8192, 8192 and 3616. Success with 0 marks the normal end.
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
    // The stored error waits until the last byte is read, so the part that did arrive is handed
    // out first.
    if (resta == 0 && r->erro_leitura) {
        SetLastError(r->erro_leitura);
        return FALSE_;
    }
    *disponivel = static_cast<DWORD>(std::min<std::size_t>(resta, 8192));
    return TRUE_;
}

// Copies the smaller of what is asked and what is left, then moves the position. At the end it
// succeeds with 0 bytes read.
BOOL WinHttpReadData(HINTERNET req, void* buffer, DWORD a_ler, DWORD* lidos) {
    contar_chamada("WinHttpReadData");
    auto r = achar<Requisicao>(req, Tipo::requisicao);
    if (!r || !lidos || (a_ler && !buffer)) {
        SetLastError(r ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE_;
    }
    const std::size_t n = std::min<std::size_t>(a_ler, r->corpo.size() - r->lido);
    // Skipped for zero bytes, when buffer may be null.
    if (n) std::memcpy(buffer, r->corpo.data() + r->lido, n);
    r->lido += n;
    *lidos = static_cast<DWORD>(n);
    return TRUE_;
}

// Removes only this handle; connections or requests opened from it go on working, as they hold the
// object themselves.
BOOL WinHttpCloseHandle(HINTERNET h) {
    contar_chamada("WinHttpCloseHandle");
    // Declared outside the locked block so that the object, and with it perhaps a whole
    // connection, is destroyed after the lock is released.
    std::shared_ptr<Objeto> o;
    {
        std::lock_guard g(trava_handles);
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
// These switches hold for the whole process until set back, so a test that turns one on must turn
// it off again.
void recusar_proxy_automatico(bool v) { sem_proxy_auto = v; }
void recusar_tls13(bool v) { sem_tls13 = v; }
void falhar_consulta_status(bool v) { sem_status = v; }
// A running total that nothing here resets; tests compare the values before and after.
int conexoes_tcp() { return n_conexoes; }
// Counts map entries, not live objects: a closed session still held by a connection no longer
// counts.
int handles_abertos() {
    std::lock_guard g(trava_handles);
    return static_cast<int>(handles.size());
}
DWORD ultimos_protocolos() { return protocolos_vistos; }
DWORD ultimo_acesso() { return acesso_visto; }
}  // namespace teste

}  // namespace plataforma::win
