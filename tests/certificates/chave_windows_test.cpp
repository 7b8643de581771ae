// The store key: acquisition once per key, both signing ways, the failure
// texts, and the signing key pair of a company.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <atomic>
#include <thread>

#include "certificates/chave_windows.hpp"
#include "certificates/loja_teste.hpp"
#include "certificates/sessao_windows.hpp"
#include "platform/windows_certificados_costura.hpp"
#include "platform/windows_chaves_costura.hpp"

using namespace certificado;
using loja_teste::Fixture;
namespace w = plataforma::win;

namespace {

// Checks a signature with OpenSSL and the certificate's public key, independently of the code that
// signed. md must be the digest used for signing; a setup error and a wrong signature both give
// false.
bool verifica(X509* cert, std::string_view dados, const std::string& sig, const EVP_MD* md) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Filled in by EVP_DigestVerifyInit and owned by the digest context, so it must not be freed
    // separately.
    EVP_PKEY_CTX* pc = nullptr;
    if (EVP_DigestVerifyInit(c.get(), &pc, md, nullptr, X509_get0_pubkey(cert)) != 1) return false;
    EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING);
    // OpenSSL returns 1 for a match, 0 for a mismatch and may return a negative value on error.
    // Comparing with 1 keeps an error from counting as true.
    return EVP_DigestVerify(c.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}

class ChaveDaLoja : public Fixture {
protected:
    // A session over the company's certificate kept by a provider of `info`.
    std::unique_ptr<SessaoWindows> abrir(w::InfoChave info = loja_teste::cng()) {
        auto e = empresa();
        thumb = loja_teste::instalar(e.cert.get(), e.chave.get(), info);
        return std::make_unique<SessaoWindows>(thumb);
    }
    // Thumbprint of the certificate abrir installed last. A test that opens two sessions finds the
    // second one's here, and uses it to change that key's provider information later.
    std::string thumb;
};

TEST_F(ChaveDaLoja, CngECryptoApiAssinamEAAssinaturaConfere) {
    struct Caso {
        std::optional<Algoritmo> alg;
        const EVP_MD* md;
    };
    // Algorithm names are accepted in either case, and a request without an algorithm signs with
    // SHA-256.
    const Caso casos[] = {{Algoritmo{"sha1"}, EVP_sha1()},
                          {Algoritmo{"SHA256"}, EVP_sha256()},
                          {Algoritmo{""}, EVP_sha256()},
                          {std::nullopt, EVP_sha256()}};
    // One CNG key and two CryptoAPI keys, one for each key spec, since a CryptoAPI signature has
    // to name the key it uses.
    for (auto info : {loja_teste::cng(), loja_teste::capi(w::AT_KEYEXCHANGE), loja_teste::capi(w::AT_SIGNATURE)}) {
        auto s = abrir(info);
        for (const auto& c : casos) {
            for (std::string_view msg : {std::string_view("<SignedInfo>ç</SignedInfo>"), std::string_view("")}) {
                std::string sig = s->chave()->sign(msg, Preenchimento::pkcs1v15, c.alg);
                // 256 bytes is the signature length of a 2048-bit RSA key.
                EXPECT_EQ(sig.size(), 256u);
                EXPECT_TRUE(verifica(s->cert(), msg, sig, c.md));
            }
        }
        EXPECT_EQ(s->chave()->key_spec(), info.key_spec);
        s->close();
    }
    // Only the digest went to the provider, through the way the key kind names.
    EXPECT_EQ(chamadas("NCryptSignHash"), 16);
    // Each provider makes 4 algorithms × 2 messages = 8 signatures. The CNG one gives 8 × 2 = 16
    // calls to NCryptSignHash. The two CryptoAPI ones make 16 signatures, hence 32 calls to
    // CryptSignHashW, but set and destroy one hash for each signature, 16 times.
    EXPECT_EQ(chamadas("CryptSignHashW"), 32);
    EXPECT_EQ(chamadas("CryptSetHashParam"), 16);
    EXPECT_EQ(chamadas("CryptDestroyHash"), 16);
    EXPECT_EQ(w::teste::hashes_abertos(), 0);
}

TEST_F(ChaveDaLoja, AlgoritmoNaoSuportadoFalhaSemPedirPin) {
    auto s = abrir();
    try {
        // The name is checked before the key is acquired, so a request that cannot succeed never
        // makes the user type a PIN. The message shows the name in lower case, whatever the caller
        // wrote.
        s->chave()->sign("x", std::nullopt, Algoritmo{"SHA512"});
        FAIL();
    } catch (const ErroValor& e) {
        EXPECT_EQ(std::string(e.what()), "Algoritmo não suportado: sha512");
    }
    EXPECT_EQ(w::teste::pedidos_pin(), 0);
    EXPECT_EQ(chamadas("CryptAcquireCertificatePrivateKey"), 0);
}

