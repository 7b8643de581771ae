// The store-certificate HTTPS session against the client-certificate HTTPS
// fake, and the certificate test of both kinds.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "base/relogio_costura.hpp"
#include "certificates/loja_teste.hpp"
#include "certificates/loja_windows.hpp"
#include "certificates/sessao.hpp"
#include "certificates/sessao_windows.hpp"
#include "certificates/sessao_windows_interno.hpp"
#include "certificates/teste_certificado.hpp"
#include "fakes/servidor_https.hpp"
#include "http/transporte_costura.hpp"
#include "base/relogio.hpp"
#include "platform/windows_certificados_costura.hpp"
#include "platform/windows_http_costura.hpp"
#include "platform/windows_sistema_costura.hpp"

using namespace certificado;
using dorvalen::fakes::RespostaRoteirizada;
using dorvalen::fakes::ServidorHttps;
using loja_teste::Fixture;
namespace w = plataforma::win;

namespace {

// Gives each test a fresh TLS setup, the company's certificate installed in the fake Windows
// store, and a company record that points to it by thumbprint. Tests open a session either through
// sessao(emp), which picks the kind from the record, or directly as SessaoWindows(thumb), and aim
// it at servidor(). Sessions are locals of the test body, so they are gone before TearDown stops
// the server.
class SessaoDaLoja : public Fixture {
protected:
    // The base fixture comes first, then the TLS setup, then the certificate. The thumbprint that
    // instalar returns is the one link between the store and emp, so emp has to be loaded last.
    void SetUp() override {
        Fixture::SetUp();
        tls = std::make_unique<dorvalen::fakes::AmbienteTls>(pki());
        auto e = empresa();
        thumb = loja_teste::instalar(e.cert.get(), e.chave.get());
        emp = configuracao::Empresa::carregar({{"nome", "Empresa"}, {"cert_tipo", "WIN"}, {"cert_thumb", thumb}});
    }
    void TearDown() override {
        // Teardown runs in the reverse order of creation: the server, which was made last, goes
        // before the TLS setup it ran under, and the base fixture goes at the end.
        srv_.reset();
        tls.reset();
        Fixture::TearDown();
    }
    // Made by the tests that talk to it (a server that never saw a connection
    // may not stop cleanly).
    ServidorHttps* servidor() {
        // Later calls return the same server, so base() and the recorded requests stay consistent
        // within one test. The pattern covers "/eco" itself as well as longer paths such as
        // "/eco/a b".
        if (!srv_) {
            srv_ = std::make_unique<ServidorHttps>(pki());
            auto eco = [](const auto&, auto& res) { res.set_content("{\"ok\":true}", "application/json"); };
            srv_->rota("GET", "/eco.*", eco);
            srv_->rota("POST", "/eco.*", eco);
        }
        return srv_.get();
    }
    std::unique_ptr<dorvalen::fakes::AmbienteTls> tls;
    std::unique_ptr<ServidorHttps> srv_;
    std::string thumb;
    configuracao::Empresa emp;
};

TEST_F(SessaoDaLoja, AbreSemRedeNemPinEFalhaSeOCertificadoSumiu) {
    auto s = sessao(emp);
    ASSERT_NE(dynamic_cast<SessaoWindows*>(s.get()), nullptr);
    // The sum is zero only if neither function was called: the network handles are left to the
    // first request.
    EXPECT_EQ(chamadas("WinHttpOpen") + chamadas("WinHttpConnect"), 0);
    EXPECT_EQ(w::teste::pedidos_pin(), 0);
    // Comparing the whole map also proves that no further default header is present.
    EXPECT_EQ(s->headers, (Cabecalhos{{"Accept", "application/json"}, {"User-Agent", "zor-evad-avuvarud/1.1"}}));

    configuracao::Empresa sumiu = emp;
    // Forty characters is the length of a SHA-1 thumbprint in hex, so the lookup fails because no
    // such certificate is installed and not because the value is too short.
    sumiu.cert_thumb = std::string(40, 'C');
    try {
        sessao(sumiu);
        // FAIL records the failure and returns from the test; it throws nothing, so the handlers
        // below cannot swallow it.
        FAIL();
    } catch (const ErroRequisicao&) {
        FAIL() << "not finding the certificate is no connection error";
    } catch (const ErroWindows& e) {
        EXPECT_EQ(std::string(e.what()), MSG_CERT_NAO_ENCONTRADO);
    }
}

TEST_F(SessaoDaLoja, EnviaOPedidoComoEscritoEReusaAConexao) {
    auto s = sessao(emp);
    auto r = s->post(servidor()->base() + "/eco/a%20b?x=1&y=2#frag", std::string("çãoa"),
                     {{"User-Agent", "Mozilla/5.0"}, {"Content-Type", "text/plain; charset=utf-8"}}, 60);
    EXPECT_EQ(r.status_code(), 200);
    EXPECT_EQ(r.json()["ok"], true);
    // The reply keeps the address as the caller wrote it, fragment included, while the server is
    // sent just the path and the query.
    EXPECT_EQ(r.url(), servidor()->base() + "/eco/a%20b?x=1&y=2#frag");
    EXPECT_EQ(r.headers().obter("content-type"), "application/json");
    // An empty query after the question mark must still reach the plain "/eco" path, and the
    // lower-case header name sets up the duplicate check below.
    auto r2 = s->get(servidor()->base() + "/eco?", {{"accept", "text/xml"}}, 60);
    EXPECT_EQ(r2.status_code(), 200);

    auto reqs = servidor()->requisicoes();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].metodo, "POST");
    EXPECT_EQ(reqs[0].caminho, "/eco/a b");  // sent as written; the fake decodes it
    EXPECT_EQ(reqs[0].consulta, "x=1&y=2");
    EXPECT_EQ(reqs[0].corpo, "çãoa");
    // The body travels as UTF-8 bytes: two for ç, two for ã and one each for o and a make six. A
    // conversion to another encoding on the way would change this size.
    EXPECT_EQ(reqs[0].corpo.size(), 6u);
    EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].cn_cliente, "EMPRESA TESTE LTDA:12345678000195");
    EXPECT_EQ(reqs[0].header("Content-Type"), "text/plain; charset=utf-8");
    // A call header that differs only in case is sent in addition.
    int accepts = 0;
    for (const auto& [n, v] : reqs[1].headers) accepts += (n == "Accept" || n == "accept");
    // One Accept comes from the session defaults and one from the call. By contrast, the
    // User-Agent of the first request has the same spelling as the default and replaces it.
    EXPECT_EQ(accepts, 2);
    EXPECT_EQ(reqs[1].caminho, "/eco");
    EXPECT_TRUE(reqs[1].corpo.empty());
    EXPECT_EQ(s->headers.size(), 2u);  // the session's own map is unchanged

    // The client's source port identifies the TCP connection, so equal ports mean that the second
    // request did not open a new one.
    EXPECT_EQ(reqs[0].porta_cliente, reqs[1].porta_cliente);  // one kept-alive connection
    EXPECT_EQ(servidor()->handshakes(), 1u);
    EXPECT_EQ(chamadas("WinHttpOpen"), 1);
    EXPECT_EQ(chamadas("WinHttpConnect"), 1);
    EXPECT_EQ(w::teste::pedidos_pin(), 0);  // the TLS layer reached the key by itself

    // The same host on another port is another connection.
    ServidorHttps outro(pki());
    outro.rota("GET", "/.*", [](const auto&, auto& res) { res.set_content("{}", "application/json"); });
    EXPECT_EQ(s->get(outro.base() + "/", {}, 60).status_code(), 200);
    EXPECT_EQ(chamadas("WinHttpOpen"), 1);
    // The connection cache tells hosts apart by port too, so the second server adds one
    // WinHttpConnect, while the single WinHttpOpen handle serves both.
    EXPECT_EQ(chamadas("WinHttpConnect"), 2);
    s->close();
    s->close();  // a second close finds nothing left to release
    // Both counts must fall to zero here, after two connections and two closes: a handle left open
    // shows as a positive count.
    EXPECT_EQ(w::teste::handles_abertos(), 0);
    EXPECT_EQ(w::teste::contextos_vivos(), 0);
}

