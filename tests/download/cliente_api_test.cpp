// The maker's web-API client, the beacon's summary query and its reports,
// against the fake API on loopback.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "download/cliente_api.hpp"
#include "download/cliente_api_costura.hpp"
#include "download/farol_global.hpp"
#include "fakes/api_fabricante.hpp"
#include "fakes/processo_filho.hpp"
#include "fakes/servidor_emissor.hpp"
#include "apoio/apoio_testes.hpp"

namespace {

using dorvalen::fakes::ApiFabricante;
using dorvalen::fakes::RespostaRoteirizada;
using nlohmann::ordered_json;

// Ends in a blank because the explanation of the failure is appended straight after it.
const std::string SEM_CONEXAO = "Sem conexão com o servidor Dorvalen. ";

// Gives each test its own TLS set-up and its own fake API, so the request lists and handshake
// counts below start from zero.
class ClienteApi : public ::testing::Test {
protected:
    // The Store test is a process-wide override. An empty function takes it away, so the answer
    // set by one test does not decide the channel header of the next.
    void TearDown() override { cliente_api::_definir_teste_loja({}); }
    // Declared before api, so it is built before the fake server and destroyed after it.
    dorvalen::fakes::AmbienteTls tls;
    ApiFabricante api;
};

TEST_F(ClienteApi, CabecalhosECorpoDaAcao) {
    const ordered_json r = cliente_api::api("status_relato", {{"servico", "nfse"}, {"estado", "ok"}});
    EXPECT_EQ(r, (ordered_json{{"ok", true}}));
    const auto req = api.servidor().requisicoes().at(0);
    EXPECT_EQ(req.metodo, "POST");
    EXPECT_EQ(req.caminho, "/api/");
    EXPECT_EQ(req.consulta, "");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("User-Agent"), "Dorvalen/1");
    EXPECT_EQ(req.header("X-Dorvalen-Versao"), "1.0.11");
    EXPECT_EQ(req.header("X-Dorvalen-Canal"), "site");
    EXPECT_EQ(req.sujeito_cliente, "");  // no client certificate
    // Compared as text because the order counts too: the caller's fields keep their order and
    // "acao" is appended last.
    EXPECT_EQ(req.corpo, R"({"servico":"nfse","estado":"ok","acao":"status_relato"})");
}

TEST_F(ClienteApi, CorpoSoComAcaoEmAsciiEAcaoPrevalece) {
    // The call throws, yet its request was already sent and recorded, which is why it appears
    // below as reqs[0].
    EXPECT_THROW(cliente_api::api("atualizacao2"), cliente_api::ErroApi);  // the fake has no update
    // The caller's own "acao" must lose: "outra" is dropped and the name given as first argument
    // goes out, at the end of the body.
    cliente_api::api("status_relato", {{"acao", "outra"}, {"nome", "Açúcar ☕ 𝄞"}, {"n", 3}});
    const auto reqs = api.servidor().requisicoes();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].corpo, R"({"acao":"atualizacao2"})");
    EXPECT_EQ(reqs[1].corpo, R"({"nome":"A\u00e7\u00facar \u2615 \ud834\udd1e","n":3,"acao":"status_relato"})");
    EXPECT_EQ(api.corpos()[1]["nome"], "Açúcar ☕ 𝄞");
}

TEST_F(ClienteApi, CanalDaLoja) {
    cliente_api::_definir_teste_loja([] { return true; });
    cliente_api::api("status_relato");
    // A Store test that fails leaves the channel out and the version in.
    cliente_api::_definir_teste_loja([]() -> bool { throw std::runtime_error("sem acesso"); });
    cliente_api::api("status_relato");
    const auto reqs = api.servidor().requisicoes();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("X-Dorvalen-Canal"), "loja");
    EXPECT_EQ(reqs[1].header("X-Dorvalen-Versao"), "1.0.11");
    // nullopt means the header was not sent at all, which is different from one sent with an empty
    // value.
    EXPECT_EQ(reqs[1].header("X-Dorvalen-Canal"), std::nullopt);
}

