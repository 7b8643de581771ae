// The A1 session against a real HTTPS server on 127.0.0.1 that requires the
// client certificate.
#include <gtest/gtest.h>

#include <chrono>

#include "certificates/certificado.hpp"
#include "certificates/erros_curl.hpp"
#include "certificates/sessao.hpp"
#include "certificates/sessao_a1.hpp"
#include "fakes/servidor_https.hpp"
#include "http/transporte_costura.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

#include <algorithm>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace certificado;
using namespace dorvalen::fakes;
using nlohmann::ordered_json;
using Falha = RespostaRoteirizada::Falha;

namespace {

const PkiTeste& pki() { return PkiTeste::padrao(); }

// Leaves out cert_tipo, so sessao() takes the A1 kind. The values go through the same loader as a
// real configuration.
configuracao::Empresa empresa(const std::filesystem::path& pfx, const std::string& senha) {
    return configuracao::Empresa::carregar({{"nome", "Empresa Teste"}, {"cnpj", "12345678000195"}, {"pfx", pfx.string()}, {"senha", senha}});
}

// The order of the members matters: they are built from top to bottom and destroyed in reverse, so
// the session goes before the server it talks to, and the environment goes last. GoogleTest builds
// a new fixture for each test, so the counts of requests and handshakes start afresh.
class SessaoA1Teste : public ::testing::Test {
protected:
    AmbienteTls ambiente;
    ServidorHttps srv;
    std::unique_ptr<SessaoCertificado> s = sessao(empresa(pki().pfx_empresa, pki().senha));
};

// Runs `f` and returns the request error it raised (fails when none).
template <typename F>
std::unique_ptr<ErroRequisicao> erro_de(F&& f) {
    // The order of the handlers matters. ErroTempoConexao is both a connection error and a
    // timeout, so it must come first or it would be copied as a plain ErroConexao. The copy
    // outlives the catch block and has one of these four types, but nome(), causa() and what()
    // still tell finer kinds such as SSLError apart.
    try {
        f();
    } catch (const ErroTempoConexao& e) {
        return std::make_unique<ErroTempoConexao>(e);
    } catch (const ErroConexao& e) {
        return std::make_unique<ErroConexao>(e);
    } catch (const ErroTempo& e) {
        return std::make_unique<ErroTempo>(e);
    } catch (const ErroRequisicao& e) {
        return std::make_unique<ErroRequisicao>(e);
    }
    // Reached only when f() raised nothing. The null result makes callers check the pointer before
    // reading it, and exceptions outside the ErroRequisicao family pass through to GoogleTest.
    ADD_FAILURE() << "nenhum erro";
    return nullptr;
}

bool contem(const std::string& s, const std::string& parte) { return s.find(parte) != std::string::npos; }

}  // namespace

TEST_F(SessaoA1Teste, StatusVoltamComoRespostas) {
    srv.responder("GET", "/ok", {.status = 200, .corpo = R"({"LoteDFe":[{"NSU":1}]})"});
    srv.responder("GET", "/nada", {.status = 404, .corpo = "{}"});
    srv.responder("POST", "/falha", {.status = 500, .corpo = "erro interno", .content_type = "text/plain"});

    auto r = s->get(srv.base() + "/ok?cnpjConsulta=12345678000195", {}, 60);
    EXPECT_EQ(r.status_code(), 200);
    EXPECT_EQ(r.json()["LoteDFe"][0]["NSU"], 1);
    EXPECT_EQ(r.url(), srv.base() + "/ok?cnpjConsulta=12345678000195");
    // An error status is an ordinary answer here; an exception for it comes only when the caller
    // asks through raise_for_status().
    EXPECT_EQ(s->get(srv.base() + "/nada").status_code(), 404);

    auto falha = s->post(srv.base() + "/falha", std::string("{\"a\":\"ação\"}"), {}, 60);
    EXPECT_EQ(falha.status_code(), 500);
    EXPECT_FALSE(falha.ok());
    EXPECT_EQ(falha.text(), "erro interno");
    EXPECT_THROW(falha.raise_for_status(), ErroStatusHttp);

    auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 3u);
    for (const auto& q : reqs) {
        EXPECT_EQ(q.header("User-Agent"), "zor-evad-avuvarud/1.1");
        EXPECT_EQ(q.header("Accept"), "application/json");
        EXPECT_EQ(q.header("Accept-Encoding"), "gzip, deflate");
        EXPECT_EQ(q.header("Connection"), "keep-alive");
        EXPECT_EQ(q.cn_cliente, "EMPRESA TESTE LTDA:12345678000195");
        // libcurl can add an Expect header to a POST by itself and then wait for the server's
        // go-ahead, so its absence is checked.
        EXPECT_FALSE(q.header("Expect"));
    }
    EXPECT_EQ(reqs[0].metodo, "GET");
    EXPECT_EQ(reqs[0].parametro("cnpjConsulta"), "12345678000195");
    EXPECT_EQ(reqs[0].corpo, "");
    // header() gives an empty result for a header that was not sent, which is different from one
    // sent with an empty value.
    EXPECT_FALSE(reqs[0].header("Content-Length"));
    EXPECT_EQ(reqs[2].metodo, "POST");
    EXPECT_EQ(reqs[2].corpo, "{\"a\":\"ação\"}");  // UTF-8 bytes as given
    EXPECT_FALSE(reqs[2].header("Content-Type"));   // nothing added to the body's headers
}