TEST_F(SessaoDaLoja, StatusDeErroVoltaComoResposta) {
    // A 404 with an empty body checks that a reply without content is still a complete reply and
    // not a failed exchange.
    servidor()->responder("GET", "/nada", RespostaRoteirizada{404, "", "text/plain", {}, "", RespostaRoteirizada::Falha::nenhuma});
    RespostaRoteirizada quebra;
    quebra.status = 500;
    quebra.corpo = "erro";
    quebra.headers = {{"Date", "Mon, 02 Jun 2025 10:20:30 GMT"}};
    servidor()->responder("GET", "/quebra", quebra);
    SessaoWindows s(thumb);
    auto r = s.get(servidor()->base() + "/nada", {}, 60);
    EXPECT_EQ(r.status_code(), 404);
    EXPECT_TRUE(r.content().empty());
    auto r2 = s.get(servidor()->base() + "/quebra", {}, 60);
    EXPECT_EQ(r2.status_code(), 500);
    EXPECT_EQ(r2.text(), "erro");
    EXPECT_EQ(r2.headers().obter("Date"), "Mon, 02 Jun 2025 10:20:30 GMT");
    // The exchange itself does not throw on a 500; the error appears when the caller asks for it
    // with raise_for_status.
    EXPECT_THROW(r2.raise_for_status(), ErroStatusHttp);
}