// One scripted reply and what api() must make of it. content_type comes last and has a default, so
// a row names it only when the reply is not plain JSON.
struct CasoResposta {
    // Reaches the caller only through the message for a body that is not JSON, "(HTTP 502)" for
    // instance; it does not decide between success and failure.
    int status;
    std::string corpo;
    std::string codigo;  // empty: success
    std::string msg;
    std::string content_type = "application/json";
};

TEST_F(ClienteApi, RespostasDoServidor) {
    // "ok" is judged by truthiness: a non-zero number, a non-empty string, array or object passes,
    // so [0] is a success although its element is 0, while 0, "", [], {}, null and a missing key
    // are failures. In a failure "erro" and "msg" fall back to "erro" and "Erro no servidor." when
    // absent, and values that are not strings are turned into text: null gives the code "null" and
    // 5 the message "5". In the last row the byte E3 is read as ã because the reply declares
    // iso-8859-1.
    const std::vector<CasoResposta> casos = {
        // The status is not looked at: "ok" decides.
        {500, R"({"ok":true,"x":1})", "", ""},
        {200, R"({"ok":1,"manifesto":{"dados":"e30"}})", "", ""},
        {200, R"({"ok":"sim"})", "", ""},
        {200, R"({"ok":[0]})", "", ""},
        {200, R"({"ok":{"a":1}})", "", ""},
        {200, R"({"ok":0.5})", "", ""},
        // Not a success.
        {200, R"({"ok":false})", "erro", "Erro no servidor."},
        {200, R"({"ok":0})", "erro", "Erro no servidor."},
        {200, R"({"ok":""})", "erro", "Erro no servidor."},
        {200, R"({"ok":[]})", "erro", "Erro no servidor."},
        {200, R"({"ok":{}})", "erro", "Erro no servidor."},
        {200, R"({"ok":null})", "erro", "Erro no servidor."},
        {200, R"({"versao":"1.0.12"})", "erro", "Erro no servidor."},
        {403, R"({"ok":false,"erro":"versao_bloqueada","msg":"Atualize o Dorvalen."})", "versao_bloqueada",
         "Atualize o Dorvalen."},
        {200, R"({"ok":false,"erro":"limite"})", "limite", "Erro no servidor."},
        {200, R"({"ok":false,"msg":"Tente mais tarde."})", "erro", "Tente mais tarde."},
        {200, R"({"ok":false,"erro":null,"msg":5})", "null", "5"},
        {200, "[1,2]", "erro", "Erro no servidor."},
        {200, "\"texto\"", "erro", "Erro no servidor."},
        // Not JSON.
        {502, "<html><body>Bad Gateway</body></html>", "resposta_invalida", "Resposta inválida do servidor (HTTP 502).",
         "text/html"},
        {200, "", "resposta_invalida", "Resposta inválida do servidor (HTTP 200)."},
        {200, "{\"ok\":tru", "resposta_invalida", "Resposta inválida do servidor (HTTP 200)."},
        // The reply's own character set.
        {200, "{\"ok\":false,\"msg\":\"N\xE3o autorizado\"}", "erro", "Não autorizado",
         "application/json; charset=iso-8859-1"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.corpo);
        RespostaRoteirizada r;
        r.status = c.status;
        r.corpo = c.corpo;
        r.content_type = c.content_type;
        api.servidor().responder("POST", "/api/", r);
        try {
            const ordered_json resposta = cliente_api::api("atualizacao2");
            // Reached only when api() returned, so a row that expects an error fails here and
            // names the code that did not come.
            EXPECT_TRUE(c.codigo.empty()) << "success where " << c.codigo << " was expected";
            // A success hands back the whole reply, "ok" included, not an extract of it.
            EXPECT_EQ(resposta, ordered_json::parse(c.corpo));
        } catch (const cliente_api::ErroApi& e) {
            EXPECT_EQ(e.codigo(), c.codigo);
            EXPECT_EQ(e.msg(), c.msg);
            // what() carries the readable message alone; the code has to be read through codigo().
            EXPECT_EQ(std::string(e.what()), c.msg);
        }
    }
}

