// The WinHTTP stand-in against a loopback HTTPS server that checks client
// certificates: the exchange, keep-alive, and the Windows codes of failures.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "fakes/pki_teste.hpp"
#include "fakes/servidor_https.hpp"
#include "http/transporte_costura.hpp"
#include "apoio/apoio_testes.hpp"
#include "platform/protecao_dados.hpp"
#include "platform/windows_certificados.hpp"
#include "platform/windows_certificados_costura.hpp"
#include "platform/windows_http.hpp"
#include "platform/windows_http_costura.hpp"
#include "platform/windows_interno.hpp"
#include "platform/windows_sistema.hpp"

using namespace plataforma::win;
using dorvalen::fakes::PkiTeste;
using dorvalen::fakes::RespostaRoteirizada;
using dorvalen::fakes::ServidorHttps;

namespace {

// The echo route: what arrived, as JSON, with the client certificate's
// common name; `?status=N` picks the answer's status.
void eco(const httplib::Request& q, httplib::Response& r) {
    nlohmann::ordered_json j;
    j["metodo"] = q.method;
    j["alvo"] = q.target;
    j["corpo"] = q.body;
    nlohmann::ordered_json h = nlohmann::ordered_json::array();
    for (const auto& [k, v] : q.headers) h.push_back({k, v});
    j["cabecalhos"] = h;
    if (auto* ssl = q.ssl) {
        if (X509* c = SSL_get1_peer_certificate(ssl)) {
            char nome[256];
            X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, nome, sizeof nome);
            j["cliente"] = nome;
            X509_free(c);
        }
    }
    r.status = q.has_param("status") ? std::stoi(q.get_param_value("status")) : 200;
    r.set_header("Date", "Mon, 02 Jun 2025 10:20:30 GMT");
    r.set_header("X-Repetido", "primeiro");
    r.set_header("X-Repetido", "segundo");
    r.set_content(j.dump(), "application/json; charset=utf-8");
}

// A certificate from the test root (`estrangeira`: from the root nothing trusts)
// with a key of its own.
dorvalen::fakes::Identidade emitir_cliente(const PkiTeste& pki, const std::string& cn, bool estrangeira = false) {
    dorvalen::fakes::PedidoCertificado p;
    p.sujeito = {{"O", "Dorvalen Testes"}, {"CN", cn}};
    return (estrangeira ? pki.ca_estrangeira() : pki.ca()).emitir(p);
}

struct Troca {
    std::string falhou_em;  // "" when the exchange went through
    DWORD codigo = 0;
    DWORD status = 0;
    std::string cabecalhos;
    std::string corpo;
};

Troca falha(const char* onde) {
    Troca t;
    t.falhou_em = onde;
    t.codigo = GetLastError();
    return t;
}

// One exchange as the store session makes it: open, send, receive, status,
// raw headers, body pieces.
Troca trocar(HINTERNET con, PCC cert, const std::u16string& verbo, const std::u16string& caminho,
             const std::u16string& cabecalhos = u"", const std::string& corpo = "", int t = 60000) {
    Troca r;
    HINTERNET req = WinHttpOpenRequest(con, verbo.c_str(), caminho.c_str(), nullptr, nullptr, nullptr,
                                       WINHTTP_FLAG_SECURE);
    if (!req) return falha("open");
    WinHttpSetTimeouts(req, t, t, t, t);
    if (cert && !WinHttpSetOption(req, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, const_cast<CERT_CONTEXT*>(cert),
                                  sizeof(CERT_CONTEXT))) {
        r = falha("cert");
    } else if (!WinHttpSendRequest(req, cabecalhos.c_str(), HEADERS_ZERO_TERMINATED,
                                   corpo.empty() ? nullptr : const_cast<char*>(corpo.data()),
                                   static_cast<DWORD>(corpo.size()), static_cast<DWORD>(corpo.size()), 0)) {
        r = falha("send");
    } else if (!WinHttpReceiveResponse(req, nullptr)) {
        r = falha("receive");
    } else {
        DWORD tam = 4;
        WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &r.status, &tam,
                            nullptr);
        tam = 0;
        EXPECT_FALSE(WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &tam, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::u16string w(tam / 2 + 1, u'\0');
        if (WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, w.data(), &tam, nullptr))
            r.cabecalhos = interno::de_u16(w.c_str());
        for (;;) {
            DWORD n = 0;
            if (!WinHttpQueryDataAvailable(req, &n)) {
                r.falhou_em = "read";
                r.codigo = GetLastError();
                break;
            }
            if (n == 0) break;
            std::string pedaco(n, '\0');
            DWORD lidos = 0;
            EXPECT_TRUE(WinHttpReadData(req, pedaco.data(), n, &lidos));
            r.corpo += pedaco.substr(0, lidos);
        }
    }
    WinHttpCloseHandle(req);
    return r;
}