TEST_F(SessaoDaLoja, SoHttpsSemTocarNoWindows) {
    SessaoWindows s(thumb);
    // Clearing the counters here makes the zero check below cover just the refused addresses.
    w::teste::zerar_contagens();
    // The last address has no scheme at all and must be refused with the same message as the wrong
    // ones.
    for (const char* url : {"http://127.0.0.1/x", "ftp://127.0.0.1/x", "//127.0.0.1/x"}) {
        try {
            s.get(url, {}, 60);
            FAIL() << url;
        } catch (const ErroConexao& e) {
            EXPECT_EQ(std::string(e.what()), "Somente https é suportado com certificado do Windows.");
            EXPECT_EQ(e.nome(), "ConnectionError");
        }
    }
    EXPECT_EQ(chamadas("WinHttpOpen") + chamadas("WinHttpConnect"), 0);
    // Port 99999 is above the highest TCP port, 65535. The scheme is right here, so the address
    // fails as a bad value and not as a connection error.
    EXPECT_THROW(s.get("https://127.0.0.1:99999/", {}, 60), ErroValor);
}

TEST(EnderecoDaSessaoDaLoja, PartesDoEndereco) {
    struct Caso {
        std::string url, esquema, host;
        std::optional<int> porta;
        std::string caminho, consulta;
    };
    // The rows fix these rules: scheme and host become lower case; a missing port stays empty
    // while an explicit 0 is kept; user and password are dropped, as are the brackets of an IPv6
    // host; an empty path is not turned into "/". The fragment is cut before the query is read, so
    // "/a?b#c?d" gives the query "b" and not "b#c?d".
    const Caso casos[] = {
        {"HTTPS://Exemplo.GOV.br", "https", "exemplo.gov.br", std::nullopt, "", ""},
        {"https://h:8443/a/b?c=1#f", "https", "h", 8443, "/a/b", "c=1"},
        {"https://u:p@h:0/x?", "https", "h", 0, "/x", ""},
        {"https://[::1]:7/p", "https", "::1", 7, "/p", ""},
        {"https://h/a?b#c?d", "https", "h", std::nullopt, "/a", "b"},
    };
    for (const auto& c : casos) {
        PartesUrl p = _dividir_url(c.url);
        EXPECT_EQ(p.esquema, c.esquema) << c.url;
        EXPECT_EQ(p.host, c.host) << c.url;
        EXPECT_EQ(p.porta, c.porta) << c.url;
        EXPECT_EQ(p.caminho, c.caminho) << c.url;
        EXPECT_EQ(p.consulta, c.consulta) << c.url;
    }
    EXPECT_THROW(_dividir_url("https://h:abc/"), ErroValor);
}

TEST(TempoDaSessaoDaLoja, SegundosViramMilissegundosInteiros) {
    // An absent, zero or negative limit falls back to 60 seconds. Fractions are cut, not rounded:
    // 2.9999 s gives 2999 ms. With two values the second one decides, so {5, 30} gives 30000.
    const std::pair<Limite, int> casos[] = {
        {Limite{}, 60000}, {Limite{0}, 60000}, {Limite{0.5}, 500}, {Limite{2.9999}, 2999}, {Limite{5, 30}, 30000},
        {Limite{-1}, 60000},
    };
    for (const auto& [l, ms] : casos) EXPECT_EQ(_milissegundos(l), ms);
}

