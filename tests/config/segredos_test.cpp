/*
 * Covers how passwords are encrypted for the config file and opened again. A protected text is the
 * prefix "dpapi:" followed by Base64 of an encrypted blob, and the prefix alone decides whether a
 * value counts as protected. proteger and desproteger work on one text and answer a failure with
 * empty text, while _proteger and _desproteger throw ErroProtecao. proteger_config and
 * abrir_config apply them to a whole configuration, and apagar_senhas empties the passwords in
 * clear. The key belongs to the user's local folder, so tests switch that folder to play another
 * user.
 */
#include "config/segredos.hpp"
#include "config/segredos_interno.hpp"

#include "apoio/apoio_testes.hpp"
#include "platform/protecao_dados.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

using configuracao::Json;

namespace {

class Segredos : public ::testing::Test {
protected:
    teste::AmbienteTemporario amb;
};

// Stricter than cifrado, which looks at the prefix only: the rest must be whole groups of four
// Base64 characters, with padding just at the end. The bare prefix also matches.
bool parece_protegido(const std::string& s) {
    static const std::regex forma("dpapi:(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?");
    return std::regex_match(s, forma);
}

// A protected text made some other way than proteger: with other entropy.
std::string protegido_com_entropia(std::string_view senha, std::string_view entropia) {
    plataforma::protecao::Bytes blob;
    // Gives a byte view of the text without copying it, so the text has to outlive the call that
    // uses the view.
    auto b = [](std::string_view s) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    EXPECT_TRUE(plataforma::protecao::proteger_dados(b(senha), u"Dorvalen", b(entropia), 1, blob));
    // Base64 turns every 3 bytes, or part of 3, into 4 characters, and EVP_EncodeBlock also writes
    // a closing NUL, hence the extra byte. A 10-byte blob needs 4 * 4 + 1 = 17.
    std::string b64(4 * ((blob.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), blob.data(), static_cast<int>(blob.size()));
    // n leaves out the NUL, which would otherwise end up inside the string and spoil the Base64.
    std::string out = "dpapi:" + b64.substr(0, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

TEST_F(Segredos, IdaEVolta) {
    // "dpapi" without the colon is an ordinary password and has to be encrypted like the others.
    const std::vector<std::string> senhas = {"1234", "Senha com acentuação: ÁÉÍÓÚ ãõ ç €", "a", std::string(300, 'x'), "dpapi"};
    for (const std::string& senha : senhas) {
        const std::string p = segredos::proteger(senha);
        EXPECT_TRUE(parece_protegido(p)) << p;
        // A very short password could turn up in the Base64 by chance, so only those longer than
        // four bytes are searched for. substr(6) skips the prefix.
        if (senha.size() > 4) {
            EXPECT_EQ(p.substr(6).find(senha), std::string::npos);
        }
        EXPECT_EQ(segredos::desproteger(p), senha);
    }
    // Each protection is new, and both open.
    const std::string a = segredos::proteger("mesma"), b = segredos::proteger("mesma");
    EXPECT_NE(a, b);
    EXPECT_EQ(segredos::desproteger(a), "mesma");
    EXPECT_EQ(segredos::desproteger(b), "mesma");
    EXPECT_TRUE(segredos::disponivel());
}

TEST_F(Segredos, ValoresVaziosOuNaoTexto) {
    EXPECT_EQ(segredos::proteger(""), "");
    EXPECT_EQ(segredos::desproteger(""), "");
    for (const Json& v : {Json(), Json(false), Json(0), Json(""), Json::array(), Json::object()}) {
        // Emptiness comes before type: null, false, 0 and empty containers all become empty text,
        // in both directions.
        EXPECT_EQ(segredos::proteger_valor(v), "") << v;
        EXPECT_EQ(segredos::desproteger_valor(v), Json("")) << v;
    }
    // A non-empty value that is not text: never protected, opened unchanged.
    EXPECT_EQ(segredos::proteger_valor(Json(1234)), "");
    EXPECT_EQ(segredos::desproteger_valor(Json(1234)), Json(1234));
    EXPECT_FALSE(segredos::cifrado_valor(Json(1234)));
    // The prefix is enough, even with nothing after it that could be opened.
    EXPECT_TRUE(segredos::cifrado_valor(Json("dpapi:")));
}

TEST_F(Segredos, JaProtegidoPassaInalterado) {
    // Whoever made it: proteger never protects twice.
    for (std::string v : {"dpapi:", "dpapi:AAAA", "dpapi:lixo que não abre"}) {
        // The content isn't checked, so even a text that can't be opened is returned as it is.
        // This lets a configuration be saved again without encrypting its passwords a second time.
        EXPECT_EQ(segredos::proteger(v), v);
    }
    const std::string p = segredos::proteger("x");
    EXPECT_EQ(segredos::proteger(p), p);
}

TEST_F(Segredos, SenhaAntigaEmClaroPassaInalterada) {
    // The prefix must match in case and stand at the very start. Anything else is taken for an old
    // password in clear and returned unchanged.
    for (std::string v : {"senha antiga", "DPAPI:abc", " dpapi:abc", "dpap"}) {
        EXPECT_FALSE(segredos::cifrado(v));
        EXPECT_EQ(segredos::desproteger(v), v);
    }
}

TEST_F(Segredos, OQueNaoAbreViraTextoVazio) {
    const std::string p = segredos::proteger("senha da empresa");
    const std::string base = p.substr(6);
    std::string trocado = p;
    // Swaps one Base64 letter for another valid one, so the text still decodes and the failure has
    // to come from the blob itself.
    trocado[10] = trocado[10] == 'A' ? 'B' : 'A';
    const std::vector<std::string> casos = {
        "dpapi:",                                       // prefix alone
        "dpapi:!!!!",                                   // not Base64
        "dpapi:" + base.substr(0, base.size() - 1),     // Base64 cut
        "dpapi:" + base.substr(0, base.size() / 2 / 4 * 4),  // blob cut
        trocado,                                        // damaged
        "dpapi:" + base + "\n",                         // line break
        protegido_com_entropia("senha da empresa", "outra entropia"),
    };
    for (const auto& c : casos) EXPECT_EQ(segredos::desproteger(c), "") << c;
    // The throwing form tells a failure apart from an empty password, which desproteger can't do.
    EXPECT_THROW(segredos::_desproteger("dpapi:!!!!"), segredos::ErroProtecao);
    // The same helper with the real entropy does open, which shows that the refusal in the list
    // comes from the entropy and not from how the helper builds its text.
    EXPECT_EQ(segredos::desproteger(protegido_com_entropia("ok", segredos::ENTROPIA)), "ok");

    // Opened bytes that are not UTF-8.
    EXPECT_EQ(segredos::desproteger(segredos::_proteger("\xFF\xFE")), "");

    // Made under another user's key (another computer, another account).
    amb.trocar_local_app("outro_usuario");
    // p was made before the folder changed, and it opened under the old key.
    EXPECT_EQ(segredos::desproteger(p), "");
    // Caught by hand rather than with EXPECT_THROW because the error's code and message are
    // checked too.
    try {
        segredos::_desproteger(p);
        FAIL();
    } catch (const segredos::ErroProtecao& e) {
        EXPECT_EQ(e.codigo(), plataforma::protecao::ERRO_CHAVE_ESTADO);
        EXPECT_STREQ(e.what(), "CryptUnprotectData falhou");
    }
}

TEST_F(Segredos, FalhaAoProtegerDescartaASenha) {
    // An unusable key file: the password is dropped, never kept in clear.
    teste::gravar_arquivo(plataforma::protecao::caminho_chave(), "chave estragada");
    EXPECT_EQ(segredos::proteger("senha"), "");
    EXPECT_THROW(segredos::_proteger("senha"), segredos::ErroProtecao);
}

TEST_F(Segredos, ProtegerConfig) {
    const std::string ja = segredos::proteger("já protegida");
    // ja is spliced into the literal unescaped, which works because the prefix and Base64 hold no
    // quote or backslash.
    const Json cfg = Json::parse(R"({
        "empresas": [
            {"nome": "A", "senha": "plana", "_senha_perdida": true},
            {"nome": "B", "senha": ""},
            {"nome": "C"},
            {"nome": "D", "senha": ")" + ja + R"("}
        ],
        "pasta_dados": "/x",
        "senha": "antiga",
        "smtp": {"host": "smtp.exemplo", "senha": "do smtp"},
        "extra": {"chave": [1, 2]}
    })");
    const Json antes = cfg;
    const Json out = segredos::proteger_config(cfg);
    EXPECT_EQ(cfg, antes);  // the caller keeps its plain passwords

    const Json& e = out["empresas"];
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(segredos::desproteger(e[0]["senha"].get<std::string>()), "plana");
    // The mark describes a failed opening in memory and is not written out.
    EXPECT_FALSE(e[0].contains("_senha_perdida"));
    EXPECT_EQ(e[1]["senha"], "");
    // A company without a password key doesn't gain one.
    EXPECT_FALSE(e[2].contains("senha"));
    // Compared as text, not by opening it: a second encryption would have produced a different
    // value.
    EXPECT_EQ(e[3]["senha"], ja);
    EXPECT_EQ(segredos::desproteger(out["senha"].get<std::string>()), "antiga");
    EXPECT_EQ(segredos::desproteger(out["smtp"]["senha"].get<std::string>()), "do smtp");
    EXPECT_EQ(out["smtp"]["host"], "smtp.exemplo");
    EXPECT_EQ(out["extra"], cfg["extra"]);
    // Key order kept.
    std::vector<std::string> chaves;
    for (auto it = out.begin(); it != out.end(); ++it) chaves.push_back(it.key());
    EXPECT_EQ(chaves, (std::vector<std::string>{"empresas", "pasta_dados", "senha", "smtp", "extra"}));
}

TEST_F(Segredos, ProtegerConfigSempreTemEmpresas) {
    Json sem = Json::parse(R"({"a": 1})");
    // A missing list is added at the end, while a null one, in the next case, is replaced where it
    // stands.
    EXPECT_EQ(segredos::proteger_config(sem).dump(), R"({"a":1,"empresas":[]})");
    Json nulo = Json::parse(R"({"empresas": null, "a": 1})");
    EXPECT_EQ(segredos::proteger_config(nulo).dump(), R"({"empresas":[],"a":1})");
    // Configuracao::carregar skips companies that aren't objects; these two functions refuse the
    // whole configuration instead, and do the same when the top level is not an object.
    for (const char* ruim : {R"([])", R"({"empresas": [1]})", R"({"empresas": ["x"]})", R"({"empresas": "abc"})"}) {
        Json j = Json::parse(ruim);
        EXPECT_THROW(segredos::proteger_config(j), segredos::ErroRegistro) << ruim;
        EXPECT_THROW(segredos::abrir_config(j), segredos::ErroRegistro) << ruim;
    }
}

TEST_F(Segredos, AbrirConfig) {
    const std::string boa = segredos::proteger("certificado é 123");
    // The order matters: boa is made under the first user's key, the next two under another's, and
    // the switch back to "local" makes the first key current again. After that only boa can be
    // opened.
    amb.trocar_local_app("outro_usuario");
    const std::string alheia = segredos::proteger("de outro usuário");
    const std::string smtp_alheia = segredos::proteger("smtp");
    amb.trocar_local_app("local");

    Json cfg = Json::parse(R"({"empresas": [
        {"nome": "boa", "senha": ")" + boa + R"("},
        {"nome": "alheia", "senha": ")" + alheia + R"("},
        {"nome": "plana", "senha": "antiga"},
        {"nome": "vazia", "senha": ""},
        {"nome": "estragada", "senha": "dpapi:xx"}
    ], "senha": ")" + alheia + R"(", "smtp": {"senha": ")" + smtp_alheia + R"("}})");
    Json& mesmo = segredos::abrir_config(cfg);
    // The object is opened in place and returned by reference, unlike proteger_config, which
    // leaves its argument alone and returns a copy.
    EXPECT_EQ(&mesmo, &cfg);
    const Json& e = cfg["empresas"];
    EXPECT_EQ(e[0]["senha"], "certificado é 123");
    EXPECT_FALSE(e[0].contains("_senha_perdida"));
    EXPECT_EQ(e[1]["senha"], "");
    // An unopened password and one that was never set both end up as empty text, so this mark is
    // the only thing that tells them apart.
    EXPECT_EQ(e[1]["_senha_perdida"], true);
    EXPECT_EQ(e[2]["senha"], "antiga");
    EXPECT_FALSE(e[2].contains("_senha_perdida"));
    EXPECT_EQ(e[3]["senha"], "");
    EXPECT_FALSE(e[3].contains("_senha_perdida"));
    // The mark written into the JSON is what the record later reads as senha_perdida.
    EXPECT_TRUE(configuracao::Empresa::carregar(e[4]).senha_perdida);
    // The top-level password opens without a mark; the SMTP one is not touched.
    EXPECT_EQ(cfg["senha"], "");
    EXPECT_FALSE(cfg.contains("_senha_perdida"));
    EXPECT_EQ(cfg["smtp"]["senha"], smtp_alheia);

    // A second opening changes nothing more: marks stay, plain passes.
    const Json uma_vez = cfg;
    segredos::abrir_config(cfg);
    EXPECT_EQ(cfg, uma_vez);

    // A record without companies is fine.
    Json sem = Json::object();
    // Unlike proteger_config, opening doesn't add an empty company list.
    EXPECT_EQ(segredos::abrir_config(sem), Json::object());
}

// Wiping leaves every password in clear empty, in the records and in the
// stored forms they came from, and touches nothing else.
TEST_F(Segredos, ApagarSenhas) {
    struct Caso {
        const char* lido;
        const char* depois;
    };
    for (const Caso& c : std::vector<Caso>{
             {R"({"senha":"antiga","empresas":[{"cnpj":"1","senha":"s1","x":1},{"cnpj":"2"},{"cnpj":"3","senha":7}],"smtp":{"senha":"dpapi:AAAA"}})",
              // a number read as a password is emptied too
              R"({"senha":"","empresas":[{"cnpj":"1","senha":"","x":1},{"cnpj":"2"},{"cnpj":"3","senha":""}],"smtp":{"senha":"dpapi:AAAA"}})"},
             {R"({"empresas":[]})", R"({"empresas":[]})"},
             {R"({"empresas":{"senha":"s"},"senha":5})", R"({"empresas":[],"senha":5})"},
         }) {
        configuracao::Configuracao cfg = configuracao::Configuracao::carregar(Json::parse(c.lido));
        segredos::apagar_senhas(cfg);
        for (const configuracao::Empresa& e : cfg.empresas) EXPECT_EQ(e.senha, "") << c.lido;
        // salvar reuses the stored form of members that didn't change, so an old password left
        // there would show up here even with the record's member empty.
        EXPECT_EQ(cfg.salvar().dump(), c.depois);
    }
    // A stored object: companies that are not records are passed over.
    Json bruto = Json::parse(R"({"empresas":[1,{"senha":"s"},null],"senha":"t"})");
    segredos::apagar_senhas(bruto);
    EXPECT_EQ(bruto.dump(), R"({"empresas":[1,{"senha":""},null],"senha":""})");
    // With a list at the top level there is no configuration to search, so even a senha inside it
    // is left alone.
    Json lista = Json::parse(R"([{"senha":"s"}])");
    segredos::apagar_senhas(lista);
    EXPECT_EQ(lista.dump(), R"([{"senha":"s"}])");
    std::string s = "segredo";
    segredos::apagar(s);
    EXPECT_TRUE(s.empty());
}