class HttpWindows : public ::testing::Test {
protected:
    void SetUp() override {
        servidor = std::make_unique<ServidorHttps>(pki);
        servidor->rota("GET", "/eco.*", eco);
        servidor->rota("POST", "/eco.*", eco);
        // Answers only when the server goes: a reply that never comes in time.
        servidor->responder("GET", "/lento", RespostaRoteirizada{.status = 200, .corpo = "tarde",
                                                                 .content_type = "text/plain",
                                                                 .falha = RespostaRoteirizada::Falha::segurar});
        definir_fonte_raizes([this] { return pki.ca_pem.string(); });
        auto id = emitir_cliente(pki, "EMPRESA TESTE:11222333000181");
        cliente_chave = std::move(id.chave);
        cliente = std::move(id.cert);
        NovoCertificado n{dorvalen::fakes::der_certificado(cliente.get()),
                          dorvalen::fakes::pem_chave_privada(cliente_chave.get()), InfoChave{}, ""};
        thumb = instalar_certificado(n);
        HCERTSTORE loja = CertOpenSystemStoreW(nullptr, u"MY");
        PCC achado = CertEnumCertificatesInStore(loja, nullptr);
        ctx = CertDuplicateCertificateContext(achado);
        CertFreeCertificateContext(achado);  // the walk's own hold; the duplicate stays
        CertCloseStore(loja, 0);
        sessao = WinHttpOpen(u"Dorvalen/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
        DWORD v = 3;
        WinHttpSetOption(sessao, WINHTTP_OPTION_DECOMPRESSION, &v, 4);
        con = WinHttpConnect(sessao, u"127.0.0.1", static_cast<WORD>(servidor->porta()), 0);
        ASSERT_NE(con, nullptr);
    }
    void TearDown() override {
        WinHttpCloseHandle(con);
        WinHttpCloseHandle(sessao);
        CertFreeCertificateContext(ctx);
        definir_fonte_raizes(nullptr);
        plataforma::win::teste::definir_token(nullptr);
        plataforma::win::teste::falhar_consulta_status(false);
        EXPECT_EQ(plataforma::win::teste::handles_abertos(), 0);
    }
    // Requests that reached the server.
    int pedidos() const { return static_cast<int>(servidor->requisicoes().size()); }

    const PkiTeste& pki = PkiTeste::padrao();  // made before the test's own folders, and outlives them
    ::teste::AmbienteTemporario pasta;
    std::unique_ptr<ServidorHttps> servidor;
    certificado::ChavePtr cliente_chave;
    certificado::X509Ptr cliente;
    std::string thumb;
    PCC ctx = nullptr;
    HINTERNET sessao = nullptr, con = nullptr;
};

TEST_F(HttpWindows, ApresentaOCertificadoDaLojaEReusaAConexao) {
    const int antes = plataforma::win::teste::conexoes_tcp();
    auto r = trocar(con, ctx, u"POST", u"/eco?x=1",
                    u"Accept: application/json\r\nUser-Agent: zor-evad-avuvarud/1.1\r\nContent-Type: text/plain\r\n",
                    "çã ok");
    ASSERT_EQ(r.falhou_em, "") << r.codigo;
    EXPECT_EQ(r.status, 200u);
    auto j = nlohmann::json::parse(r.corpo);
    EXPECT_EQ(j["metodo"], "POST");
    EXPECT_EQ(j["alvo"], "/eco?x=1");
    EXPECT_EQ(j["corpo"], "çã ok");
    EXPECT_EQ(j["cliente"], "EMPRESA TESTE:11222333000181");
    std::map<std::string, std::string> h;
    for (const auto& par : j["cabecalhos"]) h[par[0]] = par[1];
    EXPECT_EQ(h["User-Agent"], "zor-evad-avuvarud/1.1");
    EXPECT_EQ(h["Accept"], "application/json");
    EXPECT_EQ(h["Accept-Encoding"], "gzip, deflate");
    EXPECT_EQ(h.count("Expect"), 0u);
    EXPECT_EQ(r.cabecalhos.rfind("HTTP/1.1 200", 0), 0u) << r.cabecalhos;
    EXPECT_NE(r.cabecalhos.find("Date: Mon, 02 Jun 2025 10:20:30 GMT\r\n"), std::string::npos);

    auto r2 = trocar(con, ctx, u"GET", u"/eco?status=404", u"Accept: application/json\r\n");
    EXPECT_EQ(r2.falhou_em, "");
    EXPECT_EQ(r2.status, 404u);
    EXPECT_EQ(plataforma::win::teste::conexoes_tcp() - antes, 1);  // kept alive
}

TEST_F(HttpWindows, CodigosDeFalhaDoWindows) {
    // No client certificate: the server refuses the handshake.
    EXPECT_EQ(trocar(con, nullptr, u"GET", u"/eco").codigo, ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED);

    // A certificate the server does not trust.
    auto outro = emitir_cliente(pki, "ESTRANHA:99888777000166", true);
    std::string t2 = instalar_certificado({dorvalen::fakes::der_certificado(outro.cert.get()),
                                           dorvalen::fakes::pem_chave_privada(outro.chave.get()), InfoChave{}, ""});
    HCERTSTORE loja = CertOpenSystemStoreW(nullptr, u"MY");
    PCC p = CertEnumCertificatesInStore(loja, nullptr);
    p = CertEnumCertificatesInStore(loja, p);
    HINTERNET con2 = WinHttpConnect(sessao, u"127.0.0.1", static_cast<WORD>(servidor->porta()), 0);
    EXPECT_EQ(trocar(con2, p, u"GET", u"/eco").codigo, ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED);
    WinHttpCloseHandle(con2);
    CertFreeCertificateContext(p);
    CertCloseStore(loja, 0);

    // The token refuses: the secure channel fails before anything is sent.
    for (auto estado : {EstadoToken::pin_cancelado, EstadoToken::removido}) {
        plataforma::win::teste::definir_token([=](const std::string&) { return estado; });
        auto r = trocar(con, ctx, u"GET", u"/eco");
        EXPECT_EQ(r.falhou_em, "send");
        EXPECT_EQ(r.codigo, ERROR_WINHTTP_SECURE_FAILURE);
    }
    plataforma::win::teste::definir_token(nullptr);
    EXPECT_EQ(pedidos(), 0);

    // A server the program does not trust.
    definir_fonte_raizes(nullptr);
    HINTERNET con3 = WinHttpConnect(sessao, u"127.0.0.1", static_cast<WORD>(servidor->porta()), 0);
    EXPECT_EQ(trocar(con3, ctx, u"GET", u"/eco").codigo, ERROR_WINHTTP_SECURE_FAILURE);
    WinHttpCloseHandle(con3);
}

TEST_F(HttpWindows, ChaveQueEsteUsuarioNaoAbreFalhaOCanalSeguro) {
    // The user's data-protection key replaced: the store key cannot be opened.
    const auto chave_usuario = plataforma::protecao::caminho_chave();
    std::filesystem::remove(chave_usuario);
    {
        std::ofstream f(chave_usuario, std::ios::binary);
        f << std::string(32, '\x33');
    }
    std::filesystem::permissions(chave_usuario,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    auto r = trocar(con, ctx, u"GET", u"/eco");
    EXPECT_EQ(r.falhou_em, "send");
    EXPECT_EQ(r.codigo, ERROR_WINHTTP_SECURE_FAILURE);
    EXPECT_EQ(pedidos(), 0);
}

TEST_F(HttpWindows, PortaFechadaTempoEsgotadoEStatusQueFalha) {
    // A port nobody listens on.
    HINTERNET fechada = WinHttpConnect(sessao, u"127.0.0.1", 1, 0);
    auto r = trocar(fechada, ctx, u"GET", u"/");
    EXPECT_EQ(r.falhou_em, "send");
    EXPECT_EQ(r.codigo, ERROR_WINHTTP_CANNOT_CONNECT);
    WinHttpCloseHandle(fechada);

    // The request goes out (on a connection already made, so the handshake is
    // not timed) but the reply takes longer than the time-out.
    ASSERT_EQ(trocar(con, ctx, u"GET", u"/eco").status, 200u);
    r = trocar(con, ctx, u"GET", u"/lento", u"", "", 300);
    EXPECT_EQ(r.falhou_em, "receive");
    EXPECT_EQ(r.codigo, ERROR_WINHTTP_TIMEOUT);

    plataforma::win::teste::falhar_consulta_status(true);
    r = trocar(con, ctx, u"GET", u"/eco");
    EXPECT_EQ(r.falhou_em, "") << r.codigo;
    EXPECT_EQ(r.status, 0u);
}

// A dripping server, an answer past the byte limit and a cut-off answer fail
// the read that reaches them, with what arrived before still readable.
TEST_F(HttpWindows, RespostasSemFimGrandesOuCortadas) {
    using Falha = RespostaRoteirizada::Falha;
    // The drip (100 bytes, one every 100 ms) outlasts the 2 s wait plus 0.3 s.
    dorvalen::http::MargemTotal margem(std::chrono::milliseconds(300));
    definir_fonte_limite([] { return std::uint64_t{1} << 20; });
    struct Caso {
        const char* nome;
        RespostaRoteirizada resposta;
        DWORD codigo;
        std::size_t lidos_no_minimo;
        // The request's time-out: only the drip is meant to reach it; the
        // others get room for a loaded, sanitized run to send and answer.
        int espera_ms = 10000;
    };
    const Caso casos[] = {
        {"gotejando", {.falha = Falha::gotejar, .tamanho = 100}, ERROR_WINHTTP_TIMEOUT, 1, 2000},
        // The reader gets more than the limit and so sees it was passed.
        {"grande", {.falha = Falha::corpo_grande, .tamanho = 4u << 20}, ERROR_NOT_ENOUGH_MEMORY, (1u << 20) + 1},
        {"bomba gzip", {.falha = Falha::bomba_gzip, .tamanho = 512u << 20}, ERROR_NOT_ENOUGH_MEMORY, (1u << 20) + 1},
        {"cortada", {.corpo = std::string(5000, 'x'), .falha = Falha::fechar_no_meio},
         ERROR_WINHTTP_CONNECTION_ERROR, 1},
    };
    for (const auto& c : casos) {
        servidor->responder("GET", "/r", c.resposta);
        const auto antes = std::chrono::steady_clock::now();
        auto r = trocar(con, ctx, u"GET", u"/r", u"", "", c.espera_ms);
        EXPECT_EQ(r.falhou_em, "read") << c.nome;
        EXPECT_EQ(r.codigo, c.codigo) << c.nome;
        EXPECT_GE(r.corpo.size(), c.lidos_no_minimo) << c.nome;
        EXPECT_LE(r.corpo.size(), 3u << 20) << c.nome;
        EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(c.espera_ms) + std::chrono::seconds(8))
            << c.nome;
    }
    definir_fonte_limite(nullptr);
}

TEST_F(HttpWindows, OpcoesRecusadasEHandlesInvalidos) {
    plataforma::win::teste::recusar_proxy_automatico(true);
    EXPECT_EQ(WinHttpOpen(u"x", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0), nullptr);
    HINTERNET s = WinHttpOpen(u"x", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    plataforma::win::teste::recusar_proxy_automatico(false);
    plataforma::win::teste::recusar_tls13(true);
    DWORD v = 0x2800;
    EXPECT_FALSE(WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &v, 4));
    v = 0x800;
    EXPECT_TRUE(WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &v, 4));
    plataforma::win::teste::recusar_tls13(false);
    EXPECT_EQ(plataforma::win::teste::ultimos_protocolos(), 0x800u);
    // The certificate option wants a live context and the structure's size.
    HINTERNET c = WinHttpConnect(s, u"127.0.0.1", static_cast<WORD>(servidor->porta()), 0);
    HINTERNET req = WinHttpOpenRequest(c, u"GET", u"/eco", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE);
    EXPECT_FALSE(WinHttpSetOption(req, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, const_cast<CERT_CONTEXT*>(ctx), 8));
    CERT_CONTEXT falso{};
    EXPECT_FALSE(WinHttpSetOption(req, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, &falso, sizeof falso));
    EXPECT_TRUE(WinHttpSetOption(req, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, const_cast<CERT_CONTEXT*>(ctx),
                                 sizeof(CERT_CONTEXT)));
    // The session over TLS 1.2 alone still talks to the server.
    ASSERT_TRUE(WinHttpSendRequest(req, u"", HEADERS_ZERO_TERMINATED, nullptr, 0, 0, 0));
    EXPECT_TRUE(WinHttpReceiveResponse(req, nullptr));
    EXPECT_TRUE(WinHttpCloseHandle(req));
    EXPECT_FALSE(WinHttpCloseHandle(req));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    WinHttpCloseHandle(c);
    WinHttpCloseHandle(s);
}

}  // namespace
