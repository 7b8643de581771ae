// A body written to a file as it arrives (CorpoEmArquivo), against the HTTPS
// fakes on 127.0.0.1: the file whole or nothing, its digest, its bound, and
// the server's verification.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "apoio/apoio_testes.hpp"
#include "base/openssl.hpp"
#include "fakes/servidor_https.hpp"
#include "http/resumo.hpp"
#include "http/transporte.hpp"
#include "http/transporte_costura.hpp"

namespace {

namespace fs = std::filesystem;
using dorvalen::fakes::OpcoesServidor;
using dorvalen::fakes::PkiTeste;
using dorvalen::fakes::RespostaRoteirizada;
using dorvalen::fakes::ServidorHttps;
using dorvalen::http::CorpoEmArquivo;
using dorvalen::http::Pedido;
using dorvalen::http::Resultado;
using Falha = RespostaRoteirizada::Falha;

const PkiTeste& pki() { return PkiTeste::padrao(); }

// SHA-256 in one call, to check the running digest against.
std::string sha256(const std::string& s) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
    static constexpr char H[] = "0123456789abcdef";
    std::string r;
    for (unsigned int i = 0; i < n; ++i) r += {H[d[i] >> 4], H[d[i] & 0xf]};
    return r;
}

// Bytes of every value, in a pattern that a shifted or dropped piece breaks.
std::string corpo_de(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7919) & 0xff);
    return s;
}

OpcoesServidor sem_certificado_do_cliente(const fs::path& cert, const fs::path& chave) {
    OpcoesServidor o;
    o.cert_pem = cert;
    o.chave_pem = chave;
    return o;
}

std::vector<std::string> nomes_na(const fs::path& pasta) {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
    return r;
}

class CorpoEmArquivoTeste : public ::testing::Test {
protected:
    dorvalen::fakes::AmbienteTls tls;  // no proxy for loopback
    teste::PastaTemporaria pasta{"dorvalen-http"};
    fs::path destino = pasta.caminho() / "setup.bin";
    std::vector<dorvalen::X509Ptr> raizes = std::move(*dorvalen::ler_certificados_pem(pki().ca_pem.string()));

    Pedido pedido(const std::string& url, std::uint64_t limite = 64ull << 20) {
        Pedido p;
        p.url = url;
        p.codificacoes = "";
        p.limite_conectar = 10;
        p.limite_ler = 10;
        for (const auto& x : raizes) p.raizes.push_back(x.get());
        p.arquivo = CorpoEmArquivo{destino, limite, 0700};
        return p;
    }
};

