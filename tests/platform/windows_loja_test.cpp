// The stand-in certificate store and its keys, driven the way the certificate
// code drives Windows: contexts, properties, acquisition and both signing ways.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "fakes/pki_teste.hpp"
#include "apoio/apoio_testes.hpp"
#include "platform/protecao_dados.hpp"
#include "platform/windows_certificados.hpp"
#include "platform/windows_certificados_costura.hpp"
#include "platform/windows_chaves.hpp"
#include "platform/windows_chaves_costura.hpp"
#include "platform/windows_sistema.hpp"
#include "platform/windows_sistema_costura.hpp"

using namespace plataforma::win;
using dorvalen::fakes::PkiTeste;

namespace {

// What was issued, kept beside the thumbprint the store gave back. Tests find the stored entry by
// `thumb` and check its bytes and signatures against `cert` and `chave`, which never went through
// the store.
struct Instalado {
    certificado::ChavePtr chave;
    certificado::X509Ptr cert;
    std::string thumb;
};

// A certificate with a key of its own from the test root, put into "MY".
Instalado instalar(const std::string& cn, std::optional<InfoChave> info, bool com_pem = true) {
    Instalado i;
    dorvalen::fakes::PedidoCertificado p;
    p.sujeito = {{"O", "Dorvalen Testes"}, {"CN", cn}};
    auto id = PkiTeste::padrao().ca().emitir(p);
    i.chave = std::move(id.chave);
    i.cert = std::move(id.cert);
    NovoCertificado n;
    n.der = dorvalen::fakes::der_certificado(i.cert.get());
    // Leaving the PEM out while `info` is set makes an entry that claims a key but has no key
    // file, as with a token that is not plugged in. Leaving `info` empty makes a certificate with
    // no key property.
    if (com_pem) n.chave_pem = dorvalen::fakes::pem_chave_privada(i.chave.get());
    n.chave = info;
    n.nome_amigavel = cn;
    i.thumb = instalar_certificado(n);
    return i;
}

// The signing calls take a finished digest, not the message: 32 bytes for SHA-256, 20 for SHA-1.
std::vector<std::uint8_t> sha(const std::string& s, bool sha256) {
    std::vector<std::uint8_t> d(sha256 ? 32 : 20);
    if (sha256) SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
    else SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
    return d;
}

// Walks "MY" and returns the context whose thumbprint is `thumb` (duplicated).
PCC abrir(const std::string& thumb) {
    HCERTSTORE loja = CertOpenSystemStoreW(nullptr, u"MY");
    PCC achado = nullptr;
    // Each step releases the context passed to it, so a walk that reaches the end leaves nothing
    // to free and the result stays null.
    for (PCC p = CertEnumCertificatesInStore(loja, nullptr); p; p = CertEnumCertificatesInStore(loja, p)) {
        std::vector<std::uint8_t> der(p->pbCertEncoded, p->pbCertEncoded + p->cbCertEncoded);
        if (thumbprint(der) == thumb) {
            // Leaving the walk early means no later step will release `p`, so it is freed here by
            // hand. The duplicate is the caller's to free.
            achado = CertDuplicateCertificateContext(p);
            CertFreeCertificateContext(p);
            break;
        }
    }
    CertCloseStore(loja, 0);
    return achado;
}

class LojaWindows : public ::testing::Test {
protected:
    // The token callback and the store refusal are switches outside the fixture, so they are put
    // back here even when a failed ASSERT ends a test early.
    void TearDown() override {
        plataforma::win::teste::definir_token(nullptr);
        plataforma::win::teste::recusar_loja(false);
    }
    const PkiTeste& pki = PkiTeste::padrao();  // made before the test's own folders, and outlives them
    ::teste::AmbienteTemporario pasta;
};

TEST_F(LojaWindows, EnumeraNaOrdemDeInstalacaoComPropriedadesEContagemDeReferencias) {
    auto a = instalar("ZETA LTDA:11222333000181", InfoChave{});
    auto b = instalar("ALFA SA:22333444000190", std::nullopt);
    // A thumbprint is the 20-byte SHA-1 of the DER written as hexadecimal, hence 40 characters.
    EXPECT_EQ(a.thumb.size(), 40u);
    EXPECT_EQ(a.thumb, thumbprint(dorvalen::fakes::der_certificado(a.cert.get())));

    HCERTSTORE loja = CertOpenSystemStoreW(nullptr, u"MY");
    ASSERT_NE(loja, nullptr);
    EXPECT_EQ(plataforma::win::teste::lojas_abertas(), 1);
    std::vector<std::string> vistos;
    std::vector<bool> com_chave;
    PCC guardado = nullptr;
    for (PCC p = CertEnumCertificatesInStore(loja, nullptr); p; p = CertEnumCertificatesInStore(loja, p)) {
        std::vector<std::uint8_t> der(p->pbCertEncoded, p->pbCertEncoded + p->cbCertEncoded);
        vistos.push_back(thumbprint(der));
        DWORD tam = 0;
        // With a null buffer the call only reports the size, and its success alone tells whether
        // the certificate has key information.
        com_chave.push_back(CertGetCertificateContextProperty(p, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &tam) != 0);
        std::uint8_t h[20];
        DWORD th = sizeof h;
        ASSERT_TRUE(CertGetCertificateContextProperty(p, CERT_SHA1_HASH_PROP_ID, h, &th));
        unsigned char esperado[20];
        SHA1(der.data(), der.size(), esperado);
        EXPECT_EQ(std::memcmp(h, esperado, 20), 0);
        // The next step of the walk releases `p`, so keeping the first context needs a reference
        // of its own.
        if (!guardado) guardado = CertDuplicateCertificateContext(p);
    }
    // A null context alone does not tell the end of the list from a failure; this code marks the
    // normal end.
    EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_EQ(vistos, (std::vector<std::string>{a.thumb, b.thumb}));
    EXPECT_EQ(com_chave, (std::vector<bool>{true, false}));

    // The duplicate outlives the store handle; after its free nothing is left.
    ASSERT_TRUE(CertCloseStore(loja, 0));
    EXPECT_EQ(plataforma::win::teste::lojas_abertas(), 0);
    // The walk released its own contexts as it went, so the only one still counted is the
    // duplicate in `guardado`.
    ASSERT_EQ(plataforma::win::teste::contextos_vivos(), 1);
    std::vector<std::uint8_t> der(guardado->pbCertEncoded, guardado->pbCertEncoded + guardado->cbCertEncoded);
    EXPECT_EQ(thumbprint(der), a.thumb);
    DWORD tam = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(guardado, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &tam));
    // The size is in bytes and includes the terminator: the name has 24 characters, so 25 UTF-16
    // units make 50 bytes and tam / 2 gives 25. That is why the expected text below ends in a
    // null.
    std::u16string nome(tam / 2, u'\0');
    ASSERT_TRUE(CertGetCertificateContextProperty(guardado, CERT_FRIENDLY_NAME_PROP_ID, nome.data(), &tam));
    EXPECT_EQ(nome, std::u16string(u"ZETA LTDA:11222333000181") + u'\0');
    ASSERT_TRUE(CertFreeCertificateContext(guardado));
    EXPECT_EQ(plataforma::win::teste::contextos_vivos(), 0);
    EXPECT_FALSE(CertFreeCertificateContext(guardado));  // a stale pointer is refused, not followed
}