TEST_F(SessaoA1Teste, CabecalhosDaChamadaEDaSessao) {
    const std::string soap = "application/soap+xml; charset=utf-8; action=\"x\"";
    // Headers given with a call win over the session's for that one request.
    s->post(srv.base() + "/soap", std::string("<a/>"), {{"Content-Type", soap}, {"User-Agent", "Mozilla/5.0"}}, 60);
    // A plain GET right after the POST shows that neither the Content-Type nor the browser's
    // User-Agent lingers from the call before.
    s->get(srv.base() + "/depois");
    // The map is public and can be changed between calls; the next request must pick up the
    // change.
    s->headers.definir("X-Extra", "1");
    s->headers.remover("Connection");
    s->post(srv.base() + "/vazio");

    auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0");
    EXPECT_EQ(reqs[0].header("Content-Type"), soap);
    EXPECT_EQ(reqs[1].header("User-Agent"), "zor-evad-avuvarud/1.1");  // the session's map is unchanged
    EXPECT_FALSE(reqs[1].header("Content-Type"));
    EXPECT_EQ(reqs[2].header("X-Extra"), "1");
    EXPECT_EQ(reqs[2].header("Content-Length"), "0");  // a POST without body
}

TEST_F(SessaoA1Teste, UmaConexaoServeVariasRequisicoes) {
    // These paths have no scripted answer, so the server replies 404. That is still a complete
    // answer, after which the connection can be kept.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s->get(srv.base() + "/contribuintes/DFe/" + std::to_string(i)).status_code(), 404);
    auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 4u);
    // The same client port on each request means one TCP connection, and the single handshake
    // below says the same for TLS.
    for (const auto& q : reqs) EXPECT_EQ(q.porta_cliente, reqs[0].porta_cliente);
    EXPECT_EQ(srv.handshakes(), 1u);

    // Closing drops the kept connection, so the next request has to shake hands again and the
    // count goes from 1 to 2.
    s->close();
    s->get(srv.base() + "/outra");  // a closed session is not meant for use, but stays sound
    EXPECT_EQ(srv.handshakes(), 2u);
}

TEST_F(SessaoA1Teste, CorpoComprimidoECharset) {
    const std::string xml = "<x>ação</x>";
    srv.responder("GET", "/gz", {.corpo = xml, .content_type = "text/xml", .codificacao = "gzip"});
    srv.responder("GET", "/df", {.corpo = xml, .content_type = "text/xml", .codificacao = "deflate"});
    srv.responder("GET", "/latin1", {.corpo = "a\xE7\xE3o", .content_type = "text/plain; charset=ISO-8859-1"});
    auto gz = s->get(srv.base() + "/gz");
    // content() holds the body after decompression, while the Content-Encoding header stays as the
    // server sent it. Code that reads the header must not decompress a second time.
    EXPECT_EQ(gz.content(), xml);
    EXPECT_EQ(gz.headers().obter("content-encoding"), "gzip");
    EXPECT_EQ(s->get(srv.base() + "/df").content(), xml);
    auto l1 = s->get(srv.base() + "/latin1");
    // content() keeps the Latin-1 bytes as received; the conversion to UTF-8 happens in text().
    EXPECT_EQ(l1.content(), "a\xE7\xE3o");
    EXPECT_EQ(l1.encoding(), "ISO-8859-1");
    EXPECT_EQ(l1.text(), "ação");
}

