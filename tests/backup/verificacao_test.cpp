// The update check, trusting two key pairs each test makes as it starts
// (the program's own build holds the maker's).
#include <gtest/gtest.h>

#include "backup/atualizador.hpp"
#include "backup/chaves_teste.hpp"
#include "backup/verificacao_interno.hpp"
#include "download/cliente_api.hpp"
#include "fakes/api_fabricante.hpp"

namespace {

using Json = nlohmann::ordered_json;
using atualizador::_verificar_resposta;
using atualizador::ErroAtualizacao;
using teste_atualizacao::b64u;
using teste_atualizacao::ChaveTeste;

// espera_erro compares the whole message, so these must match letter for letter. ASSINATURA
// answers signed bytes that can't be accepted or parsed; INVALIDO answers a signed, parsable
// manifest whose content is refused.
const std::string ASSINATURA = "Resposta de atualização com assinatura inválida — atualização cancelada.";
const std::string INVALIDO = "Manifesto de atualização inválido.";

const std::string DIGEST(64, 'a');

// The text is signed exactly as built here. The blanks around novidades must come back from the
// verifier untrimmed.
std::string manifesto(const std::string& versao = "1.0.12", const std::string& extra = "") {
    return R"({"tipo":"atualizacao","versao":")" + versao + R"(","url":")" + atualizador::URL_PERMITIDA() +
           R"(Dorvalen-Setup.exe","sha256":")" + DIGEST + R"(","tamanho":10,"notas":" novidades "})" + extra;
}

Json resposta(const std::string& dados, const ChaveTeste& k, bool com_iguais = false) {
    return teste_atualizacao::resposta_assinada(dados, k, com_iguais);
}

// Each test gets new key pairs. chaves must stay declared after k1 and k2: members are initialised
// in declaration order, and it reads both public keys.
class Verificacao : public ::testing::Test {
protected:
    const ChaveTeste k1 = ChaveTeste::nova(), k2 = ChaveTeste::nova();
    teste_atualizacao::Chaves chaves{{k1.publica_b64(), k2.publica_b64()}};

    // Passes just when ErroAtualizacao is thrown with this exact text. An unrelated exception is
    // not caught here, so it ends the caller's loop of cases; a wrong text or an accepted response
    // lets it go on.
    void espera_erro(const Json& r, const std::string& texto, const char* caso) {
        try {
            _verificar_resposta(r);
            ADD_FAILURE() << caso << ": accepted";
        } catch (const ErroAtualizacao& e) {
            EXPECT_EQ(e.what(), texto) << caso;
        }
    }
};

// The key list as the build setting holds it: blanks around each key and
// empty items are dropped; a key that is not 32 bytes of Base64, or none at
// all, accepts nothing.
TEST_F(Verificacao, ListaDeChavesDaCompilacao) {
    const std::string p1 = k1.publica_b64(), p2 = k2.publica_b64();
    struct Caso {
        const char* nome;
        std::string lista;
        std::vector<std::string> chaves;
        bool aceita;
    };
    // Malformed items stay in chaves: they are refused when a signature is checked, not when the
    // list is read. In curta, 40 Base64 characters decode to 30 bytes, two short of a key. In ruim
    // e boa, the bad xx does not block the good key after it.
    const Caso casos[] = {
        {"vazia", "", {}, false},
        {"só separadores", " , ,\n\t", {}, false},
        {"marcador", "CHAVE_DO_FABRICANTE", {"CHAVE_DO_FABRICANTE"}, false},
        {"curta", p1.substr(0, 40), {p1.substr(0, 40)}, false},
        {"de outro", k2.publica_b64(), {p2}, false},
        {"com espaços", "  " + p1 + "\n", {p1}, true},
        {"rotação", p2 + ", " + p1, {p2, p1}, true},
        {"ruim e boa", "xx," + p1, {"xx", p1}, true},
    };
    const Json r = resposta(manifesto(), k1);
    for (const auto& c : casos) {
        teste_atualizacao::definir_lista_chaves(c.lista);
        EXPECT_EQ(atualizador::CHAVES_PUBLICAS_B64(), c.chaves) << c.nome;
        if (c.aceita) {
            EXPECT_TRUE(_verificar_resposta(r)) << c.nome;
        } else {
            espera_erro(r, ASSINATURA, c.nome);
        }
    }
}

// An accepted response gives the parsed manifest when its version is newer and an empty result
// otherwise; refusals throw instead.
TEST_F(Verificacao, VersaoNovaVoltaInteiraIgualOuVelhaNada) {
    const auto r = _verificar_resposta(resposta(manifesto("1.0.12", ""), k1));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::parse(manifesto()));
    // Either key of the rotation signs; padding is optional.
    EXPECT_TRUE(_verificar_resposta(resposta(manifesto(), k2, true)));
    for (const char* v : {"1.0.11", "1.0.9", "1.0.11.0"})
        EXPECT_FALSE(_verificar_resposta(resposta(manifesto(v), k1))) << v;
    // "1.2-beta3" keys as (1, 23, 0, 0): newer than 1.0.11, and newer than 1.3 too.
    EXPECT_TRUE(_verificar_resposta(resposta(manifesto("1.2-beta3"), k1)));
    EXPECT_GT(atualizador::_v("1.2-beta3"), atualizador::_v("1.3"));
    // A signed manifest without versao is no error: it counts as nothing new.
    const std::string sem_versao = R"({"tipo":"atualizacao","url":")" + atualizador::URL_PERMITIDA() +
                                   R"(x.exe","sha256":")" + DIGEST + R"("})";
    EXPECT_FALSE(_verificar_resposta(resposta(sem_versao, k1)));
}