TEST_F(LojaWindows, LojaAusenteAbreVaziaELojaRecusadaDaNulo) {
    // Nothing has been installed in this test, and opening still succeeds: a missing store reads
    // as an empty one, not as an error.
    HCERTSTORE loja = CertOpenSystemStoreW(nullptr, u"MY");
    ASSERT_NE(loja, nullptr);
    EXPECT_EQ(CertEnumCertificatesInStore(loja, nullptr), nullptr);
    CertCloseStore(loja, 0);
    plataforma::win::teste::recusar_loja(true);
    EXPECT_EQ(CertOpenSystemStoreW(nullptr, u"MY"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CertOpenSystemStoreW(nullptr, u"../fora"), nullptr);
}

TEST_F(LojaWindows, ArquivosDaLojaSaoSoDoUsuario) {
    auto a = instalar("EMPRESA:11222333000181", InfoChave{});
    for (const auto& e : std::filesystem::recursive_directory_iterator(pasta_loja())) {
        struct stat st;
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        // 077 covers the group and other bits: mode 0600 gives 0, while 0644 would give 044 and
        // fail. The recursive walk checks the folders as well as the files.
        EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
    }
}

std::string conteudo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::string der_chave(EVP_PKEY* k) {
    unsigned char* p = nullptr;
    // Given a null pointer, OpenSSL allocates the buffer itself and leaves `p` at its start, so
    // the bytes are copied out and the buffer goes back through OPENSSL_free.
    const int n = i2d_PrivateKey(k, &p);
    std::string r(reinterpret_cast<char*>(p), static_cast<std::size_t>(n));
    OPENSSL_free(p);
    return r;
}

TEST_F(LojaWindows, ChavePrivadaFicaProtegidaNoDiscoEAbreParaAssinar) {
    auto c = instalar("EMPRESA:11222333000181", InfoChave{});
    const std::string pem = dorvalen::fakes::pem_chave_privada(c.chave.get());
    const std::string der = der_chave(c.chave.get());
    // One RSA prime is enough to rebuild the private key, so its raw bytes are searched for too.
    // This catches a key stored in some form other than PEM or DER.
    const std::string primo = [&] {
        BIGNUM* n = nullptr;
        EVP_PKEY_get_bn_param(c.chave.get(), "rsa-factor1", &n);  // the prime p
        std::string r(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
        BN_bn2bin(n, reinterpret_cast<unsigned char*>(r.data()));
        BN_free(n);
        return r;
    }();
    // A long search string rules out a chance match in the files.
    ASSERT_GT(primo.size(), 100u);
    int arquivos_chave = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(pasta_loja())) {
        if (!e.is_regular_file()) continue;
        const std::string b = conteudo(e.path());
        EXPECT_EQ(b.find("PRIVATE KEY"), std::string::npos) << e.path();
        // Offset 40 lies beyond the PEM header line, so this looks for the encoded key itself even
        // if the header had been stripped.
        EXPECT_EQ(b.find(pem.substr(40, 64)), std::string::npos) << e.path();
        // The sample comes from the middle of the DER because the modulus sits near the front, and
        // the stored certificate holds that public number as well.
        EXPECT_EQ(b.find(der.substr(der.size() / 2, 64)), std::string::npos) << e.path();
        EXPECT_EQ(b.find(primo), std::string::npos) << e.path();
        if (e.path().filename() == "chave.protegida") ++arquivos_chave;
    }
    // Shows that the searches above did go through a protected key file, exactly one for the one
    // certificate installed.
    EXPECT_EQ(arquivos_chave, 1);

    PCC p = abrir(c.thumb);
    ULONG_PTR h = 0;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(p, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr, &h, nullptr,
                                                  nullptr));
    auto dig = sha("x", true);
    PKCS1_INFO pad{u"SHA256"};
    // A 2048-bit RSA signature is 256 bytes, so the size query that other tests make first is
    // skipped here.
    std::vector<std::uint8_t> sig(256);
    DWORD n = 0;
    ASSERT_EQ(NCryptSignHash(h, &pad, dig.data(), 32, sig.data(), 256, &n, BCRYPT_PAD_PKCS1), 0);
    // The check takes the message "x" and hashes it itself, so it also confirms that the digest
    // passed to the signing call was used as it stood.
    EXPECT_TRUE(dorvalen::fakes::verificar_assinatura(c.cert.get(), "x", sig, EVP_sha256()));
    NCryptFreeObject(h);
    CertFreeCertificateContext(p);
}