TEST_F(SessaoA1Teste, RedirecionamentoSoNoMesmoServidor) {
    srv.responder("POST", "/velho", {.status = 303, .headers = {{"Location", "/novo?x=1"}}});
    srv.responder("GET", "/novo", {.status = 200, .corpo = "[]"});
    auto r = s->post(srv.base() + "/velho", std::string("dados"));
    EXPECT_EQ(r.status_code(), 200);
    // url() is the address that finally answered, with the relative Location resolved against the
    // first server.
    EXPECT_EQ(r.url(), srv.base() + "/novo?x=1");

    // Another host name (the same server under "localhost"), or plain http:
    // the company's certificate goes nowhere else; the 3xx itself comes back.
    const std::string outro = "https://localhost:" + std::to_string(srv.porta()) + "/novo";
    const std::string http = "http://127.0.0.1:" + std::to_string(srv.porta()) + "/novo";
    srv.responder("GET", "/fora", {.status = 302, .headers = {{"Location", outro}}});
    srv.responder("GET", "/claro", {.status = 301, .headers = {{"Location", http}}});
    // Had this redirect been followed, /novo would have answered 200 and added a request to the
    // count below, as "localhost" leads to the same server.
    EXPECT_EQ(s->get(srv.base() + "/fora").status_code(), 302);
    EXPECT_EQ(s->get(srv.base() + "/claro").status_code(), 301);

    // Points at itself, so the requests end only when the limit on redirects is reached.
    srv.responder("GET", "/laco", {.status = 307, .headers = {{"Location", "/laco"}}});
    auto e = erro_de([&] { s->get(srv.base() + "/laco"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->nome(), "TooManyRedirects");

    auto reqs = srv.requisicoes();
    // Four requests for /velho, /novo, /fora and /claro, then 31 for /laco: the first one and the
    // 30 redirects followed before the error.
    ASSERT_EQ(reqs.size(), 4u + 31u);
    EXPECT_EQ(reqs[1].metodo, "GET");  // 303: the redirected request is a GET without body
    EXPECT_EQ(reqs[1].corpo, "");
}

TEST_F(SessaoA1Teste, SoHttps) {
    // The port belongs to a running server, so the refusal comes from the scheme and not from a
    // failed connection. It happens before a request is sent.
    auto e = erro_de([&] { s->get("http://127.0.0.1:" + std::to_string(srv.porta()) + "/x"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->nome(), "InvalidSchema");
    EXPECT_TRUE(srv.requisicoes().empty());
}

TEST_F(SessaoA1Teste, FalhasDeRede) {
    struct Caso {
        const char* nome;
        std::function<void()> chamada;
        const char* tipo;
        const char* texto;
    };
    // A port where nobody listens, so the connection is refused at once and not left to time out.
    const std::string recusado = "https://127.0.0.1:" + std::to_string(porta_fechada()) + "/";
    ServidorBruto mudo(ServidorBruto::Modo::calar);
    ServidorBruto fecha(ServidorBruto::Modo::tls_e_fechar);
    srv.responder("GET", "/lento", {.falha = Falha::segurar});
    srv.responder("GET", "/cortado", {.corpo = std::string(5000, 'x'), .falha = Falha::fechar_no_meio});
    // A single number also limits the connecting phase, so the silent server runs out at 0.5 s
    // with ConnectTimeout. Limite(10, 0.5) sets the two waits apart: connecting may take 10 s and
    // waiting for data 0.5 s, so the held answer gives ReadTimeout.
    const Caso casos[] = {
        {"recusada", [&] { s->get(recusado); }, "ConnectionError", "NewConnectionError"},
        {"sem resposta ao conectar", [&] { s->get(mudo.base() + "/", {}, 0.5); }, "ConnectTimeout", "conectar"},
        {"sem resposta depois", [&] { s->get(srv.base() + "/lento", {}, Limite(10, 0.5)); }, "ReadTimeout", "não respondeu"},
        {"fechada sem resposta", [&] { s->get(fecha.base() + "/"); }, "ConnectionError", "Connection aborted"},
        {"cortada no meio", [&] { s->get(srv.base() + "/cortado"); }, "ConnectionError", "Connection broken"},
    };
    for (const auto& c : casos) {
        const auto antes = std::chrono::steady_clock::now();
        auto e = erro_de(c.chamada);
        ASSERT_TRUE(e) << c.nome;
        EXPECT_EQ(e->nome(), c.tipo) << c.nome << ": " << e->what();
        EXPECT_TRUE(contem(e->what(), c.texto)) << c.nome << ": " << e->what();
        // The short limits are 0.5 s, so five seconds leave room for a slow machine and still
        // catch a limit that was ignored or a 10 s connect limit used in place of the read limit.
        EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(5)) << c.nome;
    }
    // Lets go of the answer that /lento still holds before the fixture is taken down.
    srv.liberar();
}

// Answers that would keep a run going for ever or fill the memory end the
// request cleanly, each with its cause.
TEST_F(SessaoA1Teste, RespostasSemFimOuGrandesDemais) {
    struct Caso {
        const char* nome;
        RespostaRoteirizada resposta;
        Causa causa;
        const char* tipo;
        const char* texto;
        // The wait for data: only a safety net where the answer ends by its
        // size or its cut, so wide enough for a loaded or sanitized run.
        double limite_ler = 10;
    };
    // The sizes are shifted from MiB to bytes: 65u << 20 is one MiB over the cap of 64. 2048u <<
    // 20 is 2147483648, which fits a 32-bit unsigned but not a signed int, so the suffix is
    // needed. The dripping answer would need about 10 s for its 100 bytes, far beyond the 2.3 s it
    // gets.
    const Caso casos[] = {
        // One byte every 100 ms: the wait for data (2 s) never runs out, the whole answer (2.3 s) does.
        {"gotejando", {.falha = Falha::gotejar, .tamanho = 100}, Causa::tempo_total, "ReadTimeout",
         "não terminou de enviar a resposta em 2.3 s", 2},
        {"65 MiB", {.falha = Falha::corpo_grande, .tamanho = 65u << 20}, Causa::resposta_grande, "ResponseTooLarge",
         "passou do limite de 64 MiB"},
        // 2 MB on the wire that inflate to 2 GiB: counted after decoding.
        {"bomba gzip", {.falha = Falha::bomba_gzip, .tamanho = 2048u << 20}, Causa::resposta_grande,
         "ResponseTooLarge", "passou do limite de 64 MiB"},
        {"cortada", {.corpo = std::string(5000, 'x'), .falha = Falha::fechar_no_meio}, Causa::resposta_cortada,
         "ConnectionError", "Connection broken"},
        {"cortada em partes", {.corpo = std::string(5000, 'x'), .falha = Falha::cortar_em_partes},
         Causa::resposta_cortada, "ConnectionError", "Connection broken"},
    };
    for (const auto& c : casos) {
        // The rows share one path: the script set last is the one that answers.
        srv.responder("GET", "/r", c.resposta);
        // The whole answer may take 0.3 s past the read limit (30 s unless a test says so).
        std::unique_ptr<dorvalen::http::MargemTotal> margem;
        // Shortens the margin for the dripping row alone: 2 s of read limit and 0.3 s of margin
        // give the 2.3 s named in its message. The pointer belongs to this turn of the loop, so
        // the override ends with the row.
        if (c.resposta.falha == Falha::gotejar) margem = std::make_unique<dorvalen::http::MargemTotal>(std::chrono::milliseconds(300));
        const auto antes = std::chrono::steady_clock::now();
        auto e = erro_de([&] { s->get(srv.base() + "/r", {}, Limite(5, c.limite_ler)); });
        ASSERT_TRUE(e) << c.nome;
        // The cause tells apart what the name cannot: a total time that ran out and a wait for
        // data that ran out are both ReadTimeout.
        EXPECT_EQ(e->causa(), c.causa) << c.nome << ": " << e->what();
        EXPECT_EQ(e->nome(), c.tipo) << c.nome << ": " << e->what();
        EXPECT_TRUE(contem(e->what(), c.texto)) << c.nome << ": " << e->what();
        EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(15)) << c.nome;
    }
    // The cap is a setting; an answer right at it is whole.
    ::setenv("DORVALEN_LIMITE_RESPOSTA_MIB", "1", 1);
    // 1000 * 1000 bytes lie just under the 1048576 of 1 MiB, so the answer must arrive whole. The
    // session was opened before the variable was set, so the cap has to be read later than that.
    srv.responder("GET", "/r", {.falha = Falha::corpo_grande, .tamanho = 1000 * 1000});
    EXPECT_EQ(s->get(srv.base() + "/r").content().size(), 1000u * 1000u);
    // Two MiB against a cap of one: the message must name the configured limit and not the usual
    // 64.
    srv.responder("GET", "/r", {.falha = Falha::corpo_grande, .tamanho = 2u << 20});
    auto e = erro_de([&] { s->get(srv.base() + "/r"); });
    ::unsetenv("DORVALEN_LIMITE_RESPOSTA_MIB");
    // Checked after the variable is cleared, because a failed ASSERT leaves the test at once and
    // would pass the 1 MiB cap on to later tests.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->causa(), Causa::resposta_grande) << e->what();
    EXPECT_TRUE(contem(e->what(), "passou do limite de 1 MiB")) << e->what();
}

// The wait for data counts on a connection kept from an earlier request too.
TEST_F(SessaoA1Teste, TempoDeLeituraNaConexaoReaproveitada) {
    srv.responder("GET", "/ok", {.status = 200, .corpo = "{}"});
    srv.responder("GET", "/lento", {.falha = Falha::segurar});
    // Opens the connection that the slow request will find ready. That request has no connecting
    // phase, so the read limit has to work without one.
    EXPECT_EQ(s->get(srv.base() + "/ok").status_code(), 200);
    const auto antes = std::chrono::steady_clock::now();
    auto e = erro_de([&] { s->get(srv.base() + "/lento", {}, Limite(10, 0.5)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->causa(), Causa::tempo_leitura) << e->what();
    EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(5));
    // One handshake for both requests proves that the slow one really went over the kept
    // connection.
    EXPECT_EQ(srv.handshakes(), 1u);
    srv.liberar();
}

TEST_F(SessaoA1Teste, TempoAoConectarEhConexaoETempo) {
    ServidorBruto mudo(ServidorBruto::Modo::calar);
    try {
        s->get(mudo.base() + "/", {}, 0.3);
        FAIL();
    } catch (const ErroConexao& e) {
        EXPECT_EQ(e.nome(), "ConnectTimeout");
        // A timeout while connecting belongs to both families, so code that catches ErroConexao
        // and code that catches ErroTempo will each see it. The handler above shows the first half
        // and this cast the second.
        EXPECT_NE(dynamic_cast<const ErroTempo*>(&e), nullptr);
    }
}

TEST(SessaoA1Tls, CertificadosRecusados) {
    AmbienteTls ambiente;
    // A server whose certificate comes from a root nobody trusts.
    ServidorHttps estranho(OpcoesServidor{pki().servidor_estrangeiro_cert_pem, pki().servidor_estrangeiro_chave_pem, pki().ca_pem});
    auto s = sessao(empresa(pki().pfx_empresa, pki().senha));
    auto e = erro_de([&] { s->get(estranho.base() + "/"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->nome(), "SSLError");
    EXPECT_TRUE(contem(e->what(), "CERTIFICATE_VERIFY_FAILED")) << e->what();
    // The client checks the server before it sends anything over HTTP, so nothing may have
    // arrived.
    EXPECT_TRUE(estranho.requisicoes().empty());

    // A client certificate from the foreign root: the server refuses it.
    // Under TLS 1.2 the refusal is the handshake's alert; under 1.3 it comes
    // after the client's handshake is done, and a reset may overtake the
    // alert. Either way the same refusal, every time.
    auto estrangeira = sessao(empresa(pki().pfx_estrangeiro, pki().senha));
    ServidorHttps srv;
    OpcoesServidor ate12{pki().servidor_cert_pem, pki().servidor_chave_pem, pki().ca_pem, TLS1_2_VERSION};
    ServidorHttps srv12(ate12);
    for (ServidorHttps* alvo : {&srv, &srv12}) {
        // Whether the reset or the alert arrives first depends on timing, so one good run proves
        // little. Twenty tries on each server make a wrong classification likely to show.
        for (int i = 0; i < 20; ++i) {
            auto r = erro_de([&] { estrangeira->get(alvo->base() + "/"); });
            ASSERT_TRUE(r);
            EXPECT_EQ(r->nome(), "SSLError") << r->what();
            EXPECT_TRUE(contem(r->what(), "recusou o certificado da empresa")) << r->what();
            // A refused certificate is reported as SSLError but stays within the connection
            // family, so handlers of ErroConexao catch it too.
            EXPECT_NE(dynamic_cast<ErroConexao*>(r.get()), nullptr);
        }
        EXPECT_TRUE(alvo->requisicoes().empty());
    }

    // The old-format file presents its certificate too.
    auto legado = sessao(empresa(pki().pfx_legado, pki().senha));
    EXPECT_EQ(legado->get(srv.base() + "/x").status_code(), 404);
    // The refused attempts left no request on this server, so the first entry belongs to the
    // old-format file.
    EXPECT_EQ(srv.requisicoes().at(0).cn_cliente, "EMPRESA TESTE LTDA:12345678000195");
}

// A server that took the certificate and then drops the connection, or one
// that never asked for it, is not a refused certificate.
TEST(SessaoA1Tls, ConexaoQueCaiNaoEhCertificadoRecusado) {
    AmbienteTls ambiente;
    auto s = sessao(empresa(pki().pfx_empresa, pki().senha));
    // The same drop is tried with and without the TLS 1.2 setting, because under 1.3 the client
    // ends its handshake before it learns what the server thinks of its certificate.
    for (int tls : {0, TLS1_2_VERSION}) {
        ServidorHttps srv(OpcoesServidor{pki().servidor_cert_pem, pki().servidor_chave_pem, pki().ca_pem, tls});
        // The server starts an answer and cuts it in the middle. An answer that has begun means
        // the certificate was accepted, so the cut must be reported as a plain connection error.
        srv.responder("GET", "/cai", {.status = 200, .corpo = std::string(5000, 'x'), .falha = Falha::fechar_no_meio});
        for (int i = 0; i < 5; ++i) {
            auto e = erro_de([&] { s->get(srv.base() + "/cai"); });
            ASSERT_TRUE(e);
            EXPECT_EQ(e->nome(), "ConnectionError") << e->what();
            EXPECT_FALSE(contem(e->what(), "recusou o certificado")) << e->what();
        }
    }
    // This server finishes the handshake and closes without an answer. No certificate was asked
    // for, so the silence must not be read as a refusal.
    ServidorBruto mudo(ServidorBruto::Modo::tls_e_fechar);
    for (int i = 0; i < 5; ++i) {
        auto e = erro_de([&] { s->get(mudo.base() + "/"); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->nome(), "ConnectionError") << e->what();
        EXPECT_FALSE(contem(e->what(), "recusou o certificado")) << e->what();
    }
}

// A server that asks for the client certificate, accepts it (TLS 1.3: its
// session tickets follow), reads the request and closes without a word.
TEST(SessaoA1Tls, CertificadoAceitoEConexaoFechadaSemResposta) {
    AmbienteTls ambiente;
    // Shared by the backlog, the server's loop and the client's loop. The server accepts exactly
    // this many connections, so a client that opened more or fewer would upset the count or leave
    // join() waiting.
    constexpr int VEZES = 5;
    int escuta = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(escuta, 0);
    // The braces zero the address, and port 0 asks the system for a free one. getsockname reads
    // the chosen port back after bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t tam = sizeof a;
    ASSERT_EQ(::bind(escuta, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(escuta, VEZES), 0);
    ASSERT_EQ(::getsockname(escuta, reinterpret_cast<sockaddr*>(&a), &tam), 0);
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    ASSERT_TRUE(ctx);
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx.get(), pki().servidor_cert_pem.c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx.get(), pki().servidor_chave_pem.c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx.get(), pki().ca_pem.c_str(), nullptr), 1);
    // With both flags a client that shows no certificate fails the handshake, so SSL_accept
    // returns 1 only for a certificate that was presented and verified.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    static const unsigned char contexto[] = "teste";
    // OpenSSL requires a context of its own from a server that verifies clients, or the resumption
    // of a session fails. The size less one leaves out the closing zero byte, which gives 5 bytes.
    SSL_CTX_set_session_id_context(ctx.get(), contexto, sizeof contexto - 1);
    // Counted in the server's thread and read in the test's, hence atomic.
    std::atomic<int> aceitos{0};
    // The thread uses the socket, the TLS context and the counter by reference, so they must live
    // until join() below.
    std::thread servidor([&] {
        for (int i = 0; i < VEZES; ++i) {
            int c = ::accept(escuta, nullptr, nullptr);
            if (c < 0) return;
            SSL* ssl = SSL_new(ctx.get());
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                // Counted straight after the handshake, before the request is read, so the number
                // speaks of accepted certificates alone.
                ++aceitos;
                char buf[4096];
                // Takes the request off the socket before closing. Closing with unread data
                // commonly makes TCP send a reset, and the client would then see another kind of
                // failure than a quiet end.
                SSL_read(ssl, buf, sizeof buf);
                // Sends the TLS closing notice, so the client sees an orderly end with no answer
                // and not a connection torn off.
                SSL_shutdown(ssl);
            }
            // SSL_free leaves a descriptor given through SSL_set_fd open, so the socket is closed
            // separately.
            SSL_free(ssl);
            ::close(c);
        }
    });
    // The port is stored in network byte order and has to be turned round before it is printed.
    const std::string base = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    auto s = sessao(empresa(pki().pfx_empresa, pki().senha));
    for (int i = 0; i < VEZES; ++i) {
        auto e = erro_de([&] { s->get(base + "/"); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->nome(), "ConnectionError") << e->what();
        EXPECT_FALSE(contem(e->what(), "recusou o certificado")) << e->what();
    }
    // Joined before the counter is read and the listening socket closed, since the thread uses
    // both.
    servidor.join();
    ::close(escuta);
    // Shows that the handshakes succeeded with the certificate. Without this count, the errors
    // above could come from connections that never got that far.
    EXPECT_EQ(aceitos.load(), VEZES);
}

TEST(SessaoA1Tls, SemRaizDeTesteOServidorNaoEhConfiavel) {
    // Without DORVALEN_CA_BUNDLE only the system's roots count: the test root is unknown.
    ServidorHttps srv;
    ::unsetenv("DORVALEN_CA_BUNDLE");
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // The company's file is the good one, so the failure can come only from the trust in the
    // server.
    auto s = sessao(empresa(pki().pfx_empresa, pki().senha));
    auto e = erro_de([&] { s->get(srv.base() + "/"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->nome(), "SSLError");
    EXPECT_TRUE(contem(e->what(), "CERTIFICATE_VERIFY_FAILED")) << e->what();

    ::setenv("DORVALEN_CA_BUNDLE", (pki().pasta / "nao-existe.pem").c_str(), 1);
    // A bundle that is named but missing must stop the session from opening. Falling back quietly
    // to the system's roots would hide a wrong setting until the first request.
    EXPECT_THROW(sessao(empresa(pki().pfx_empresa, pki().senha)), ErroValor);
    ::unsetenv("DORVALEN_CA_BUNDLE");
}

TEST(SessaoA1Abertura, ErrosAoAbrir) {
    AmbienteTls ambiente;
    try {
        // A missing file is an ErroSistema that says so. The bad passwords, contents and settings
        // further down are ErroValor, so a caller can tell a wrong path from a wrong file.
        sessao(empresa(pki().pasta / "sumiu.pfx", "x"));
        FAIL();
    } catch (const ErroSistema& e) {
        EXPECT_TRUE(e.nao_encontrado());
    }
    EXPECT_THROW(sessao(empresa(pki().pfx_empresa, "errada")), ErroValor);
    EXPECT_THROW(sessao(empresa(pki().nao_pfx, "")), ErroValor);
    EXPECT_THROW(sessao(configuracao::Empresa::carregar({{"cert_tipo", "A1"}})), ErroValor);  // no pfx
    // The file opens, but a key alone leaves no certificate to present.
    EXPECT_THROW(sessao(empresa(pki().pfx_so_chave, pki().senha)), ErroValor);

    try {
        sessao(empresa(pki().pfx_sem_chave, pki().senha));
        FAIL();
    } catch (const ErroValor& e) {
        // The text has to name the private key, because the file itself opens well and a general
        // message would send the user after the password.
        EXPECT_TRUE(contem(e.what(), "chave privada")) << e.what();
    }

    try {
        sessao(empresa(pki().pfx_vencido, pki().senha));
        FAIL();
    } catch (const ErroValor& e) {
        // The expected text is built from the file's own not-after, so the test does not depend on
        // when the test certificates were made.
        const auto fim = ler_a1(pki().pfx_vencido, pki().senha).validade;
        const std::time_t t = std::chrono::system_clock::to_time_t(fim);
        // The fixed words take 39 characters, the time 19 and the Z one: 59, or 60 with the
        // closing zero, so 64 are enough. gmtime gives UTC, which is what the Z states.
        char esperado[64];
        std::strftime(esperado, sizeof esperado, "Client certificate expired: Not After: %Y-%m-%d %H:%M:%SZ",
                      std::gmtime(&t));
        EXPECT_EQ(std::string(e.what()), esperado);
    }

    // No cert_tipo, or "win" in lower case: the A1 kind; an empty password
    // opens a file without one.
    auto s = sessao(configuracao::Empresa::carregar({{"cert_tipo", "win"}, {"pfx", pki().pfx_sem_senha.string()}}));
    // sessao() returns the base type, so the cast shows which kind was chosen. ASSERT ends the
    // test on a null before s is used below.
    ASSERT_NE(dynamic_cast<SessaoA1*>(s.get()), nullptr);
    EXPECT_EQ(s->headers.obter("User-Agent"), "zor-evad-avuvarud/1.1");
    EXPECT_EQ(s->headers.pares().front().first, "User-Agent");
}

// Every row of the table: libcurl's code and what the transport saw give the
// kind, the cause and a marker of the text. The cause comes from the codes
// and the TLS alert, never from libcurl's words.
TEST(ErrosCurl, TabelaDeTiposCausasETextos) {
    // conectado tells on which side of the connection the failure fell. alerta is the number of
    // the TLS alert, with -1 for none. verificacao is the result of the certificate check, with 0
    // for one that found no fault.
    struct Caso {
        int codigo;
        const char* detalhe;
        bool conectado;
        int alerta;
        long verificacao;
        const char* tipo;
        Causa causa;
        const char* marca;
    };
    // One code can lead to several kinds. Code 28 is ConnectTimeout before the connection is up
    // and ReadTimeout after. Code 35 with alert 48 is a refused certificate, with alert 40 or 70 a
    // plain TLS failure, and with verification result 10 and no alert a bad server certificate.
    // Code 56 turns from an interrupted connection into an SSLError once an alert was seen.
    const Caso casos[] = {
        {6, "Could not resolve host: nfse.exemplo", false, -1, 0, "ConnectionError", Causa::nome_nao_resolvido, "getaddrinfo"},
        {7, "Failed to connect to h port 443: Connection refused", false, -1, 0, "ConnectionError",
         Causa::conexao_recusada, "NewConnectionError"},
        {28, "Connection timed out after 60001 milliseconds", false, -1, 0, "ConnectTimeout", Causa::tempo_conexao,
         "ConnectTimeout"},
        {28, "Operation timed out", true, -1, 0, "ReadTimeout", Causa::tempo_leitura, "ReadTimeout"},
        {60, "SSL certificate problem: unable to get local issuer certificate", false, -1, 20, "SSLError",
         Causa::certificado_servidor, "CERTIFICATE_VERIFY_FAILED"},
        // libcurl's own check of the name, after a chain that verified: its
        // result still "not verified" (1).
        {60, "SSL: no alternative certificate subject name matches target host name 'h'", false, -1, 1, "SSLError",
         Causa::certificado_servidor, "CERTIFICATE_VERIFY_FAILED"},
        // A handshake that failed before any verification is no verification failure.
        {35, "OpenSSL SSL_connect: error:0A00042E:SSL routines::tlsv1 alert protocol version", false, 70, 1,
         "SSLError", Causa::tls, "Falha na conexão segura"},
        // A verification failure named only by the verification result.
        {35, "OpenSSL SSL_connect: error", false, -1, 10, "SSLError", Causa::certificado_servidor,
         "CERTIFICATE_VERIFY_FAILED"},
        // Certificate alerts from the server are a refusal of the company's certificate.
        {35, "OpenSSL SSL_connect: error:0A000418:SSL routines::tlsv1 alert unknown ca", false, 48, 0, "SSLError",
         Causa::certificado_recusado, "alerta TLS \"unknown ca\""},
        {56, "OpenSSL SSL_read: error:0A000418:SSL routines::tlsv1 alert unknown ca", true, 48, 0, "SSLError",
         Causa::certificado_recusado, "recusou o certificado"},
        // The same words without the alert are no refusal.
        {35, "OpenSSL SSL_connect: tlsv1 alert unknown ca", false, -1, 0, "SSLError", Causa::tls, "segura"},
        // A generic handshake failure is a TLS failure, not a refusal.
        {35, "OpenSSL SSL_connect: error:0A000410:SSL routines::sslv3 alert handshake failure", false, 40, 0,
         "SSLError", Causa::tls, "Falha na conexão segura"},
        {56, "Recv failure: Connection reset by peer", true, -1, 0, "ConnectionError", Causa::conexao_interrompida,
         "Connection aborted"},
        {56, "OpenSSL SSL_read: tlsv1 alert internal error", true, 80, 0, "SSLError", Causa::tls, "segura"},
        {52, "Empty reply from server", true, -1, 0, "ConnectionError", Causa::conexao_interrompida,
         "Connection aborted"},
        {18, "transfer closed with 100 bytes remaining to read", true, -1, 0, "ConnectionError",
         Causa::resposta_cortada, "IncompleteRead"},
        {8, "Unsupported HTTP version in response", true, -1, 0, "ConnectionError", Causa::conexao_interrompida,
         "BadStatusLine"},
        {5, "Could not resolve proxy: p", false, -1, 0, "ProxyError", Causa::nome_nao_resolvido, "getaddrinfo"},
        {97, "CONNECT tunnel failed, response 403", false, -1, 0, "ProxyError", Causa::proxy, "proxy"},
        {61, "Error while processing content unencoding", true, -1, 0, "ContentDecodingError",
         Causa::resposta_invalida, "compressão"},
        {1, "Protocol \"http\" not supported", false, -1, 0, "InvalidSchema", Causa::requisicao_invalida, "protocolo"},
        {27, "", false, -1, 0, "RequestException", Causa::desconhecida, "curl 27"},
    };
    for (const auto& c : casos) {
        // A new record for each row, so no flag carries over. The fields that are not set here
        // keep their defaults, which leaves the transport's own limits out of play.
        FalhaCurl f;
        f.codigo = c.codigo;
        f.detalhe = c.detalhe;
        f.host = "nfse.exemplo";
        f.conectado = c.conectado;
        f.alerta = c.alerta;
        f.verificacao = c.verificacao;
        auto e = erro_de([&] { lancar_erro_curl(f); });
        ASSERT_TRUE(e) << c.codigo;
        EXPECT_EQ(e->nome(), c.tipo) << c.codigo << " " << c.detalhe;
        // Compared by name, so a failure prints a readable cause and not a bare enum value.
        EXPECT_EQ(nome_causa(e->causa()), std::string(nome_causa(c.causa))) << c.codigo << " " << c.detalhe;
        EXPECT_TRUE(contem(e->what(), c.marca)) << c.codigo << ": " << e->what();
    }

    // What the transport's own limits flag comes before libcurl's code.
    struct Limite {
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*marcar)(FalhaCurl&);
        const char* tipo;
        Causa causa;
        const char* marca;
    };
    // The numbers in the texts come from the defaults of FalhaCurl, as nothing here sets them: 60
    // s for the wait, 90 s for the whole answer, which is that wait and the usual 30 s of margin,
    // and 64 MiB for the size.
    const Limite limites[] = {
        {[](FalhaCurl& f) { f.resposta_iniciada = true; }, "ConnectionError", Causa::resposta_cortada,
         "Connection broken"},
        {[](FalhaCurl& f) { f.tempo_leitura = true; }, "ReadTimeout", Causa::tempo_leitura, "não respondeu em 60 s"},
        {[](FalhaCurl& f) { f.tempo_total = true; }, "ReadTimeout", Causa::tempo_total,
         "não terminou de enviar a resposta em 90 s"},
        {[](FalhaCurl& f) { f.resposta_grande = true; }, "ResponseTooLarge", Causa::resposta_grande,
         "passou do limite de 64 MiB"},
        {[](FalhaCurl& f) { f.opcao_recusada = true; }, "RequestException", Causa::requisicao_invalida,
         "Não foi possível preparar a requisição"},
    };
    for (const auto& l : limites) {
        FalhaCurl f;
        // 42 is libcurl's code for a transfer stopped by a callback, which by itself says nothing
        // of the reason, so the flag must supply it. The cut answer needs a real receive failure,
        // 56, because an answer that has merely begun is no error.
        f.codigo = l.causa == Causa::resposta_cortada ? 56 : 42;
        f.detalhe = "x";
        f.host = "h";
        l.marcar(f);
        auto e = erro_de([&] { lancar_erro_curl(f); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->nome(), l.tipo);
        EXPECT_EQ(e->causa(), l.causa) << e->what();
        EXPECT_TRUE(contem(e->what(), l.marca)) << e->what();
    }
}

// A failure right after the company's certificate was presented, before any
// answer, is the server refusing it; the low-level cause and the alert stay
// in the text. Other failures keep their kinds.
TEST(ErrosCurl, RecusaDepoisDoCertificadoApresentado) {
    // sem_resposta says that the company's certificate was presented and no answer has come since.
    // resposta_iniciada says that part of an answer did arrive.
    struct Caso {
        int codigo;
        const char* detalhe;
        bool sem_resposta;
        int alerta;
        bool resposta_iniciada;
        const char* tipo;
        Causa causa;
        // Several markers, because the text must hold both the plain explanation and the low-level
        // cause.
        std::vector<const char*> marcas;
    };
    // The same reset under code 56 ends in three ways. With sem_resposta alone it is a refusal;
    // with resposta_iniciada as well it is a cut answer, so the begun answer wins; with neither it
    // is an interrupted connection. Alert 116 makes a refusal even without the flag, while codes
    // 28 and 7 keep their own kinds in spite of it.
    const Caso casos[] = {
        {56, "Connection aborted: getpeername() failed with errno 107", true, -1, false, "SSLError",
         Causa::certificado_recusado, {"recusou o certificado da empresa", "getpeername() failed with errno 107"}},
        {56, "Recv failure: Connection reset by peer", true, -1, false, "SSLError", Causa::certificado_recusado,
         {"recusou o certificado da empresa", "Connection reset by peer"}},
        {55, "Send failure: Broken pipe", true, -1, false, "SSLError", Causa::certificado_recusado,
         {"recusou o certificado da empresa"}},
        {52, "Empty reply from server", false, 116, false, "SSLError", Causa::certificado_recusado,
         {"recusou o certificado da empresa", "alerta TLS \"certificate required\""}},
        {35, "OpenSSL SSL_connect: Connection reset by peer in connection to h:443", true, -1, false, "SSLError",
         Causa::certificado_recusado, {"recusou o certificado da empresa", "Connection reset by peer"}},
        {56, "Recv failure: Connection reset by peer", true, -1, true, "ConnectionError", Causa::resposta_cortada,
         {"Connection broken"}},
        {56, "Recv failure: Connection reset by peer", false, -1, false, "ConnectionError",
         Causa::conexao_interrompida, {"Connection aborted"}},
        {28, "Operation timed out", true, -1, false, "ConnectTimeout", Causa::tempo_conexao, {"ConnectTimeout"}},
        {7, "Failed to connect", true, -1, false, "ConnectionError", Causa::conexao_recusada, {"NewConnectionError"}},
    };
    for (const auto& c : casos) {
        FalhaCurl f;
        f.codigo = c.codigo;
        f.detalhe = c.detalhe;
        f.host = "h";
        // This flag sets these rows apart from the table above, where it keeps its default.
        f.certificado_sem_resposta = c.sem_resposta;
        f.alerta = c.alerta;
        f.resposta_iniciada = c.resposta_iniciada;
        auto e = erro_de([&] { lancar_erro_curl(f); });
        ASSERT_TRUE(e) << c.detalhe;
        EXPECT_EQ(e->nome(), c.tipo) << c.codigo << ": " << e->what();
        EXPECT_EQ(e->causa(), c.causa) << c.codigo << ": " << e->what();
        for (const char* m : c.marcas) EXPECT_TRUE(contem(e->what(), m)) << c.codigo << ": " << e->what();
    }
}

TEST(SessaoSemCertificado, SoOsCabecalhosDaChamada) {
    AmbienteTls ambiente;
    // The empty third field gives the server no root for clients, so it accepts a connection
    // without a certificate.
    ServidorHttps api(OpcoesServidor{pki().servidor_cert_pem, pki().servidor_chave_pem, {}});
    api.responder("POST", "/api/", {.corpo = R"({"ok":true})"});
    auto s = sessao_sem_certificado();
    // Starts with no headers at all, unlike the A1 session, which brings its own User-Agent and
    // Accept.
    EXPECT_TRUE(s->headers.empty());
    const Cabecalhos h{{"Content-Type", "application/json"}, {"User-Agent", "Dorvalen/1"}};
    auto r = s->post(api.base() + "/api/", std::string(R"({"acao":"status_global"})"), h, 8);
    EXPECT_TRUE(r.json()["ok"].get<bool>());

    auto q = api.requisicoes().at(0);
    EXPECT_EQ(q.cn_cliente, "");  // no certificate presented
    EXPECT_EQ(q.corpo, R"({"acao":"status_global"})");
    // Lower case and sorting take spelling and order out of the comparison, so only the set of
    // names counts.
    std::vector<std::string> nomes;
    for (const auto& [n, v] : q.headers) nomes.push_back(dorvalen::texto::minusculas_ascii(n));
    std::sort(nomes.begin(), nomes.end());
    // Two names come from the call; host and content-length are what HTTP itself needs. An Accept
    // here would mean that libcurl's default header had slipped through.
    EXPECT_EQ(nomes, (std::vector<std::string>{"content-length", "content-type", "host", "user-agent"}));

    // A service that wants a client certificate refuses this session.
    ServidorHttps mtls;
    auto e = erro_de([&] { s->get(mtls.base() + "/"); });
    ASSERT_TRUE(e);
    // Only the family is checked: a refusal reported as SSLError and a dropped connection reported
    // as ConnectionError both belong to it.
    EXPECT_NE(dynamic_cast<ErroConexao*>(e.get()), nullptr) << e->nome();
}
