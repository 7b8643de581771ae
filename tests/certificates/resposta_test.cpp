/*
 * Checks how a response turns its raw status, headers and body bytes into what callers read. The
 * charset named in Content-Type decides how text() converts the body to UTF-8, and json() parses
 * the converted text. The status alone decides between ok() and the exception that carries the
 * response. The last test covers the header map itself, whose names ignore case and whose merge
 * leaves both sources as they were. Responses are built in memory, so no server is needed.
 */
#include "certificates/resposta.hpp"

#include <gtest/gtest.h>

#include "certificates/erros_http.hpp"

using namespace certificado;

namespace {
Resposta com_tipo(const std::string& content_type, std::string corpo = "", const std::string& nome = "Content-Type") {
    Cabecalhos h;
    // An empty type means that the header is absent, not that it is present with an empty value.
    if (!content_type.empty()) h.definir(nome, content_type);
    return Resposta(200, h, std::move(corpo), "https://127.0.0.1/x");
}
}  // namespace

TEST(Resposta, CharsetDoContentType) {
    struct Caso {
        std::string nome, valor, esperado;
    };
    // The charset is the unbroken run right after '=', and an empty run lets the search go on to
    // the next charset. The spelling is kept: "UTF_8 ;x=y" gives "UTF_8", cut at the space.
    const Caso casos[] = {
        {"Content-Type", "text/xml; charset=ISO-8859-1", "ISO-8859-1"},
        {"Content-Type", "application/json", "utf-8"},
        {"content-type", "text/plain; CHARSET=windows-1252", "windows-1252"},
        {"Content-Type", "text/plain; charset=\"utf-16\"", "utf-8"},  // quoted: no run after '='
        {"Content-Type", "text/plain; charset=; charset=latin1", "latin1"},
        {"Content-Type", "text/plain;charset=UTF_8 ;x=y", "UTF_8"},
    };
    for (const auto& c : casos) EXPECT_EQ(com_tipo(c.valor, "", c.nome).encoding(), c.esperado) << c.valor;
    EXPECT_EQ(Resposta(200, {}, "", "").encoding(), "utf-8");
}

TEST(Resposta, DecodificaTextoComSubstituicao) {
    EXPECT_EQ(com_tipo("text/xml; charset=ISO-8859-1", "a\xE7\xE3o").text(), "ação");
    EXPECT_EQ(com_tipo("text/plain; charset=windows-1252", "\x80 \x93x\x94").text(), "€ “x”");
    // A byte the charset does not define is replaced by U+FFFD, never U+001A.
    EXPECT_EQ(com_tipo("text/plain; charset=us-ascii", "a\xE9z").text(), "a\xEF\xBF\xBDz");
    // 82 A0 is one kana; the last 82 opens a pair that never ends and becomes a single U+FFFD.
    EXPECT_EQ(com_tipo("text/plain; charset=Shift_JIS", "\x82\xA0\x82").text(), "\xE3\x81\x82\xEF\xBF\xBD");
    // Unknown charset: UTF-8 with replacement.
    EXPECT_EQ(com_tipo("text/plain; charset=x-nao-existe", "ação\xFF").text(), "ação\xEF\xBF\xBD");
    EXPECT_EQ(com_tipo("", "ok\xC3").text(), "ok\xEF\xBF\xBD");
    EXPECT_EQ(com_tipo("", "").text(), "");
}

TEST(Resposta, JsonOkERaiseForStatus) {
    // The keys come back as b, a: parsing must keep the order of the source.
    EXPECT_EQ(com_tipo("application/json", R"({"b":1,"a":[true,null]})").json().dump(), R"({"b":1,"a":[true,null]})");
    EXPECT_EQ(com_tipo("text/plain; charset=ISO-8859-1", "\"S\xE3o\"").json().get<std::string>(), "São");
    EXPECT_THROW(com_tipo("", "").json(), nlohmann::json::parse_error);
    EXPECT_THROW(com_tipo("", "<html>").json(), nlohmann::json::parse_error);

    // The border is 400: status 0 and redirects count as ok, and 600 is still an error.
    for (int s : {0, 200, 301, 399}) {
        Resposta r(s, {}, "", "u");
        EXPECT_TRUE(r.ok()) << s;
        EXPECT_NO_THROW(r.raise_for_status()) << s;
    }
    for (int s : {400, 404, 500, 599, 600}) {
        Resposta r(s, {{"X-A", "1"}}, "corpo", "https://h/p");
        EXPECT_FALSE(r.ok()) << s;
        try {
            r.raise_for_status();
            ADD_FAILURE() << s;
        } catch (const ErroRequisicao& e) {  // caught through the family's base
            EXPECT_EQ(e.nome(), "HTTPError");
            EXPECT_EQ(std::string(e.what()), "HTTP " + std::to_string(s));
            const auto* st = dynamic_cast<const ErroStatusHttp*>(&e);
            ASSERT_NE(st, nullptr);
            ASSERT_TRUE(st->response());
            EXPECT_EQ(st->response()->status_code(), s);
            EXPECT_EQ(st->response()->content(), "corpo");
        }
    }
}

TEST(Resposta, CabecalhosIgnoramCaixa) {
    // Three entries but two names: the repeated one overwrites the first, so the size is 2.
    Resposta r(200, Cabecalhos{{"Content-Type", "a"}, {"X-Um", "1"}, {"content-type", "b"}}, "", "");
    EXPECT_EQ(r.headers().obter("CONTENT-TYPE"), "b");
    ASSERT_EQ(r.headers().size(), 2u);
    EXPECT_EQ(r.headers().pares()[0].first, "content-type");  // later spelling, first place
    EXPECT_FALSE(r.headers().obter("X-Dois"));

    Cabecalhos sessao{{"Accept", "application/json"}, {"User-Agent", "ua"}};
    Cabecalhos chamada{{"user-agent", "Mozilla/5.0"}, {"SOAPAction", "x"}};
    // Returns a new map: the call's user-agent replaces the session's, and SOAPAction joins what
    // was there.
    Cabecalhos junto = sessao.sobreposto(chamada);
    EXPECT_EQ(junto, (Cabecalhos{{"Accept", "application/json"}, {"user-agent", "Mozilla/5.0"}, {"SOAPAction", "x"}}));
    EXPECT_EQ(sessao.obter("User-Agent"), "ua");  // the session's map is unchanged
}