TEST_F(LojaWindows, ChaveProtegidaParaOutroUsuarioOuMovidaNaoAbre) {
    auto c = instalar("EMPRESA:11222333000181", InfoChave{});
    auto d = instalar("OUTRA:22333444000190", InfoChave{});
    // Tries to acquire the key and returns 0 or the Windows code. The code is read before the
    // context is freed, since a later platform call may replace it.
    auto adquirir = [](const std::string& thumb) {
        PCC p = abrir(thumb);
        ULONG_PTR h = 0;
        BOOL ok = CryptAcquireCertificatePrivateKey(p, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr, &h, nullptr,
                                                    nullptr);
        const DWORD erro = ok ? 0 : GetLastError();
        if (ok) NCryptFreeObject(h);
        CertFreeCertificateContext(p);
        return erro;
    };
    ASSERT_EQ(adquirir(c.thumb), 0u);

    // A key file moved to another certificate's entry does not open there.
    std::filesystem::path pasta_c, pasta_d;
    // Entry folders are recognised by the end of their name, which is the thumbprint; whatever
    // comes before it does not matter here.
    for (const auto& e : std::filesystem::directory_iterator(pasta_loja())) {
        const std::string nome = e.path().filename().string();
        if (nome.ends_with(c.thumb)) pasta_c = e.path();
        if (nome.ends_with(d.thumb)) pasta_d = e.path();
    }
    std::filesystem::copy_file(pasta_c / "chave.protegida", pasta_d / "chave.protegida",
                               std::filesystem::copy_options::overwrite_existing);
    // The file was readable with this user's key in its own entry, so the refusal comes from the
    // entry it now sits in. The code is the same as for a missing key file, unlike the NTE_PERM
    // expected below for a wrong user key.
    EXPECT_EQ(adquirir(d.thumb), SCARD_E_NO_SMARTCARD);

    // Another user's data-protection key: the key is there but not for us.
    const auto chave_usuario = plataforma::protecao::caminho_chave();
    std::filesystem::remove(chave_usuario);
    {
        std::ofstream f(chave_usuario, std::ios::binary);
        // Any 32 bytes other than the real key will do; the protected files stay untouched, so
        // only the user's side has changed.
        f << std::string(32, '\x5A');
    }
    std::filesystem::permissions(chave_usuario, std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    EXPECT_EQ(adquirir(c.thumb), NTE_PERM);
    // ... and without any user key at all.
    std::filesystem::remove(chave_usuario);
    EXPECT_EQ(adquirir(c.thumb), NTE_PERM);
}

TEST_F(LojaWindows, AssinaturaCngEhBigEndianECapiEhInvertida) {
    const std::string msg = "teste Dorvalen";
    // Runs all four pairs of provider and hash. Each round installs a new certificate with its own
    // key, so `abrir` cannot pick up one from an earlier round.
    for (bool cng : {true, false}) {
        for (bool s256 : {false, true}) {
            InfoChave info;
            info.provedor = cng ? Provedor::cng : Provedor::capi;
            // The key spec tells the caller which family of calls the handle belongs to:
            // CERT_NCRYPT_KEY_SPEC means NCrypt, other values mean CryptoAPI.
            info.key_spec = cng ? CERT_NCRYPT_KEY_SPEC : AT_SIGNATURE;
            auto c = instalar("EMPRESA:11222333000181", info);
            PCC p = abrir(c.thumb);
            ASSERT_NE(p, nullptr);
            ULONG_PTR h = 0;
            DWORD key_spec = 0;
            BOOL liberar = 0;
            ASSERT_TRUE(CryptAcquireCertificatePrivateKey(p, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr, &h, &key_spec,
                                                          &liberar));
            // The handle needs more than 32 bits, so code that kept it in a DWORD would lose its
            // upper part and fail in tests.
            EXPECT_GT(h, ULONG_PTR{0xFFFFFFFF});
            EXPECT_EQ(key_spec, info.key_spec);
            // True hands ownership to the caller, who must release the handle with the call of its
            // own family, as both branches do.
            EXPECT_TRUE(liberar);
            auto dig = sha(msg, s256);
            std::vector<std::uint8_t> sig;
            if (cng) {
                // The padding names the hash because PKCS #1 signs an identifier of the algorithm
                // together with the digest; a wrong name would give a signature that does not
                // verify.
                PKCS1_INFO pad{s256 ? u"SHA256" : u"SHA1"};
                DWORD n = 0;
                // The first call has no buffer and only reports the length, the second one signs.
                ASSERT_EQ(NCryptSignHash(h, &pad, dig.data(), static_cast<DWORD>(dig.size()), nullptr, 0, &n,
                                         BCRYPT_PAD_PKCS1),
                          0);
                sig.resize(n);
                ASSERT_EQ(NCryptSignHash(h, &pad, dig.data(), static_cast<DWORD>(dig.size()), sig.data(), n, &n,
                                         BCRYPT_PAD_PKCS1),
                          0);
                EXPECT_EQ(NCryptFreeObject(h), 0);
            } else {
                ULONG_PTR hh = 0;
                ASSERT_TRUE(CryptCreateHash(h, s256 ? CALG_SHA_256 : CALG_SHA1, 0, 0, &hh));
                // No length is passed: the hash object takes it from its algorithm, 32 bytes for
                // CALG_SHA_256 and 20 for CALG_SHA1.
                ASSERT_TRUE(CryptSetHashParam(hh, HP_HASHVAL, dig.data(), 0));
                DWORD n = 0;
                ASSERT_TRUE(CryptSignHashW(hh, key_spec, nullptr, 0, nullptr, &n));
                sig.resize(n);
                ASSERT_TRUE(CryptSignHashW(hh, key_spec, nullptr, 0, sig.data(), &n));
                // CryptoAPI returns the signature with its least significant byte first. Checking
                // that it fails as delivered, and passes once reversed, pins the byte order and
                // not just the key.
                EXPECT_FALSE(dorvalen::fakes::verificar_assinatura(c.cert.get(), msg, sig, s256 ? EVP_sha256() : EVP_sha1()));
                std::reverse(sig.begin(), sig.end());
                // The hash object belongs to the provider context, so it goes first.
                EXPECT_TRUE(CryptDestroyHash(hh));
                EXPECT_TRUE(CryptReleaseContext(h, 0));
            }
            EXPECT_EQ(sig.size(), 256u);
            EXPECT_TRUE(dorvalen::fakes::verificar_assinatura(c.cert.get(), msg, sig, s256 ? EVP_sha256() : EVP_sha1()))
                << "cng=" << cng << " sha256=" << s256;
            CertFreeCertificateContext(p);
        }
    }
    // Counted after all four rounds, so a handle left behind by either family shows up here.
    EXPECT_EQ(plataforma::win::teste::chaves_abertas(), 0);
    EXPECT_EQ(plataforma::win::teste::hashes_abertos(), 0);
    EXPECT_EQ(plataforma::win::teste::contextos_vivos(), 0);
}

TEST_F(LojaWindows, TokenDaOsCodigosDoWindowsEContaOsPedidosDePin) {
    struct Caso {
        EstadoToken estado;
        DWORD erro;
        // Prompts expected in the round. A cancelled PIN still counts 1 because the user was
        // asked; a removed or forbidden token fails before asking.
        int pins;
    };
    const Caso casos[] = {
        {EstadoToken::ok, 0, 1},
        {EstadoToken::pin_cancelado, SCARD_W_CANCELLED_BY_USER, 1},
        {EstadoToken::removido, SCARD_W_REMOVED_CARD, 0},
        {EstadoToken::sem_permissao, NTE_PERM, 0},
    };
    auto c = instalar("EMPRESA:11222333000181", InfoChave{});
    PCC p = abrir(c.thumb);
    for (const auto& caso : casos) {
        plataforma::win::teste::definir_token([&](const std::string& t) {
            // The callback is told which certificate is wanted, so a token state can be tied to a
            // single thumbprint.
            EXPECT_EQ(t, c.thumb);
            return caso.estado;
        });
        // The prompt counter runs on across rounds, so only its growth is compared.
        const int antes = plataforma::win::teste::pedidos_pin();
        ULONG_PTR h = 0;
        DWORD key_spec = 0;
        BOOL lib = 0;
        BOOL ok = CryptAcquireCertificatePrivateKey(p, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr, &h, &key_spec, &lib);
        EXPECT_EQ(ok != 0, caso.erro == 0);
        if (!ok) EXPECT_EQ(GetLastError(), caso.erro);
        else NCryptFreeObject(h);
        EXPECT_EQ(plataforma::win::teste::pedidos_pin() - antes, caso.pins);
    }
    // A CNG key is only handed out to a caller that accepts CNG keys.
    plataforma::win::teste::definir_token(nullptr);
    ULONG_PTR h = 0;
    // The same key opened in the first round with the NCrypt flag; with flags 0 the request is
    // refused although the token no longer stands in the way.
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(p, 0, nullptr, &h, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
    CertFreeCertificateContext(p);
}

TEST_F(LojaWindows, FalhasDeChaveEDeAssinatura) {
    // Certificate without key information; key record present but key file gone.
    auto sem = instalar("SEM CHAVE:11222333000181", std::nullopt);
    auto fora = instalar("TOKEN FORA:11222333000181", InfoChave{}, false);
    // Models an old CryptoAPI provider: no SHA-256, and a handle the caller is told not to
    // release.
    InfoChave capi;
    capi.provedor = Provedor::capi;
    capi.key_spec = AT_KEYEXCHANGE;
    capi.sha256 = false;
    capi.liberar = false;
    auto velho = instalar("CSP ANTIGO:11222333000181", capi);

    ULONG_PTR h = 0;
    DWORD key_spec = 0;
    // Starts at 1 so that the false expected after the successful acquisition must have been
    // written by the call.
    BOOL lib = 1;
    PCC p = abrir(sem.thumb);
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(p, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr, &h, &key_spec, &lib));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
    CertFreeCertificateContext(p);
    p = abrir(fora.thumb);
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(p, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr, &h, &key_spec, &lib));
    // The key record exists but its file does not, which reads as a token that is out, not as a
    // certificate without a key.
    EXPECT_EQ(GetLastError(), SCARD_E_NO_SMARTCARD);
    CertFreeCertificateContext(p);

    p = abrir(velho.thumb);
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(p, CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr, &h, &key_spec, &lib));
    EXPECT_EQ(key_spec, AT_KEYEXCHANGE);
    EXPECT_FALSE(lib);
    ULONG_PTR hh = 0;
    EXPECT_FALSE(CryptCreateHash(h, CALG_SHA_256, 0, 0, &hh));  // this provider has no SHA-256
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    // A CryptoAPI handle is no CNG key.
    PKCS1_INFO pad{u"SHA1"};
    auto dig = sha("x", false);
    DWORD n = 0;
    // NCryptSignHash returns a signed status, so it is cast to compare with the unsigned error
    // code.
    EXPECT_EQ(static_cast<DWORD>(NCryptSignHash(h, &pad, dig.data(), 20, nullptr, 0, &n, BCRYPT_PAD_PKCS1)),
              NTE_INVALID_HANDLE);
    // The token pulled out after acquisition: the signature fails.
    ASSERT_TRUE(CryptCreateHash(h, CALG_SHA1, 0, 0, &hh));
    ASSERT_TRUE(CryptSetHashParam(hh, HP_HASHVAL, dig.data(), 0));
    capi.token = EstadoToken::removido;
    // The stored record changes while the handle `h` is still open, so the signing call has to
    // look at the token's present state and not at the one seen on acquisition.
    ASSERT_TRUE(definir_info_chave(velho.thumb, capi));
    n = 0;
    // Asking for the length does not touch the key and still succeeds with the token gone; only
    // the real signature below fails.
    ASSERT_TRUE(CryptSignHashW(hh, key_spec, nullptr, 0, nullptr, &n));
    std::vector<std::uint8_t> sig(n);
    EXPECT_FALSE(CryptSignHashW(hh, key_spec, nullptr, 0, sig.data(), &n));
    EXPECT_EQ(GetLastError(), SCARD_W_REMOVED_CARD);
    CryptDestroyHash(hh);
    CryptReleaseContext(h, 0);
    CertFreeCertificateContext(p);
}