TEST_F(ClienteApi, ErroApiEUmErroDoPrograma) {
    api.servidor().responder("POST", "/api/", RespostaRoteirizada{.status = 200, .corpo = R"({"ok":false})"});
    // EXPECT_THROW accepts derived types, so this holds as long as ErroApi derives from
    // dorvalen::Erro and a handler for the program's general error also catches API failures.
    EXPECT_THROW(cliente_api::api("x"), dorvalen::Erro);
}

// Points the client at url through the environment, makes one call and returns the code and
// message of its failure. A call that succeeds gives JSON null, which matches none of the expected
// codes. The variable is not put back, so later calls in the same test go to url too.
ordered_json falha_de(const std::string& url, double timeout = 40) {
    ::setenv("DORVALEN_API", url.c_str(), 1);
    try {
        cliente_api::api("status_relato", {}, timeout);
    } catch (const cliente_api::ErroApi& e) {
        return {{"codigo", e.codigo()}, {"msg", e.msg()}};
    }
    return nullptr;
}

TEST_F(ClienteApi, SemConexaoExplicaAFalha) {
    // Nothing listening.
    const auto recusada = falha_de("https://127.0.0.1:" + std::to_string(dorvalen::fakes::porta_fechada()) + "/api/");
    // The message is the fixed prefix followed by the explanation of the network error, which
    // names the host without its port.
    EXPECT_EQ(recusada["codigo"], "sem_conexao");
    EXPECT_EQ(recusada["msg"], SEM_CONEXAO + "Sem conexão com 127.0.0.1. Verifique a internet; se ela estiver ok, o "
                                             "servidor pode estar fora do ar ou bloqueado pelo firewall da empresa.");

    // A server that does not answer within the time limit.
    api.servidor().responder("POST", "/api/",
                             RespostaRoteirizada{.falha = RespostaRoteirizada::Falha::segurar});
    // The short limit replaces the default of 40. The held request is let go only after the client
    // has given up, so it is the limit that ends the call and not a late answer.
    const auto lento = falha_de(api.url(), 0.5);
    api.servidor().liberar();
    EXPECT_EQ(lento["codigo"], "sem_conexao");
    EXPECT_EQ(lento["msg"], SEM_CONEXAO + "O servidor 127.0.0.1 não respondeu a tempo (pode estar fora do ar ou "
                                          "lento). Tente mais tarde.");

    // An inspecting proxy: verification fails, the probe names its authority.
    dorvalen::fakes::ServidorEmissor proxy(dorvalen::fakes::ServidorEmissor::Nome{{"O", "Proxy Corporativo"}});
    // The certificate of this server carries "Proxy Corporativo" as its organisation, and that
    // name has to turn up in the message.
    const auto interceptada = falha_de(proxy.base() + "/api/");
    EXPECT_EQ(interceptada["codigo"], "sem_conexao");
    EXPECT_EQ(interceptada["msg"],
              SEM_CONEXAO +
                  "Sua rede está interceptando conexões seguras (firewall/proxy com inspeção HTTPS). O certificado "
                  "recebido foi emitido por \"Proxy Corporativo\", não pelo site verdadeiro. Peça ao TI para liberar "
                  "sem inspeção (whitelist/splice): dorvalen.invalid e .gov.br.");
    // Verification comes before any data is sent: neither the failed call nor the probe that reads
    // the authority's name may hand the interceptor a single byte of the request.
    EXPECT_EQ(proxy.bytes_recebidos(), 0u);
}

