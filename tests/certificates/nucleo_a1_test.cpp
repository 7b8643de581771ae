// The core module's A1 helpers against the test PKI and a real HTTPS server
// on 127.0.0.1 that requires the client certificate.
#include "base/relogio_costura.hpp"
#include "certificates/nucleo_a1.hpp"
#include "certificates/nucleo_a1_interno.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <openssl/x509.h>

#include "certificates/certificado.hpp"
#include "certificates/erros_http.hpp"
#include "fakes/servidor_https.hpp"
#include "base/relogio.hpp"

using namespace nfse_core;
using namespace dorvalen::fakes;

namespace {

const PkiTeste& pki() { return PkiTeste::padrao(); }

// Only this prefix is compared, because the text after it depends on the cause. The tests also
// require that some cause follows it.
const std::string FALHA = "Falha ao abrir o certificado (senha errada?): ";
const std::string TITULAR = "Titular: CN=EMPRESA TESTE LTDA:12345678000195,OU=Certificado PJ A1,O=ICP-Brasil,C=BR";

// sys_days counts from the epoch in UTC, so the instant does not move with the TZ that one test
// changes.
std::chrono::system_clock::time_point utc(int a, unsigned m, unsigned d, int h) {
    return std::chrono::sys_days{std::chrono::year{a} / m / d} + std::chrono::hours(h);
}

// A company file whose certificate ends at 02:00 UTC on 1 January 2031.
const std::filesystem::path& pfx_fim_de_ano() {
    // The lambda runs on the first call only: it issues the certificate and writes the file once
    // per process, and later calls return the same path.
    static const std::filesystem::path p = [] {
        PedidoCertificado ped = pki().pedido_empresa();
        ped.fim = utc(2031, 1, 1, 2);
        auto id = pki().ca().emitir(ped, pki().chave_cliente());
        return pki().gravar_pfx("fim_de_ano.pfx", id.cert.get(), id.chave.get(), pki().senha);
    }();
    return p;
}

// Joins flag and message into one value, so a failed comparison prints both.
std::pair<bool, std::string> par(const dorvalen::Resultado& r) { return {r.ok, r.mensagem}; }

// Counts line breaks plus one: the usual three-line message holds two breaks and gives 3, and text
// without a break gives 1.
std::size_t linhas(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

}  // namespace

TEST(NucleoA1, TestarArquivosQueNaoAbrem) {
    const auto pasta = pki().pasta;
    EXPECT_EQ(par(testar_certificado(pasta / "nao_existe.pfx", pki().senha)), (std::pair<bool, std::string>{false, "Arquivo do certificado não encontrado."}));
    // A directory, a file that is no PFX, a wrong password and an empty one. The paths exist, so
    // these must give the opening error and not the not-found message above.
    for (const auto& [caminho, senha] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {pasta, pki().senha}, {pki().nao_pfx, pki().senha}, {pki().pfx_empresa, "errada"},
             {pki().pfx_empresa, ""}}) {
        const auto r = testar_certificado(caminho, senha);
        EXPECT_FALSE(r.ok) << caminho;
        EXPECT_TRUE(r.mensagem.starts_with(FALHA)) << r.mensagem;
        EXPECT_GT(r.mensagem.size(), FALHA.size()) << r.mensagem;
        // The message may end up on a screen or in a log, so the right password must not appear in
        // it, even when it was the one passed.
        EXPECT_EQ(r.mensagem.find(pki().senha), std::string::npos);
    }
}

TEST(NucleoA1, TestarCertificadoValido) {
    // São Paulo is three hours behind UTC, so 02:00 on 1 January is still 23:00 on 31 December
    // there. A conversion to local time would print 31/12/2030. tzset makes the C library take up
    // the new TZ.
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
    const auto r = testar_certificado(pfx_fim_de_ano(), pki().senha);
    // The UTC date, not the local evening before.
    EXPECT_EQ(par(r), (std::pair<bool, std::string>{true, "Certificado OK.\n" + TITULAR + "\nVálido até: 01/01/2031"}));
    EXPECT_EQ(linhas(r.mensagem), 3u);

    // Variants that must open like the ordinary file: no password, a password with accents, the
    // old format and no private key. The last one is fine for this check, though criar_sessao
    // refuses it.
    for (const auto& [caminho, senha] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {pki().pfx_sem_senha, ""}, {pki().pfx_acentos, pki().senha_acentuada}, {pki().pfx_legado, pki().senha},
             {pki().pfx_sem_chave, pki().senha}}) {
        const auto ok = testar_certificado(caminho, senha);
        EXPECT_TRUE(ok.ok) << caminho << ": " << ok.mensagem;
        EXPECT_TRUE(ok.mensagem.starts_with("Certificado OK.\n" + TITULAR + "\nVálido até: ")) << ok.mensagem;
        // Three lines also mean that no expiry warning was added, since the warning would make
        // them five.
        EXPECT_EQ(linhas(ok.mensagem), 3u) << ok.mensagem;
    }
}