TEST(UltimoErroWindows, EhDeCadaThreadESobreviveAChamadasQueNaoSaoDaPlataforma) {
    SetLastError(0);
    // Leaves ERROR_INVALID_PARAMETER on this thread. The other thread then fails with a different
    // code, and the last check shows that the first one was not overwritten.
    EXPECT_EQ(CertOpenSystemStoreW(nullptr, u""), nullptr);
    std::thread([] {
        SetLastError(0);
        EXPECT_FALSE(CertCloseStore(nullptr, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }).join();
    // Too long for the string's inner buffer, so it allocates memory: ordinary library work that
    // must leave the last error alone.
    std::string qualquer(1000, 'x');
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CarregadorWindows, BibliotecasEFuncoesPodemFaltar) {
    auto* crypt = LoadLibraryExW(u"crypt32");
    ASSERT_NE(crypt, nullptr);
    // The lookup must give the very function the program links to, so calls through the loader and
    // direct calls behave alike.
    EXPECT_EQ(GetProcAddress(crypt, "CertOpenSystemStoreW"), reinterpret_cast<void*>(&CertOpenSystemStoreW));
    EXPECT_EQ(GetProcAddress(crypt, "NCryptSignHash"), nullptr);  // lives in another library
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(LoadLibraryExW(u"kernel99"), nullptr);
    // Each call replaces the whole list of missing libraries, and an empty list brings them all
    // back.
    plataforma::win::teste::definir_bibliotecas_ausentes({"ncrypt"});
    EXPECT_EQ(LoadLibraryExW(u"ncrypt"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    plataforma::win::teste::definir_bibliotecas_ausentes({});
    // A library can load and still lack one function, so a caller has to check each lookup as well
    // as the load.
    plataforma::win::teste::definir_funcoes_ausentes({"CryptDestroyHash"});
    EXPECT_EQ(GetProcAddress(LoadLibraryExW(u"advapi32"), "CryptDestroyHash"), nullptr);
    plataforma::win::teste::definir_funcoes_ausentes({});
    // The one request for ncrypt in this test was turned down, and the expected count is still 1.
    EXPECT_EQ(plataforma::win::teste::carregamentos("ncrypt"), 1);
}

}  // namespace