TEST(ResumoSha256, ValoresConhecidosEmPedacos) {
    const std::pair<std::vector<std::string>, std::string> casos[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {{"abc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {{"a", "", "bc"}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& [pedacos, esperado] : casos) {
        dorvalen::http::ResumoSha256 r;
        for (const auto& p : pedacos) r.acrescentar(p.data(), p.size());
        EXPECT_EQ(r.hex(), esperado) << pedacos.size() << " pedaços";
    }
}

// Through the mutual-TLS server (the client certificate asked for and
// checked): plain, gzip-coded and empty bodies land whole, with the digest of
// the decoded bytes, and replace what was at the name before.
TEST_F(CorpoEmArquivoTeste, CorpoChegaInteiroAoArquivoComODigesto) {
    ServidorHttps srv;
    const dorvalen::fakes::Identidade cliente = pki().ca().emitir(pki().pedido_empresa(), pki().chave_cliente());
    const std::string grande = corpo_de(3u << 20);
    srv.responder("GET", "/simples", {.corpo = grande, .content_type = "application/octet-stream"});
    srv.responder("GET", "/gzip", {.corpo = grande, .codificacao = "gzip"});
    srv.responder("GET", "/vazio", {.corpo = ""});
    const std::pair<const char*, std::string> casos[] = {{"/simples", grande}, {"/gzip", grande}, {"/vazio", ""}};
    dorvalen::http::Conexao c;
    for (const auto& [caminho, esperado] : casos) {
        teste::gravar_arquivo(destino, "o arquivo de antes");
        Pedido p = pedido(srv.base() + caminho);
        p.cert = cliente.cert.get();
        p.chave = cliente.chave.get();
        const Resultado r = c.trocar(p);
        ASSERT_EQ(r.codigo, CURLE_OK) << caminho << ": " << r.detalhe;
        EXPECT_EQ(r.status, 200) << caminho;
        EXPECT_TRUE(r.arquivo.gravado) << caminho;
        EXPECT_EQ(r.arquivo.erro, 0) << caminho;
        EXPECT_EQ(r.arquivo.bytes, esperado.size()) << caminho;
        EXPECT_EQ(r.arquivo.sha256, sha256(esperado)) << caminho;
        EXPECT_TRUE(r.corpo.empty()) << caminho << ": the body went to the file, not to memory";
        EXPECT_TRUE(teste::ler_arquivo(destino) == esperado) << caminho;
        EXPECT_EQ(fs::status(destino).permissions() & fs::perms::all, fs::perms::owner_all) << caminho;
        EXPECT_EQ(nomes_na(pasta.caminho()), std::vector<std::string>{"setup.bin"}) << caminho;
    }
    ASSERT_EQ(srv.requisicoes().size(), 3u);
    EXPECT_EQ(srv.requisicoes()[0].cn_cliente, pki().nome_empresa + ":" + pki().cnpj);
}

// The bound counts decoded bytes: a body one byte past it, a body made as it
// is sent far past it and a gzip bomb all end the exchange, and the file of
// the name before stays as it was. A body of exactly the bound is taken.
TEST_F(CorpoEmArquivoTeste, LimiteEncerraOCorpoGrandeSemDeixarNada) {
    ServidorHttps srv(sem_certificado_do_cliente(pki().servidor_cert_pem, pki().servidor_chave_pem));
    const std::string corpo = corpo_de(300000);
    srv.responder("GET", "/corpo", {.corpo = corpo, .content_type = "application/octet-stream"});
    srv.responder("GET", "/enorme", {.falha = Falha::corpo_grande, .tamanho = 64u << 20});
    srv.responder("GET", "/bomba", {.falha = Falha::bomba_gzip, .tamanho = 256u << 20});
    const std::pair<const char*, std::uint64_t> casos[] = {
        {"/corpo", corpo.size() - 1}, {"/enorme", 1u << 20}, {"/bomba", 1u << 20}};
    for (const auto& [caminho, limite] : casos) {
        teste::gravar_arquivo(destino, "o arquivo de antes");
        dorvalen::http::Conexao c;
        const Resultado r = c.trocar(pedido(srv.base() + caminho, limite));
        EXPECT_EQ(r.codigo, CURLE_WRITE_ERROR) << caminho;
        EXPECT_TRUE(r.arquivo.grande) << caminho;
        EXPECT_FALSE(r.arquivo.gravado) << caminho;
        EXPECT_LE(r.arquivo.bytes, limite) << caminho;
        EXPECT_EQ(teste::ler_arquivo(destino), "o arquivo de antes") << caminho;
        EXPECT_EQ(nomes_na(pasta.caminho()), std::vector<std::string>{"setup.bin"}) << caminho;
    }
    fs::remove(destino);
    dorvalen::http::Conexao c;
    const Resultado r = c.trocar(pedido(srv.base() + "/corpo", corpo.size()));
    EXPECT_TRUE(r.arquivo.gravado) << r.detalhe;
    EXPECT_EQ(r.arquivo.sha256, sha256(corpo));
}

// Every way an exchange can end short of a whole 200 body leaves no file of
// its own, temporary or not: another status (its body kept in memory, a
// redirect's target told), a connection dropped half-way, a whole answer
// slower than its limit, a folder that is not there.
TEST_F(CorpoEmArquivoTeste, SoUmaRespostaInteiraDeixaArquivo) {
    ServidorHttps srv(sem_certificado_do_cliente(pki().servidor_cert_pem, pki().servidor_chave_pem));
    srv.responder("GET", "/404", {.status = 404, .corpo = "não há"});
    srv.responder("GET", "/desvio", {.status = 302, .headers = {{"Location", "/outro/setup.bin"}}});
    srv.responder("GET", "/quebra", {.corpo = corpo_de(200000), .falha = Falha::fechar_no_meio});
    srv.responder("GET", "/gota",
                  {.falha = Falha::gotejar, .tamanho = 1000, .intervalo = std::chrono::milliseconds(20)});
    dorvalen::http::MargemTotal margem(std::chrono::milliseconds(0));

    teste::gravar_arquivo(destino, "o arquivo de antes");
    dorvalen::http::Conexao c;
    Resultado r = c.trocar(pedido(srv.base() + "/404"));
    EXPECT_EQ(r.codigo, CURLE_OK);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.corpo, "não há");
    EXPECT_FALSE(r.arquivo.gravado);
    EXPECT_EQ(r.arquivo.bytes, 0u);

    r = c.trocar(pedido(srv.base() + "/desvio"));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.redirecionamento, srv.base() + "/outro/setup.bin");
    EXPECT_FALSE(r.arquivo.gravado);

    r = c.trocar(pedido(srv.base() + "/quebra"));
    EXPECT_NE(r.codigo, CURLE_OK);
    EXPECT_GT(r.arquivo.bytes, 0u) << "part of the body had arrived";
    EXPECT_FALSE(r.arquivo.gravado);

    // The whole answer's own limit, shorter than the stall limit allows.
    Pedido lento = pedido(srv.base() + "/gota");
    lento.limite_total = 0.2;
    r = c.trocar(lento);
    EXPECT_TRUE(r.tempo_total);
    EXPECT_DOUBLE_EQ(r.limite_total, 0.2);
    EXPECT_FALSE(r.arquivo.gravado);
    EXPECT_EQ(teste::ler_arquivo(destino), "o arquivo de antes");
    EXPECT_EQ(nomes_na(pasta.caminho()), std::vector<std::string>{"setup.bin"});

    Pedido sem_pasta = pedido(srv.base() + "/404");
    srv.responder("GET", "/ok", {.corpo = "instalador"});
    sem_pasta.url = srv.base() + "/ok";
    sem_pasta.arquivo->caminho = pasta.caminho() / "nao_ha" / "setup.bin";
    r = c.trocar(sem_pasta);
    EXPECT_EQ(r.arquivo.erro, ENOENT);
    EXPECT_FALSE(r.arquivo.gravado);
    EXPECT_FALSE(fs::exists(pasta.caminho() / "nao_ha"));
}