TEST_F(ClienteApi, RedirecionamentoSoParaOMesmoHostEmHttps) {
    // Same host and port over https: followed, the POST kept (307).
    api.servidor().responder("POST", "/api/",
                             RespostaRoteirizada{.status = 307, .headers = {{"Location", "/api/v2/"}}});
    // Echoes the raw body inside the reply, so the test can see that the fields survived the
    // redirect and that the method stayed POST.
    api.servidor().rota("POST", "/api/v2/", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(R"({"ok":true,"recebido":)" + req.body + "}", "application/json");
    });
    const auto r = cliente_api::api("status_relato", {{"servico", "dfe"}});
    EXPECT_EQ(r["recebido"]["servico"], "dfe");

    // Another host (the same server under another name), or plain http: the
    // redirect itself is the reply.
    dorvalen::fakes::ApiFabricante outro;
    ::setenv("DORVALEN_API", api.url().c_str(), 1);
    // Both destinations lead to a running server. A redirect that was followed by mistake would
    // therefore show up in the request list of outro, and not be hidden behind a connection
    // failure.
    const std::string outro_host = "https://localhost:" + std::to_string(outro.servidor().porta()) + "/api/";
    for (const std::string& destino : {outro_host, "http://127.0.0.1:" + std::to_string(outro.servidor().porta()) + "/api/"}) {
        SCOPED_TRACE(destino);
        api.servidor().responder("POST", "/api/",
                                 RespostaRoteirizada{.status = 302, .corpo = "Found", .content_type = "text/plain",
                                                     .headers = {{"Location", destino}}});
        try {
            cliente_api::api("status_relato");
            ADD_FAILURE() << "the redirect was followed";
        } catch (const cliente_api::ErroApi& e) {
            // The body "Found" is not JSON, so the unfollowed redirect ends as an invalid reply
            // that quotes its own status.
            EXPECT_EQ(e.codigo(), "resposta_invalida");
            EXPECT_EQ(e.msg(), "Resposta inválida do servidor (HTTP 302).");
        }
    }
    EXPECT_TRUE(outro.servidor().requisicoes().empty());
}

TEST_F(ClienteApi, ConsultaDoResumo) {
    const ordered_json resumo = {{"ok", true},
                                 {"servicos", {{"nfse", {{"estado", "fora"}, {"total", 10}, {"fora", 3}}}}},
                                 {"gerado", "2026-03-05T14:00:00"}};
    api.definir_resumo(resumo);
    const auto d = farol_global::consultar();
    // An assertion that stops the test, since the next line dereferences the optional.
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, resumo);
    const auto req = api.servidor().requisicoes().at(0);
    EXPECT_EQ(req.corpo, R"({"acao":"status_global"})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("User-Agent"), "Dorvalen/1");
    // Unlike api(), the summary query sends neither the version nor the channel.
    EXPECT_EQ(req.header("X-Dorvalen-Versao"), std::nullopt);
    EXPECT_EQ(req.header("X-Dorvalen-Canal"), std::nullopt);
    // The 3 and the 10 of the sentence come from "fora" and "total" of the service asked for.
    EXPECT_EQ(farol_global::resumo_texto(d, "nfse"),
              "Todos os clientes Dorvalen: fora do ar (3 de 10 com falha nos últimos 30 min)");

    // Four replies that parse but are no summary: not an object, "ok" false, "ok" missing although
    // "servicos" is there, and "ok" zero. Together with the cases after the loop (broken body,
    // time limit, closed port) they show that consultar() turns these failures into an empty
    // optional and throws for none of them, so its callers need no handler here.
    for (const ordered_json& ruim : {ordered_json::array({1}), ordered_json{{"ok", false}, {"servicos", {}}},
                                     ordered_json{{"servicos", {}}}, ordered_json{{"ok", 0}}}) {
        SCOPED_TRACE(ruim.dump());
        api.definir_resumo(ruim);
        EXPECT_FALSE(farol_global::consultar().has_value());
    }
    api.servidor().responder("POST", "/api/", RespostaRoteirizada{.status = 200, .corpo = "<html>"});
    EXPECT_FALSE(farol_global::consultar().has_value());
    api.servidor().responder("POST", "/api/", RespostaRoteirizada{.falha = RespostaRoteirizada::Falha::segurar});
    EXPECT_FALSE(farol_global::consultar(0.3).has_value());
    api.servidor().liberar();
    ::setenv("DORVALEN_API", ("https://127.0.0.1:" + std::to_string(dorvalen::fakes::porta_fechada()) + "/api/").c_str(), 1);
    EXPECT_FALSE(farol_global::consultar().has_value());
}