TEST(NucleoA1, TestarCertificadoVencidoContinuaOk) {
    const auto r = testar_certificado(pki().pfx_vencido, pki().senha);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.mensagem.ends_with("\n\n⚠ ATENÇÃO: certificado VENCIDO.")) << r.mensagem;
    // The three usual lines, a blank one and the warning make five.
    EXPECT_EQ(linhas(r.mensagem), 5u);

    // A certificate expires the second after its not-after.
    const auto fim = utc(2031, 1, 1, 2);
    {
        // At the not-after instant itself the certificate still counts as valid, so the comparison
        // must be strict. The inner block ends this substitute clock before the next one is set
        // up.
        dorvalen::relogio::Substituto s({}, [&] { return fim; });
        EXPECT_EQ(linhas(testar_certificado(pfx_fim_de_ano(), pki().senha).mensagem), 3u);
    }
    dorvalen::relogio::Substituto s({}, [&] { return fim + std::chrono::seconds(1); });
    EXPECT_EQ(testar_certificado(pfx_fim_de_ano(), pki().senha).mensagem,
              "Certificado OK.\n" + TITULAR + "\nVálido até: 01/01/2031\n\n⚠ ATENÇÃO: certificado VENCIDO.");
}

TEST(NucleoA1, ArquivoSoComChave) {
    // The file opens with its password, so the error is about what it holds and does not carry the
    // opening prefix.
    EXPECT_EQ(par(testar_certificado(pki().pfx_so_chave, pki().senha)), (std::pair<bool, std::string>{false, "Arquivo não contém certificado."}));
    // A missing half comes back as an empty pointer and not as an exception, so callers must test
    // both before use.
    auto [chave, cert] = _carregar_key_cert(pki().pfx_so_chave, pki().senha);
    EXPECT_TRUE(chave);
    EXPECT_FALSE(cert);
}

TEST(NucleoA1, CarregarChaveECertificado) {
    auto [chave, cert] = _carregar_key_cert(pki().pfx_empresa, pki().senha);
    ASSERT_TRUE(chave);
    ASSERT_TRUE(cert);
    // OpenSSL returns 1 here only when the private key belongs to the certificate's public key, so
    // the two halves come from the same pair.
    EXPECT_EQ(X509_check_private_key(cert.get(), chave.get()), 1);
    EXPECT_EQ(certificado::doc_do_certificado(cert.get()), pki().cnpj);

    auto [sem_chave, so_cert] = _carregar_key_cert(pki().pfx_sem_chave, pki().senha);
    EXPECT_FALSE(sem_chave);
    EXPECT_TRUE(so_cert);

    // Bad content or a wrong password is an ErroValor, while a missing file is an ErroSistema that
    // can tell so through nao_encontrado().
    EXPECT_THROW(_carregar_key_cert(pki().pfx_empresa, "errada"), certificado::ErroValor);
    EXPECT_THROW(_carregar_key_cert(pki().nao_pfx, pki().senha), certificado::ErroValor);
    try {
        _carregar_key_cert(pki().pasta / "nao_existe.pfx", pki().senha);
        // Without this line a call that raises nothing would leave the try block quietly and the
        // test would pass.
        ADD_FAILURE() << "nenhum erro";
    } catch (const certificado::ErroSistema& e) {
        EXPECT_TRUE(e.nao_encontrado());
    }
}

TEST(NucleoA1, SessaoApresentaOCertificado) {
    AmbienteTls ambiente;
    ServidorHttps srv;
    srv.responder("GET", "/DFe/0", {.status = 200, .corpo = R"({"StatusProcessamento":"OK"})"});
    auto s = criar_sessao(pki().pfx_empresa, pki().senha);
    const auto r = s->get(srv.base() + "/DFe/0", {}, 30);
    EXPECT_EQ(r.status_code(), 200);
    EXPECT_EQ(r.json()["StatusProcessamento"], "OK");
    // The header given with the call replaces the session's Accept for this request, while the
    // User-Agent still comes from the session.
    s->get(srv.base() + "/DFe/0", {{"Accept", "application/xml"}}, 30);
    s->close();

    const auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].cn_cliente, "EMPRESA TESTE LTDA:12345678000195");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].header("User-Agent"), "zor-evad-avuvarud/1.1");
    EXPECT_EQ(reqs[1].header("Accept"), "application/xml");
    EXPECT_EQ(reqs[1].header("User-Agent"), "zor-evad-avuvarud/1.1");
}

TEST(NucleoA1, SessaoVerificaOServidor) {
    AmbienteTls ambiente;
    OpcoesServidor o;
    o.cert_pem = pki().servidor_estrangeiro_cert_pem;
    o.chave_pem = pki().servidor_estrangeiro_chave_pem;
    // The server still trusts the right root for clients, so its own foreign certificate is the
    // one thing that can make this connection fail.
    o.ca_clientes_pem = pki().ca_pem;
    ServidorHttps estranho(o);
    auto s = criar_sessao(pki().pfx_empresa, pki().senha);
    EXPECT_THROW(s->get(estranho.base() + "/DFe/0", {}, 30), certificado::ErroRequisicao);
    // The client breaks off during the handshake, so no HTTP request may have reached the server.
    EXPECT_TRUE(estranho.requisicoes().empty());
}

TEST(NucleoA1, SessaoFalhaLogoAoSerCriada) {
    AmbienteTls ambiente;
    // No server is running here: the errors must come from creating the session, not from its
    // first request. The expired file and the one without a key pass testar_certificado, yet
    // cannot serve for a connection.
    EXPECT_THROW(criar_sessao(pki().pfx_empresa, "errada"), certificado::ErroValor);
    EXPECT_THROW(criar_sessao(pki().nao_pfx, pki().senha), certificado::ErroValor);
    EXPECT_THROW(criar_sessao(pki().pfx_vencido, pki().senha), certificado::ErroValor);
    EXPECT_THROW(criar_sessao(pki().pfx_sem_chave, pki().senha), certificado::ErroValor);
    EXPECT_THROW(criar_sessao(pki().pasta / "nao_existe.pfx", pki().senha), certificado::ErroSistema);
}
