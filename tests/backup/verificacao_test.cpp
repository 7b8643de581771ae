// The update check, built with two keys made when the tests were configured
// (the program's own build holds the maker's).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

#include "backup/atualizador.hpp"
#include "download/cliente_api.hpp"
#include "fakes/api_fabricante.hpp"

namespace {

using Json = nlohmann::ordered_json;
using atualizador::_verificar_resposta;
using atualizador::ErroAtualizacao;

const std::string ASSINATURA = "Resposta de atualização com assinatura inválida — atualização cancelada.";
const std::string INVALIDO = "Manifesto de atualização inválido.";

std::shared_ptr<EVP_PKEY> chave(const char* pem) {
    FILE* f = std::fopen(pem, "r");
    if (!f) return nullptr;
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> chave_nova() {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &k);
    EVP_PKEY_CTX_free(c);
    return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

std::string assinar(EVP_PKEY* k, const std::string& dados) {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    std::string sig(64, '\0');
    std::size_t n = sig.size();
    EVP_DigestSignInit(c, nullptr, nullptr, nullptr, k);
    EVP_DigestSign(c, reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(dados.data()), dados.size());
    EVP_MD_CTX_free(c);
    sig.resize(n);
    return sig;
}

std::string b64u(const std::string& s, bool com_iguais = false) {
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    out.resize(static_cast<std::size_t>(n));
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    if (!com_iguais)
        while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

const std::string DIGEST(64, 'a');

std::string manifesto(const std::string& versao = "1.0.12", const std::string& extra = "") {
    return R"({"tipo":"atualizacao","versao":")" + versao + R"(","url":")" + atualizador::URL_PERMITIDA() +
           R"(Dorvalen-Setup.exe","sha256":")" + DIGEST + R"(","tamanho":10,"notas":" novidades "})" + extra;
}

Json resposta(const std::string& dados, EVP_PKEY* k, bool com_iguais = false) {
    return Json{{"ok", true}, {"manifesto", {{"dados", b64u(dados, com_iguais)}, {"assinatura", b64u(assinar(k, dados), com_iguais)}}}};
}

class Verificacao : public ::testing::Test {
protected:
    std::shared_ptr<EVP_PKEY> k1 = chave(DORVALEN_CHAVE_TESTE_1), k2 = chave(DORVALEN_CHAVE_TESTE_2);
    void SetUp() override { ASSERT_TRUE(k1 && k2) << "test keys were not made at configure time"; }

    void espera_erro(const Json& r, const std::string& texto, const char* caso) {
        try {
            _verificar_resposta(r);
            ADD_FAILURE() << caso << ": accepted";
        } catch (const ErroAtualizacao& e) {
            EXPECT_EQ(e.what(), texto) << caso;
        }
    }
};

TEST_F(Verificacao, ChavesDaCompilacao) {
    EXPECT_EQ(atualizador::CHAVES_PUBLICAS_B64().size(), 2u);
    EXPECT_EQ(atualizador::CHAVES_PUBLICAS_B64()[0].size(), 44u);
}

TEST_F(Verificacao, VersaoNovaVoltaInteiraIgualOuVelhaNada) {
    const auto r = _verificar_resposta(resposta(manifesto("1.0.12", ""), k1.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json::parse(manifesto()));
    // Either key of the rotation signs; padding is optional.
    EXPECT_TRUE(_verificar_resposta(resposta(manifesto(), k2.get(), true)));
    for (const char* v : {"1.0.11", "1.0.9", "1.0.11.0"})
        EXPECT_FALSE(_verificar_resposta(resposta(manifesto(v), k1.get()))) << v;
    // "1.2-beta3" keys as (1, 23, 0, 0): newer than 1.0.11, and newer than 1.3 too.
    EXPECT_TRUE(_verificar_resposta(resposta(manifesto("1.2-beta3"), k1.get())));
    EXPECT_GT(atualizador::_v("1.2-beta3"), atualizador::_v("1.3"));
    const std::string sem_versao = R"({"tipo":"atualizacao","url":")" + atualizador::URL_PERMITIDA() +
                                   R"(x.exe","sha256":")" + DIGEST + R"("})";
    EXPECT_FALSE(_verificar_resposta(resposta(sem_versao, k1.get())));
}

TEST_F(Verificacao, AssinaturaRecusada) {
    const std::string m = manifesto();
    const auto outra = chave_nova();
    Json mexido = resposta(m, k1.get());
    std::string dados = m;
    dados[5] ^= 1;
    mexido["manifesto"]["dados"] = b64u(dados);
    Json reformatado = resposta(m, k1.get());
    reformatado["manifesto"]["dados"] = b64u(Json::parse(m).dump(2));
    Json sem_assinatura = resposta(m, k1.get());
    sem_assinatura["manifesto"].erase("assinatura");
    Json nao_texto = resposta(m, k1.get());
    nao_texto["manifesto"]["dados"] = 5;
    Json base64_ruim = resposta(m, k1.get());
    base64_ruim["manifesto"]["assinatura"] = "a";
    const std::pair<const char*, Json> casos[] = {
        {"sem manifesto", Json{{"ok", true}}},
        {"manifesto nulo", Json{{"ok", true}, {"manifesto", nullptr}}},
        {"manifesto vazio", Json{{"ok", true}, {"manifesto", Json::object()}}},
        {"byte trocado", mexido},
        {"reformatado", reformatado},
        {"sem assinatura", sem_assinatura},
        {"dados não texto", nao_texto},
        {"Base64 inválido", base64_ruim},
        {"outra chave", resposta(m, outra.get())},
        {"JSON quebrado", resposta(m.substr(0, m.size() - 1), k1.get())},
    };
    for (const auto& [caso, r] : casos) espera_erro(r, ASSINATURA, caso);
}

TEST_F(Verificacao, ManifestoRecusadoMesmoSemVersaoNova) {
    const std::string u = atualizador::URL_PERMITIDA();
    auto com = [&](const std::string& tipo, const std::string& url, const std::string& sha, const std::string& versao) {
        Json m = {{"tipo", tipo}, {"versao", versao}, {"url", url}};
        if (!sha.empty()) m["sha256"] = sha;
        return resposta(m.dump(), k1.get());
    };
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
        {"não é objeto", resposta("[1,2]", k1.get())},
    };
    for (const auto& [caso, r] : casos) espera_erro(r, INVALIDO, caso);
    EXPECT_TRUE(_verificar_resposta(com("atualizacao", u + "a.exe", std::string(64, 'F'), "1.0.12")));
}

// Through the maker's web API on loopback.
TEST_F(Verificacao, PelaApiDoFabricante) {
    dorvalen::fakes::AmbienteTls tls;
    dorvalen::fakes::ApiFabricante api;
    api.definir_atualizacao(resposta(manifesto(), k1.get()));
    const auto r = atualizador::verificar();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["versao"], "1.0.12");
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