TEST_F(SessaoDaLoja, CertificadoRecusadoETokenCanceladoDaoAsMensagensDoWindows) {
    // A certificate the server does not trust (the foreign root's).
    auto estrangeiro = pki().ca_estrangeira().emitir(pki().pedido_empresa(), pki().chave_cliente());
    SessaoWindows s(loja_teste::instalar(estrangeiro.cert.get(), estrangeiro.chave.get()));
    // The second round checks that a refusal leaves the session able to send again and that it
    // gives the same error, not a different one from a half-closed connection.
    for (int vez = 0; vez < 2; ++vez) {
        try {
            s.get(servidor()->base() + "/eco", {}, 60);
            FAIL();
        } catch (const ErroConexaoWindows& e) {
            EXPECT_EQ(std::string(e.what()), "O servidor pediu o certificado e ele não foi aceito (12044).");
            EXPECT_EQ(e.erro_windows().codigo_windows(), 12044u);
        }
    }
    EXPECT_EQ(chamadas("WinHttpConnect"), 1);  // the next request used the cached connection
    EXPECT_EQ(chamadas("WinHttpSendRequest"), 2);  // no retries

    SessaoWindows s2(thumb);
    // The hook makes the token report a cancelled PIN whatever argument it gets, so the failure
    // arises inside the TLS exchange and comes back as 12175 and not as a key error.
    w::teste::definir_token([](const std::string&) { return w::EstadoToken::pin_cancelado; });
    try {
        s2.get(servidor()->base() + "/eco", {}, 60);
        FAIL();
    } catch (const ErroConexao& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Falha de segurança na conexão (12175) — PIN cancelado, token desconectado ou certificado sem "
                  "permissão de uso.");
    }
    w::teste::definir_token(nullptr);
    EXPECT_EQ(s2.get(servidor()->base() + "/eco", {}, 60).status_code(), 200);  // the session stays usable
}