TEST_F(ClienteApi, RelatarRetornaJaComAApiParada) {
    // The API takes the report and never answers.
    api.servidor().responder("POST", "/api/", RespostaRoteirizada{.falha = RespostaRoteirizada::Falha::segurar});
    // relatar() only hands the report over; sending happens elsewhere. Were it to wait for the
    // reply, this line would be stuck on the held request.
    farol_global::relatar("nfse", "ok");
    farol_global::relatar("dfe", "fora");
    // Both calls returned while the first report is still unanswered.
    ASSERT_TRUE(api.servidor().aguardar_requisicoes(1));
    const auto primeiro = api.servidor().requisicoes().at(0);
    EXPECT_EQ(primeiro.corpo, R"({"servico":"nfse","estado":"ok","acao":"status_relato"})");
    EXPECT_EQ(primeiro.header("X-Dorvalen-Versao"), "1.0.11");
    EXPECT_EQ(primeiro.header("X-Dorvalen-Canal"), "site");
    api.servidor().liberar();
    // Reports leave one at a time in the order of the calls: the one for dfe waits behind the held
    // one for nfse and goes out once that is released.
    ASSERT_TRUE(api.servidor().aguardar_requisicoes(2));
    EXPECT_EQ(api.corpos().at(1), (ordered_json{{"servico", "dfe"}, {"estado", "fora"}, {"acao", "status_relato"}}));
}

TEST_F(ClienteApi, RelatoQueFalhaNaoERepetido) {
    // The server takes the request and closes the connection in the middle of the reply, so the
    // client cannot know whether the report counted.
    api.servidor().responder("POST", "/api/",
                             RespostaRoteirizada{.corpo = R"({"ok":true})",
                                                 .falha = RespostaRoteirizada::Falha::fechar_no_meio});
    farol_global::relatar("nfse", "atencao");
    ASSERT_TRUE(api.servidor().aguardar_requisicoes(1));
    // Sent only after the first has arrived, so a repeat of the nfse report would show as a third
    // body or take the second place.
    farol_global::relatar("dfe", "ok");
    ASSERT_TRUE(api.servidor().aguardar_requisicoes(2));
    const auto corpos = api.corpos();
    ASSERT_EQ(corpos.size(), 2u);
    EXPECT_EQ(corpos[0]["servico"], "nfse");
    EXPECT_EQ(corpos[1]["servico"], "dfe");
}

TEST_F(ClienteApi, RelatosSeguidosUsamUmaSoConexao) {
    // A download reports at every page: one handshake for the whole run, and
    // a new connection only after one fails.
    for (const char* estado : {"ok", "atencao", "ok"}) {
        // Waiting for each report before sending the next ties the count to single reports; the
        // total is read afresh in each round.
        const std::size_t antes = api.servidor().requisicoes().size();
        farol_global::relatar("nfse", estado);
        ASSERT_TRUE(api.servidor().aguardar_requisicoes(antes + 1));
    }
    EXPECT_EQ(api.servidor().handshakes(), 1u);
    api.servidor().responder("POST", "/api/",
                             RespostaRoteirizada{.corpo = R"({"ok":true})",
                                                 .falha = RespostaRoteirizada::Falha::fechar_no_meio});
    // This fourth request still travels on the first connection, which the server then cuts. The
    // fifth has to open a new one, and that makes two handshakes for five reports.
    farol_global::relatar("dfe", "fora");
    ASSERT_TRUE(api.servidor().aguardar_requisicoes(4));
    api.servidor().responder("POST", "/api/", RespostaRoteirizada{.corpo = R"({"ok":true})"});
    farol_global::relatar("dfe", "ok");
    ASSERT_TRUE(api.servidor().aguardar_requisicoes(5));
    EXPECT_EQ(api.servidor().handshakes(), 2u);
    EXPECT_EQ(api.corpos().at(4)["estado"], "ok");
}

TEST_F(ClienteApi, EnderecoMalFormadoDaSemConexao) {
    // The port is above 65535, so no connection can even be tried. The caller must still get an
    // ErroApi with the usual code and prefix, not another kind of exception.
    const auto r = falha_de("https://127.0.0.1:99999/api/");
    EXPECT_EQ(r["codigo"], "sem_conexao");
    EXPECT_EQ(r["msg"].get<std::string>().rfind(SEM_CONEXAO, 0), 0u);
    EXPECT_EQ(falha_de("http://127.0.0.1:1/api/")["codigo"], "sem_conexao");
}