TEST_F(ChaveDaLoja, PinUmaVezPorChaveEDeNovoDepoisDeFechar) {
    auto s = abrir();
    s->chave()->sign("a");
    s->chave()->sign("b");
    // The second signature reuses the key handle acquired by the first, so the PIN is asked once
    // for both.
    EXPECT_EQ(chamadas("CryptAcquireCertificatePrivateKey"), 1);
    EXPECT_EQ(w::teste::pedidos_pin(), 1);
    s->chave()->fechar();
    EXPECT_FALSE(s->chave()->adquirida());
    EXPECT_EQ(chamadas("NCryptFreeObject"), 1);
    // fechar gives up the handle but not the object: the next signature acquires the key again, at
    // the price of a new PIN.
    s->chave()->sign("c");
    EXPECT_EQ(w::teste::pedidos_pin(), 2);
    // Only the key acquired again is open; the first was freed by fechar. Closing the session then
    // frees this one too.
    EXPECT_EQ(w::teste::chaves_abertas(), 1);
    s->close();
    EXPECT_EQ(w::teste::chaves_abertas(), 0);
}

TEST_F(ChaveDaLoja, PinCanceladoETokenRemovidoDaoAMensagemComOCodigo) {
    auto s = abrir();
    const std::string base = "Não foi possível acessar a chave do certificado (PIN cancelado ou token desconectado?)";
    // The codes are Windows errors written as unsigned decimals: 2148532334 is 0x8010006E,
    // 2148532329 is 0x80100069 and 2148073488 is 0x80090010. The leading text is the same for all
    // three, so only the number tells them apart.
    const std::pair<w::EstadoToken, std::string> casos[] = {
        {w::EstadoToken::pin_cancelado, base + " (código 2148532334)"},
        {w::EstadoToken::removido, base + " (código 2148532329)"},
        {w::EstadoToken::sem_permissao, base + " (código 2148073488)"},
    };
    for (const auto& [estado, texto] : casos) {
        // The init capture copies estado into a variable of the lambda, because C++17 does not let
        // a lambda capture a structured binding directly.
        w::teste::definir_token([e = estado](const std::string&) { return e; });
        try {
            s->chave()->sign("x");
            FAIL();
        } catch (const ErroWindows& e) {
            EXPECT_EQ(std::string(e.what()), texto);
        }
        EXPECT_FALSE(s->chave()->adquirida());
    }
    // Nothing of the failure is remembered: the next signature asks again.
    w::teste::definir_token(nullptr);
    // The failed attempts may have counted prompts as well, so only the difference from this point
    // is compared.
    const int antes = w::teste::pedidos_pin();
    EXPECT_NO_THROW(s->chave()->sign("x"));
    EXPECT_EQ(w::teste::pedidos_pin(), antes + 1);
}

TEST_F(ChaveDaLoja, FalhasDeAssinaturaDeCadaCaminho) {
    // A CryptoAPI provider without SHA-256.
    auto info = loja_teste::capi();
    info.sha256 = false;
    auto s = abrir(info);
    EXPECT_NO_THROW(s->chave()->sign("x", std::nullopt, Algoritmo{"sha1"}));
    try {
        // Without an algorithm the signature asks for SHA-256, which this provider refuses, while
        // SHA-1 passed on the same key just above. 2148073480 is 0x80090008.
        s->chave()->sign("x");
        FAIL();
    } catch (const ErroWindows& e) {
        EXPECT_EQ(std::string(e.what()), "O driver do token não aceita SHA256 (código 2148073480)");
    }
    EXPECT_TRUE(s->chave()->adquirida());  // an acquired key stays acquired

    // The token pulled out after a CNG key was acquired.
    auto s2 = abrir();
    // This signature acquires the key, so the removal below strikes at the signing step and not at
    // acquisition. The two steps fail with different texts: this one shows the code in
    // hexadecimal.
    s2->chave()->sign("x");
    auto removido = loja_teste::cng();
    removido.token = w::EstadoToken::removido;
    // Asserted, because without the changed state the next signature would succeed and the rest
    // would test nothing.
    ASSERT_TRUE(w::definir_info_chave(thumb, removido));
    try {
        s2->chave()->sign("x");
        FAIL();
    } catch (const ErroWindows& e) {
        EXPECT_EQ(std::string(e.what()), "Falha ao assinar com o certificado (NCrypt 0x80100069).");
    }
    // Both failures above happened in the middle of a signature, and neither may leave a hash
    // object behind.
    EXPECT_EQ(w::teste::hashes_abertos(), 0);
}

TEST_F(ChaveDaLoja, FecharSemChaveOuSemDeverLiberarNaoChamaOWindows) {
    auto info = loja_teste::capi();
    // Windows can hand out a key handle that the caller must not free. This provider information
    // asks for that case.
    info.liberar = false;
    auto s = abrir(info);
    // Closing before a key was acquired, and closing twice, must both do nothing.
    s->chave()->fechar();
    s->chave()->fechar();
    EXPECT_EQ(chamadas("CryptReleaseContext") + chamadas("NCryptFreeObject"), 0);
    s->chave()->sign("x");
    EXPECT_FALSE(s->chave()->liberar());
    // The object forgets the handle, so adquirida turns false, but leaves its release to whoever
    // owns it.
    s->chave()->fechar();
    EXPECT_FALSE(s->chave()->adquirida());
    EXPECT_EQ(chamadas("CryptReleaseContext") + chamadas("NCryptFreeObject"), 0);
}