// The Windows codes of the store session become the same causes as the A1
// session's, so both kinds are explained and recorded alike.
TEST_F(SessaoDaLoja, CodigosDoWindowsViramCausas) {
    using Falha = RespostaRoteirizada::Falha;
    ::setenv("DORVALEN_LIMITE_RESPOSTA_MIB", "1", 1);
    SessaoWindows s(thumb);
    // One good exchange first shows that the server and the certificate work, so the failures that
    // follow come from the scripted replies.
    ASSERT_EQ(s.get(servidor()->base() + "/eco", {}, 60).status_code(), 200);
    struct Caso {
        const char* nome;
        RespostaRoteirizada resposta;
        Causa causa;
        // The wait for data: a safety net where the answer ends by its size
        // or its cut, so wide enough for a loaded or sanitized run.
        double limite = 10;
    };
    // The dripping reply would need about 10 s for its 100 bytes, but the whole answer is allowed
    // 2 + 0.3 s, so it stops after some 23 bytes. The large one asks for 3 << 20 = 3145728 bytes,
    // three times the limit of 1 MiB set above.
    const Caso casos[] = {
        {"segurada", {.falha = Falha::segurar}, Causa::tempo_leitura, 0.5},
        // One byte every 100 ms: the whole answer (2.3 s) runs out, never the wait for data.
        {"gotejando", {.falha = Falha::gotejar, .tamanho = 100}, Causa::tempo_leitura, 2},
        {"cortada", {.corpo = std::string(5000, 'x'), .falha = Falha::fechar_no_meio}, Causa::resposta_cortada},
        {"grande", {.falha = Falha::corpo_grande, .tamanho = 3u << 20}, Causa::resposta_grande},
    };
    for (const auto& c : casos) {
        servidor()->responder("GET", "/r", c.resposta);
        // The whole answer may take 0.3 s past the read limit (30 s unless a test says so).
        std::unique_ptr<dorvalen::http::MargemTotal> margem;
        // The override is held by a pointer so that it exists for the dripping case alone and is
        // destroyed at the end of that turn of the loop; the other cases keep the usual margin.
        if (c.resposta.falha == Falha::gotejar)
            margem = std::make_unique<dorvalen::http::MargemTotal>(std::chrono::milliseconds(300));
        try {
            // All cases share one session, so each also checks that the failure before it left the
            // session usable.
            s.get(servidor()->base() + "/r", {}, c.limite);
            // Unlike FAIL, this does not leave the test, so the remaining cases run and the
            // environment variable is still removed afterwards.
            ADD_FAILURE() << c.nome;
        } catch (const ErroRequisicao& e) {
            EXPECT_EQ(e.causa(), c.causa) << c.nome << ": " << e.what();
        }
    }
    ::unsetenv("DORVALEN_LIMITE_RESPOSTA_MIB");
    // Lets go of the reply that the first case left held in the fake.
    servidor()->liberar();
    try {
        s.get("https://127.0.0.1:" + std::to_string(dorvalen::fakes::porta_fechada()) + "/", {}, 60);
        FAIL();
    } catch (const ErroRequisicao& e) {
        EXPECT_EQ(e.causa(), Causa::conexao_recusada);
    }
    // The cause depends on the phase as well as the code: a timeout, 12002, means a connection
    // timeout while sending, whereas the held reply above ended as a read timeout. Code 12004
    // falls to the general connection cause. The u suffix gives every tuple the same type, which
    // the braced list needs.
    for (auto [codigo, fase, causa] : {std::tuple{12007u, FaseWindows::envio, Causa::nome_nao_resolvido},
                                       std::tuple{12002u, FaseWindows::envio, Causa::tempo_conexao},
                                       std::tuple{12030u, FaseWindows::recepcao, Causa::conexao_interrompida},
                                       std::tuple{12152u, FaseWindows::recepcao, Causa::conexao_interrompida},
                                       std::tuple{12044u, FaseWindows::envio, Causa::certificado_recusado},
                                       std::tuple{12175u, FaseWindows::envio, Causa::certificado_empresa},
                                       std::tuple{12004u, FaseWindows::recepcao, Causa::conexao}})
        EXPECT_EQ(_causa_windows(codigo, fase), causa) << codigo;
}

TEST_F(SessaoDaLoja, SemRespostaPortaFechadaEStatusIlegivel) {
    SessaoWindows s(thumb);
    ASSERT_EQ(s.get(servidor()->base() + "/eco", {}, 60).status_code(), 200);
    RespostaRoteirizada segura;
    segura.falha = RespostaRoteirizada::Falha::segurar;
    servidor()->responder("GET", "/lento", segura);
    try {
        // The limit of 0.3 s is far shorter than the time the reply is held, so the wait for the
        // answer is what runs out.
        s.get(servidor()->base() + "/lento", {}, 0.3);
        FAIL();
    } catch (const ErroConexao& e) {
        EXPECT_EQ(std::string(e.what()), "Sem resposta do servidor (código 12002)");
    }
    // The held reply is released before the next step, so it cannot occupy the fake during the
    // requests that follow.
    servidor()->liberar();

    try {
        s.get("https://127.0.0.1:" + std::to_string(dorvalen::fakes::porta_fechada()) + "/", {}, 60);
        FAIL();
    } catch (const ErroConexao& e) {
        EXPECT_EQ(std::string(e.what()), "Falha ao enviar a requisição (código 12029)");
    }

    // A reply whose status cannot be read is no success.
    w::teste::falhar_consulta_status(true);
    try {
        s.get(servidor()->base() + "/eco", {}, 60);
        FAIL();
    } catch (const ErroConexao& e) {
        EXPECT_EQ(std::string(e.what()), "Sem resposta do servidor (código 12004)");
    }
}