TEST_F(ClienteApi, SaidaDoProgramaNaoEsperaOsRelatos) {
    // A program exits while one report is being sent and more wait: the
    // exit neither blocks nor crashes. It is a fresh process (not a fork of
    // this one, whose threads a forked child would lack but whose locks it
    // could inherit held).
    api.servidor().responder("POST", "/api/", RespostaRoteirizada{.falha = RespostaRoteirizada::Falha::segurar});
    const teste::AmbienteTemporario amb;
    const auto fifo = amb.raiz() / "sair";
    // The FIFO is the go-ahead for the child: its path is passed on the command line, and the byte
    // written below tells it to exit.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto f = dorvalen::fakes::iniciar_filho({DORVALEN_RELATAR_E_SAIR, fifo.string()}, "o programa que relata",
                                            {.pronto = "pronto", .espera = std::chrono::minutes(2)});
    // Its first exchange (a TLS handshake) may be slow on a loaded machine.
    ASSERT_TRUE(api.servidor().aguardar_requisicoes(1, std::chrono::minutes(2)));
    // Opening a FIFO for writing blocks until a reader has it open, so this also waits for the
    // child. It comes after the wait for the request, which makes sure a report is really under
    // way when the exit begins.
    const int escrita = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(escrita, 0);
    ASSERT_EQ(::write(escrita, "x", 1), 1);
    ::close(escrita);
    int estado = 0;
    // The reply is still held at this point and is released only after the child has ended. An
    // exit that waited for its report would hang here instead of passing.
    ASSERT_EQ(::waitpid(f.pid, &estado, 0), f.pid);
    ::close(f.saida);
    api.servidor().liberar();
    // Tells a normal end from a death by signal, and names the signal in the failure text.
    EXPECT_TRUE(WIFEXITED(estado)) << "signal " << (WIFSIGNALED(estado) ? WTERMSIG(estado) : 0);
    EXPECT_EQ(WIFEXITED(estado) ? WEXITSTATUS(estado) : -1, 0);
    // The reports that were still waiting are dropped at exit: of everything the child handed
    // over, one request arrived.
    EXPECT_EQ(api.servidor().requisicoes().size(), 1u);
}

TEST(Base64Url, DecodificacaoLeniente) {
    struct C {
        std::string entrada;
        std::optional<std::string> bytes;  // nothing: a decoding error
    };
    // Padding is worked out from the raw length, with skipped characters counted, and only then is
    // the text decoded leniently. "QU JD" has 5 characters, so three "=" are added after a group
    // that is already whole, and they do no harm. "QUJD" plus a line break plus "REU" has 8, so
    // none is added, and "REU" is left without the one it needs: an error. "Q U" has 3 and gets
    // one "=", but its two data characters need two.
    for (const auto& c : std::vector<C>{
             {"", ""},
             {"QUJD", "ABC"},          // 4n: nothing added
             {"QUI", "AB"},            // 4n+3: one "=" added
             {"QQ", "A"},              // 4n+2: two "=" added
             {"QQ==", "A"},
             {"-_-_", "\xfb\xff\xbf"},
             {"+/+/", "\xfb\xff\xbf"},  // the standard alphabet too
             {"QU JD", "ABC"},          // the blank is skipped but counted: "===" added after a whole group
             {"Q", std::nullopt},       // 4n+1 data characters
             {"QUJDR", std::nullopt},
             {"Q U", std::nullopt},     // one "=" added does not complete "QU"
             {"QQ=", "A"},              // one "=" added: "QQ==" is complete
             {"QQ==QUJD", "A"},         // complete padding ends the input
             {"Q=Q=", std::nullopt},    // "=" before two data characters is skipped
             {"QUJD\nREVG", "ABCDEF"},  // a line break is skipped: 9 characters + 3 "="
             {"QUJD\nREU", std::nullopt},
             {"ç", std::nullopt},       // outside ASCII
         }) {
        SCOPED_TRACE(c.entrada);
        if (c.bytes) {
            EXPECT_EQ(cliente_api::_b64u_dec(c.entrada), *c.bytes);
        } else {
            EXPECT_THROW(cliente_api::_b64u_dec(c.entrada), cliente_api::ErroBase64);
        }
    }
}

}  // namespace