// A server the trusted roots do not vouch for, or one whose certificate names
// another host, is refused before a byte of body: nothing is written.
TEST_F(CorpoEmArquivoTeste, ServidorNaoVerificadoERecusado) {
    const std::pair<const char*, OpcoesServidor> casos[] = {
        {"raiz estrangeira",
         sem_certificado_do_cliente(pki().servidor_estrangeiro_cert_pem, pki().servidor_estrangeiro_chave_pem)},
        {"outro nome", sem_certificado_do_cliente(pki().servidor_outro_nome_cert_pem, pki().servidor_chave_pem)},
        {"vencido", sem_certificado_do_cliente(pki().servidor_vencido_cert_pem, pki().servidor_chave_pem)},
    };
    for (const auto& [caso, opcoes] : casos) {
        ServidorHttps srv(opcoes);
        srv.responder("GET", "/setup.bin", {.corpo = "instalador"});
        dorvalen::http::Conexao c;
        const Resultado r = c.trocar(pedido(srv.base() + "/setup.bin"));
        EXPECT_EQ(r.codigo, CURLE_PEER_FAILED_VERIFICATION) << caso << ": " << r.detalhe;
        EXPECT_NE(r.verificacao, 0) << caso;
        EXPECT_FALSE(r.arquivo.gravado) << caso;
        EXPECT_TRUE(srv.requisicoes().empty()) << caso;
        EXPECT_TRUE(nomes_na(pasta.caminho()).empty()) << caso;
    }
    // The test server itself, with only the system's roots trusted.
    ServidorHttps srv(sem_certificado_do_cliente(pki().servidor_cert_pem, pki().servidor_chave_pem));
    srv.responder("GET", "/setup.bin", {.corpo = "instalador"});
    Pedido p = pedido(srv.base() + "/setup.bin");
    p.raizes.clear();
    dorvalen::http::Conexao c;
    EXPECT_EQ(c.trocar(p).codigo, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(nomes_na(pasta.caminho()).empty());
}

}  // namespace