TEST_F(SessaoDaLoja, UmaRequisicaoPorVezNaMesmaSessao) {
    SessaoWindows s(thumb);
    // This is the first request in the fake's count, which is why the waits below expect two and
    // then three.
    ASSERT_EQ(s.get(servidor()->base() + "/eco", {}, 60).status_code(), 200);
    RespostaRoteirizada segura;
    segura.falha = RespostaRoteirizada::Falha::segurar;
    segura.corpo = "{}";
    servidor()->responder("GET", "/primeiro", segura);
    std::thread a([&] { EXPECT_EQ(s.get(servidor()->base() + "/primeiro", {}, 60).status_code(), 200); });
    // Waiting until the fake has the second request proves that thread a is inside its exchange
    // before b starts; without this, b could go first and the order below would be left to chance.
    ASSERT_TRUE(servidor()->aguardar_requisicoes(2));
    std::thread b([&] { EXPECT_EQ(s.get(servidor()->base() + "/eco", {}, 60).status_code(), 200); });
    // While the first exchange is held, the second is not even sent.
    EXPECT_FALSE(servidor()->aguardar_requisicoes(3, std::chrono::milliseconds(300)));
    servidor()->liberar();
    // Both threads use the local session by reference, so they must end before it is destroyed,
    // and the list read below is complete only after both.
    a.join();
    b.join();
    auto reqs = servidor()->requisicoes();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].caminho, "/primeiro");
    EXPECT_EQ(reqs[2].caminho, "/eco");
}

TEST_F(SessaoDaLoja, SistemaSemTls13NemProxyAutomatico) {
    w::teste::recusar_tls13(true);
    w::teste::recusar_proxy_automatico(true);
    // Created after both refusals are set, so the session has to find the older settings by itself
    // and the request must still succeed.
    SessaoWindows s(thumb);
    EXPECT_EQ(s.get(servidor()->base() + "/eco", {}, 60).status_code(), 200);
    // Equality, not a bit test, shows that TLS 1.2 is the one protocol left enabled.
    EXPECT_EQ(w::teste::ultimos_protocolos(), w::WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
    EXPECT_EQ(w::teste::ultimo_acesso(), w::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
    // The first open is refused because of the automatic proxy and the second, with the default
    // proxy, succeeds, hence two calls.
    EXPECT_EQ(chamadas("WinHttpOpen"), 2);
}

// These tests call testar directly and need no server: the result depends on the certificate, its
// key and the clock.
class TesteDoCertificado : public Fixture {};

TEST_F(TesteDoCertificado, LojaOkPinCanceladoECertificadoRemovido) {
    auto e = empresa();
    const std::string thumb = loja_teste::instalar(e.cert.get(), e.chave.get());
    configuracao::Empresa emp = configuracao::Empresa::carregar({{"cert_tipo", "WIN"}, {"cert_thumb", thumb}});
    auto r = testar(emp);
    EXPECT_TRUE(r.ok);
    const std::string inicio =
        "Certificado do Windows OK (o token respondeu ao PIN).\nTitular: EMPRESA TESTE LTDA:12345678000195\n"
        "CNPJ/CPF: 12345678000195\nVálido até: ";
    EXPECT_EQ(r.mensagem.substr(0, inicio.size()), inicio);
    // The date dd/mm/yyyy takes the last 10 characters, so the exact size also proves that no
    // expiry warning follows it.
    EXPECT_EQ(r.mensagem.size(), inicio.size() + 10);
    // Testing the certificate uses the key on purpose and so asks for the PIN once, unlike opening
    // a session, which asks for none.
    EXPECT_EQ(w::teste::pedidos_pin(), 1);
    EXPECT_EQ(w::teste::contextos_vivos(), 0);  // the session was closed

    w::teste::definir_token([](const std::string&) { return w::EstadoToken::pin_cancelado; });
    r = testar(emp);
    EXPECT_FALSE(r.ok);
    // The code is printed as an unsigned number. It is above 2147483647, so a signed 32-bit value
    // would appear negative in the message.
    EXPECT_EQ(r.mensagem,
              "Não foi possível acessar a chave do certificado (PIN cancelado ou token desconectado?) (código "
              "2148532334)");
    EXPECT_EQ(w::teste::contextos_vivos(), 0);
    w::teste::definir_token(nullptr);

    // Earlier steps already asked for the PIN, so the count is saved and compared: a certificate
    // that is not found must end the test before its key is touched.
    const int pins = w::teste::pedidos_pin();
    emp.cert_thumb = std::string(40, 'D');
    r = testar(emp);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mensagem, MSG_CERT_NAO_ENCONTRADO);
    EXPECT_EQ(w::teste::pedidos_pin(), pins);
}

TEST_F(TesteDoCertificado, TextosDoArquivoA1) {
    // Builds a file-based company from a path and a password, so the cases below differ in just
    // those two values.
    auto a1 = [&](const std::filesystem::path& p, const std::string& senha) {
        return testar(configuracao::Empresa::carregar({{"cert_tipo", "A1"}, {"pfx", p.string()}, {"senha", senha}}));
    };
    auto r = a1(pki().pfx_empresa, pki().senha);
    EXPECT_TRUE(r.ok);
    // Searching from position 0 and expecting 0 is a starts-with check; the date after this text
    // depends on the generated certificate and is not compared.
    EXPECT_EQ(r.mensagem.rfind("Certificado OK.\nTitular: EMPRESA TESTE LTDA:12345678000195\nCNPJ/CPF: "
                               "12345678000195\nVálido até: ",
                               0),
              0u)
        << r.mensagem;

    r = a1(pki().pfx_empresa, "errada");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mensagem.rfind("Falha ao abrir o certificado (senha errada?): ", 0), 0u) << r.mensagem;

    // The password is right, so the missing file is the sole cause, and it has a message of its
    // own instead of the general opening failure.
    r = a1(pasta->raiz() / "sumiu.pfx", pki().senha);
    EXPECT_EQ(r.mensagem, "Arquivo do certificado não encontrado.");
    EXPECT_FALSE(r.ok);

    r = a1(pki().pfx_so_chave, pki().senha);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mensagem, "Arquivo não contém certificado.");

    // A file that opens but lacks the private key cannot be used: not OK.
    r = a1(pki().pfx_sem_chave, pki().senha);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mensagem, "Arquivo não contém a chave privada do certificado.");

    // Expiry is a warning and not a failure: ok stays true and the text is added at the end.
    r = a1(pki().pfx_vencido, pki().senha);
    EXPECT_TRUE(r.ok);
    const std::string aviso = "\n\n⚠ ATENÇÃO: certificado VENCIDO.";
    // The size is checked first because the subtraction below is unsigned and would wrap around
    // for a message shorter than the warning.
    ASSERT_GT(r.mensagem.size(), aviso.size());
    EXPECT_EQ(r.mensagem.substr(r.mensagem.size() - aviso.size()), aviso);

    // With neither a path nor a password the result is the general opening failure, not the
    // message for a missing file.
    r = testar(configuracao::Empresa::carregar({{"cert_tipo", "A1"}}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mensagem.rfind("Falha ao abrir o certificado (senha errada?): ", 0), 0u) << r.mensagem;
}