TEST_F(Verificacao, AssinaturaRecusada) {
    const std::string m = manifesto();
    const auto outra = ChaveTeste::nova();
    Json mexido = resposta(m, k1);
    std::string dados = m;
    // Index 5 is the o of tipo, and flipping its low bit makes it n. The JSON still parses, so the
    // signature error shows that the bytes are checked before the fields.
    dados[5] ^= 1;
    mexido["manifesto"]["dados"] = b64u(dados);
    Json reformatado = resposta(m, k1);
    // Same values with other blanks: the signature covers the bytes sent, not their meaning.
    reformatado["manifesto"]["dados"] = b64u(Json::parse(m).dump(2));
    Json sem_assinatura = resposta(m, k1);
    sem_assinatura["manifesto"].erase("assinatura");
    Json nao_texto = resposta(m, k1);
    nao_texto["manifesto"]["dados"] = 5;
    Json base64_ruim = resposta(m, k1);
    base64_ruim["manifesto"]["assinatura"] = "a";
    // JSON quebrado loses its closing brace before k1 signs it, so the signature holds and the
    // parse fails, with the same error.
    const std::pair<const char*, Json> casos[] = {
        {"sem manifesto", Json{{"ok", true}}},
        {"manifesto nulo", Json{{"ok", true}, {"manifesto", nullptr}}},
        {"manifesto vazio", Json{{"ok", true}, {"manifesto", Json::object()}}},
        {"byte trocado", mexido},
        {"reformatado", reformatado},
        {"sem assinatura", sem_assinatura},
        {"dados não texto", nao_texto},
        {"Base64 inválido", base64_ruim},
        {"outra chave", resposta(m, outra)},
        {"JSON quebrado", resposta(m.substr(0, m.size() - 1), k1)},
    };
    for (const auto& [caso, r] : casos) espera_erro(r, ASSINATURA, caso);
}

TEST_F(Verificacao, ManifestoRecusadoMesmoSemVersaoNova) {
    const std::string u = atualizador::URL_PERMITIDA();
    // Signs with k1, so just the content can cause a refusal. An empty sha leaves the field out.
    auto com = [&](const std::string& tipo, const std::string& url, const std::string& sha, const std::string& versao) {
        Json m = {{"tipo", tipo}, {"versao", versao}, {"url", url}};
        if (!sha.empty()) m["sha256"] = sha;
        return resposta(m.dump(), k1);
    };
    // Version 1.0.1 alone would give an empty result; with a foreign url it must throw, so the
    // fields are checked before versions are compared. The allowed prefix must start the url, not
    // merely occur in it.
    const std::pair<const char*, Json> casos[] = {
        {"tipo em maiúsculas", com("Atualizacao", u + "a.exe", DIGEST, "1.0.12")},
        {"outro host", com("atualizacao", "https://outro.invalid/download/a.exe", DIGEST, "1.0.12")},
        {"http", com("atualizacao", "http" + u.substr(5) + "a.exe", DIGEST, "1.0.12")},
        {"prefixo mais adiante", com("atualizacao", "https://x.invalid/?" + u, DIGEST, "1.0.12")},
        {"versão velha e url fora", com("atualizacao", "https://x.invalid/a.exe", DIGEST, "1.0.1")},
        {"sem sha256", com("atualizacao", u + "a.exe", "", "1.0.12")},
        {"sha256 curto", com("atualizacao", u + "a.exe", "abc", "1.0.12")},
        {"versão com barra", com("atualizacao", u + "a.exe", DIGEST, "1.0.12/../../x")},
        {"versão com espaço", com("atualizacao", u + "a.exe", DIGEST, "1.0 12")},
        {"não é objeto", resposta("[1,2]", k1)},
    };
    for (const auto& [caso, r] : casos) espera_erro(r, INVALIDO, caso);
    // A digest in capital hex digits is accepted.
    EXPECT_TRUE(_verificar_resposta(com("atualizacao", u + "a.exe", std::string(64, 'F'), "1.0.12")));
}

// Through the maker's web API on loopback.
TEST_F(Verificacao, PelaApiDoFabricante) {
    dorvalen::fakes::AmbienteTls tls;
    dorvalen::fakes::ApiFabricante api;
    api.definir_atualizacao(resposta(manifesto(), k1));
    const auto r = atualizador::verificar();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["versao"], "1.0.12");
    // The last body received must hold the action and nothing else.
    EXPECT_EQ(api.corpos().back(), (Json{{"acao", "atualizacao2"}}));
    // The API's own refusal passes unchanged.
    api.definir_atualizacao(Json{{"ok", false}, {"erro", "sem_atualizacao"}, {"msg", "Nada novo."}});
    try {
        atualizador::verificar();
        ADD_FAILURE();
    } catch (const cliente_api::ErroApi& e) {
        EXPECT_EQ(e.codigo(), "sem_atualizacao");
    }
}

}  // namespace