TEST_F(ChaveDaLoja, DuasThreadsNaMesmaChaveAdquiremUmaVez) {
    auto s = abrir();
    std::atomic<int> ok{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            // The workers only count successes in an atomic; the expectations run in the main
            // thread after the joins. All four share one key object, so acquisition must be
            // serialized or the user would face several PIN prompts.
            if (verifica(s->cert(), "x", s->chave()->sign("x"), EVP_sha256())) ++ok;
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(chamadas("CryptAcquireCertificatePrivateKey"), 1);
    EXPECT_EQ(w::teste::pedidos_pin(), 1);
}

class ParDeChaves : public Fixture {};

TEST_F(ParDeChaves, EmpresaDaLojaReusaASessaoDelaSoSeOCertificadoForODela) {
    auto e = empresa();
    const std::string thumb = loja_teste::instalar(e.cert.get(), e.chave.get());
    auto outra = com_cn("OUTRA EMPRESA:99888777000166");
    const std::string thumb_outra = loja_teste::instalar(outra.cert.get(), outra.chave.get());
    configuracao::Empresa emp = configuracao::Empresa::carregar({{"cert_tipo", "WIN"}, {"cert_thumb", thumb}});

    SessaoWindows propria(thumb);
    auto par = chave_cert(emp, &propria);
    // The same key object, not an equal one: the PIN already given in this session serves the new
    // pair too.
    EXPECT_EQ(par.key.get(), propria.chave().get());
    EXPECT_EQ(X509_cmp(par.cert.get(), propria.cert()), 0);

    // Another company's session is not used to sign for this one.
    SessaoWindows alheia(thumb_outra);
    auto par2 = chave_cert(emp, &alheia);
    // The session passed in holds another certificate, so a new key is made for this company.
    // Reusing the given one would sign with the wrong company's key.
    EXPECT_NE(par2.key.get(), alheia.chave().get());
    EXPECT_EQ(X509_cmp(par2.cert.get(), e.cert.get()), 0);
}

TEST_F(ParDeChaves, ChaveDeSessaoPropriaAssinaSemNinguemSegurarASessao) {
    auto e = empresa();
    const std::string thumb = loja_teste::instalar(e.cert.get(), e.chave.get());
    configuracao::Empresa emp = configuracao::Empresa::carregar({{"cert_tipo", "WIN"}, {"cert_thumb", thumb}});
    // With no session passed in, chave_cert opens one that nobody here holds. The returned key
    // keeps it alive, which is why the signature below still works.
    ParChave par = chave_cert(emp);
    EXPECT_EQ(w::teste::contextos_vivos(), 1);
    std::string sig = par.key->sign("evento", Preenchimento::pkcs1v15, Algoritmo{"sha1"});
    EXPECT_TRUE(verifica(par.cert.get(), "evento", sig, EVP_sha1()));
    par.key.reset();  // the last reference: the session closes with it
    // par.cert is still held at this point, so the OpenSSL certificate does not depend on the
    // Windows context that was just freed.
    EXPECT_EQ(w::teste::contextos_vivos(), 0);
    EXPECT_EQ(w::teste::chaves_abertas(), 0);
    // A store company whose certificate is gone fails with the not-found text.
    configuracao::Empresa sumiu = configuracao::Empresa::carregar({{"cert_tipo", "WIN"}, {"cert_thumb", std::string(40, 'B')}});
    // The thumbprint has the right length, 40 characters, but nothing was installed under it in
    // this test.
    EXPECT_THROW(chave_cert(sumiu), ErroWindows);
}

TEST_F(ParDeChaves, EmpresaA1UsaAChaveEOCertificadoDoArquivo) {
    auto e = empresa();
    // The session is open on a store certificate with the same subject as the company. It must
    // still be ignored, because the company is configured with a file.
    SessaoWindows alguma(loja_teste::instalar(e.cert.get(), e.chave.get()));
    configuracao::Empresa emp = configuracao::Empresa::carregar({{"pfx", pki().pfx_empresa.string()}, {"senha", pki().senha}});
    auto par = chave_cert(emp, &alguma);
    ASSERT_TRUE(par.key && par.cert);
    EXPECT_NE(par.key.get(), alguma.chave().get());
    std::string sig = par.key->sign("x", Preenchimento::pkcs1v15, Algoritmo{"sha256"});
    EXPECT_TRUE(verifica(par.cert.get(), "x", sig, EVP_sha256()));
    EXPECT_EQ(doc_do_certificado(par.cert.get()), pki().cnpj);
}

}  // namespace