TEST_F(TesteDoCertificado, DataEmUtcESemLinhaDeDocumentoQuandoNaoHa) {
    using namespace std::chrono;
    // 02:59:59 UTC on the 10th is the evening of the 9th in Brazil: the 10th is shown.
    const sys_seconds fim = sys_days{year{2031} / March / 10} + hours(2) + minutes(59) + seconds(59);
    // The name has no colon and number after it, unlike the company's, so there is no document to
    // show.
    auto c = com_cn("SEM DOCUMENTO", fim);
    configuracao::Empresa emp = configuracao::Empresa::carregar({{"cert_tipo", "WIN"}, {"cert_thumb", loja_teste::instalar(c.cert.get(), c.chave.get())}});
    auto r = testar(emp);
    EXPECT_TRUE(r.ok);
    // The full text is compared, which proves that the CNPJ/CPF line is left out altogether and
    // not printed empty.
    EXPECT_EQ(r.mensagem,
              "Certificado do Windows OK (o token respondeu ao PIN).\nTitular: SEM DOCUMENTO\nVálido até: 10/03/2031");
    // The same certificate one second after its end: expired, still OK.
    dorvalen::relogio::Substituto depois({}, [&] { return system_clock::time_point(fim + seconds(1)); });
    // The substitute clock stays in force until the end of the test, so this second run sees a
    // time one second past the end date.
    r = testar(emp);
    EXPECT_TRUE(r.ok);
    const std::string aviso = "\n\n⚠ ATENÇÃO: certificado VENCIDO.";
    EXPECT_EQ(r.mensagem.substr(r.mensagem.size() - aviso.size()), aviso);
}

}  // namespace
