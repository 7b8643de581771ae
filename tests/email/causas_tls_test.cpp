// Why a secure connection failed, told apart by the codes and said in the
// same words on every side: an HTTPS service (the download's explanation of
// its error), the SMTP server and the mailbox. Peers of the test PKI on
// 127.0.0.1: a certificate for another name, one expired, one not yet valid,
// one from a root nothing trusts, and a server that speaks only TLS 1.0.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "certificates/causa_tls.hpp"
#include "certificates/erros_http.hpp"
#include "certificates/sessao_a1.hpp"
#include "download/diagnostico.hpp"
#include "email/apoio.hpp"
#include "email/imap.hpp"
#include "email/imap_costura.hpp"
#include "fakes/servidor_https.hpp"
#include "fakes/servidor_roteirizado.hpp"

namespace {

using certificado::CausaTls;
using dorvalen::fakes::OpcoesRoteiro;

TEST(CausasTls, CadaCausaComAsMesmasPalavrasEmTodoLado) {
    const auto& pki = dorvalen::fakes::PkiTeste::padrao();
    const dorvalen::fakes::AmbienteTls ambiente(pki);
    teste_email::preparar_ambiente(dorvalen::fakes::porta_fechada());
    struct Caso {
        const char* nome;
        OpcoesRoteiro servidor;
        CausaTls causa;
    };
    const std::vector<Caso> casos{
        {"certificado de outro nome", {.cert_pem = pki.servidor_outro_nome_cert_pem}, CausaTls::nome_errado},
        {"certificado vencido", {.cert_pem = pki.servidor_vencido_cert_pem}, CausaTls::vencido},
        {"certificado que ainda não vale", {.cert_pem = pki.servidor_futuro_cert_pem}, CausaTls::ainda_nao_valido},
        {"autoridade desconhecida",
         {.cert_pem = pki.servidor_estrangeiro_cert_pem, .chave_pem = pki.servidor_estrangeiro_chave_pem},
         CausaTls::autoridade_desconhecida},
        // This machine's OpenSSL serves TLS 1.0 only at security level 0.
        {"só TLS 1.0", {.tls_minimo = TLS1_VERSION, .tls_maximo = TLS1_VERSION, .nivel_zero = true},
         CausaTls::protocolo_antigo},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        dorvalen::fakes::ServidorRoteirizado srv([](dorvalen::fakes::Canal&) {}, c.servidor);
        const std::string causa = certificado::explicar_causa_tls(c.causa);
        const bool de_data = c.causa == CausaTls::vencido || c.causa == CausaTls::ainda_nao_valido;
        EXPECT_EQ(causa.find("data/hora") != std::string::npos, de_data) << causa;

        // HTTPS: the error carries the cause, the explanation says it.
        const std::string url = "https://127.0.0.1:" + std::to_string(srv.porta) + "/x";
        try {
            certificado::sessao_sem_certificado()->get(url, {}, 5);
            ADD_FAILURE() << "conectou";
        } catch (const certificado::ErroRequisicao& e) {
            EXPECT_EQ(e.nome(), "SSLError");
            // A certificate that did not verify names OpenSSL's reason; a
            // failed handshake does not.
            const bool do_certificado = c.causa != CausaTls::protocolo_antigo;
            EXPECT_EQ(e.causa(), do_certificado ? certificado::Causa::certificado_servidor : certificado::Causa::tls);
            EXPECT_EQ(std::string(e.what()).find("CERTIFICATE_VERIFY_FAILED") != std::string::npos, do_certificado)
                << e.what();
            EXPECT_EQ(certificado::nome_causa_tls(e.causa_tls()), std::string(certificado::nome_causa_tls(c.causa)))
                << e.what();
            EXPECT_EQ(diagnostico::explicar_erro(e, url),
                      "Falha na conexão segura com 127.0.0.1 (SSLError): " + causa + ".");
        }

        // SMTP over implicit TLS: the cause, then the TLS layer's own text.
        const auto smtp = envio_contador::testar_smtp(teste_email::conta("ssl", srv.porta));
        EXPECT_EQ(smtp.mensagem.rfind("Falha na conexão segura (SSL/TLS). Confira se a porta combina com o tipo de "
                                      "segurança (465 = SSL, 587 = STARTTLS). Detalhe: " +
                                          causa + " (",
                                      0),
                  0u)
            << smtp.mensagem;
        EXPECT_NE(smtp.mensagem.find(") [etapa: conexão " + std::to_string(srv.porta) + "]"), std::string::npos)
            << smtp.mensagem;

        // The mailbox.
        const auto imap = leitor_email::testar_imap({"127.0.0.1", srv.porta, "caixa@teste.local", "senha"});
        EXPECT_EQ(imap.mensagem, "Falha na conexão segura (SSL/TLS) com 127.0.0.1: " + causa + ".");
    }
}

// The codes behind each cause, as both sides read them: the verification
// result first, then a protocol-version alert sent by either side.
TEST(CausasTls, DecididaPelosCodigos) {
    struct Caso {
        long verificacao;
        int recebido, enviado;
        CausaTls causa;
    } casos[] = {
        {X509_V_ERR_HOSTNAME_MISMATCH, -1, -1, CausaTls::nome_errado},
        {X509_V_ERR_IP_ADDRESS_MISMATCH, -1, -1, CausaTls::nome_errado},
        {X509_V_ERR_CERT_HAS_EXPIRED, 46, -1, CausaTls::vencido},
        {X509_V_ERR_CERT_NOT_YET_VALID, -1, -1, CausaTls::ainda_nao_valido},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, -1, 48, CausaTls::autoridade_desconhecida},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, -1, -1, CausaTls::autoridade_desconhecida},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, -1, -1, CausaTls::autoridade_desconhecida},
        {X509_V_OK, SSL_AD_PROTOCOL_VERSION, -1, CausaTls::protocolo_antigo},
        {X509_V_OK, -1, SSL_AD_PROTOCOL_VERSION, CausaTls::protocolo_antigo},
        {X509_V_OK, SSL_AD_HANDSHAKE_FAILURE, -1, CausaTls::nenhuma},
        {X509_V_ERR_CERT_REVOKED, -1, -1, CausaTls::nenhuma},
        {X509_V_OK, -1, -1, CausaTls::nenhuma},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(certificado::causa_tls(c.verificacao, c.recebido, c.enviado), c.causa) << c.verificacao;
    EXPECT_EQ(certificado::explicar_causa_tls(CausaTls::nenhuma), "");
}

}  // namespace
