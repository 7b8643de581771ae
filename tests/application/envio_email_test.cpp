// The mail dialog's rules without a window: the day and month of its form,
// the checks of the account and of each company's sending in the dialog's
// order, and its two jobs against the tests' SMTP server.
#include <gtest/gtest.h>

#include "application/envio_email.hpp"
#include "config/estado_envio.hpp"
#include "email/apoio.hpp"
#include "email/mensal.hpp"
#include "fakes/pki_teste.hpp"
#include "fakes/servidor_smtp.hpp"
#include "store/armazenamento.hpp"

using namespace aplicacao;
using configuracao::ConfigEnvio;
using configuracao::ConfigSmtp;
using configuracao::Json;
using dorvalen::fakes::ServidorSmtp;

namespace {

ConfigSmtp conta(const std::string& host, const std::string& usuario, const std::string& remetente = "") {
    ConfigSmtp c;
    c.host = host;
    c.usuario = usuario;
    c.remetente = remetente;
    c.seguranca = configuracao::SegurancaSmtp::starttls;
    return c;
}

}  // namespace

TEST(DiaEMes, Tabelas) {
    const std::vector<std::pair<std::string, int>> dias{{"", 1},   {"0", 1},   {"-5", 1},  {"31", 28},
                                                        {" 7 ", 7}, {"7.5", 1}, {"abc", 1}, {"+12", 12},
                                                        {"99999999999999999999999", 28}, {"-99999999999999999999", 1},
                                                        {"28", 28}, {"29", 28},  {"1", 1},   {"007", 7},
                                                        {"-0", 1},  {"+", 1},    {"100", 28}};
    for (const auto& [t, d] : dias) EXPECT_EQ(dia_do_texto(t), d) << t;
    const std::vector<std::pair<std::string, std::string>> meses{
        {"2024-03", "03/2024"}, {" 2024-03 ", "03/2024"}, {"2024-3", "nenhum"}, {"202403X", "nenhum"}, {"", "nenhum"},
        {"2024-12", "12/2024"}, {"2025-01", "01/2025"},   {"2024-03-01", "nenhum"}, {"   ", "nenhum"}};
    for (const auto& [r, t] : meses) EXPECT_EQ(rotulo_mes(r), t) << r;
}

TEST(EnvioEmail, ProblemasAoSalvarNaOrdem) {
    struct Caso {
        ConfigSmtp conta;
        std::string porta;
        Json envio_a;
        std::optional<ProblemaEnvio> problema;
    };
    const auto caixa = [](const char* t) { return std::optional<ProblemaEnvio>(ProblemaEnvio{t}); };
    const std::vector<Caso> casos{
        {conta("h", "eu@x.com"), "abc", Json::object(), caixa("A porta do servidor deve ser um número (ex.: 587).")},
        {conta("h", "eu@x.com"), " -25 ", Json::object(), std::nullopt},  // a sign is read as part of the number
        {conta("h", "eu@"), "587", Json::object(), caixa("O e-mail do usuário parece inválido.")},
        {conta("h", "login", "ruim"), "587", Json::object(), caixa("O e-mail do remetente parece inválido.")},
        {conta("h", "login"), "70000", Json::object(), std::nullopt},
        {conta("h", ""), "abc", Json::object(), std::nullopt},  // incomplete account: not checked
        {conta("h", ""), "abc", {{"ativo", true}},
         caixa("A: para ativar o envio automático, configure a conta de e-mail que vai enviar.")},
        {conta("h", "eu@x.com"), "587", {{"backup", "palavra"}}, caixa("A: e-mail de backup inválido: palavra")},
        {conta("h", "eu@x.com"), "587", {{"contador", "x@y"}, {"backup", "palavra"}},
         caixa("A: e-mail do contador inválido: x@y")},
        {conta("h", "eu@x.com"), "587", {{"ativo", true}, {"contador", ""}},
         caixa("A: marque e preencha pelo menos um destinatário (contador ou backup).")},
        {conta("h", "eu@x.com"), "587", {{"ativo", true}, {"contador", "c@x.com.br"}}, std::nullopt},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.porta + " " + c.conta.usuario + " " + c.envio_a.dump());
        const std::map<std::string, ConfigEnvio> envio{{"11111111000111", ConfigEnvio::carregar(c.envio_a)},
                                                        {"22222222000122", ConfigEnvio{}}};
        EXPECT_EQ(problema_ao_salvar(c.conta, c.porta, {{"A", "11111111000111"}, {"", "22222222000122"}}, envio),
                  c.problema);
    }
    // A password in the clear: said on the test line, not in a box.
    ConfigSmtp sem = conta("smtp.exemplo.com.br", "eu@exemplo.com.br");
    sem.seguranca = configuracao::SegurancaSmtp::nenhuma;
    sem.porta = 25;
    const auto p = problema_da_conta(sem, "25");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->na_linha_do_teste);
    EXPECT_NE(p->texto.find("use a segurança ssl ou starttls"), std::string::npos) << p->texto;
}

TEST(EnvioEmail, ProblemasAoEnviarAgora) {
    ConfigEnvio vazio;
    // The account first, then the addresses, then a recipient; the company
    // shown by its digits when it has no name.
    EXPECT_EQ(problema_ao_enviar_agora(conta("", ""), "587", {"A", "1"}, vazio),
              ProblemaEnvio{"Preencha o servidor e o usuário (e-mail) da conta que vai enviar."});
    EXPECT_EQ(problema_ao_enviar_agora(conta("h", "eu@x.com"), "587", {"", "22222222000122"}, vazio),
              ProblemaEnvio{"22222222000122: marque e preencha pelo menos um destinatário (contador ou backup)."});
    const ConfigEnvio ruim = ConfigEnvio::carregar({{"contador", "sem-arroba"}});
    EXPECT_EQ(problema_ao_enviar_agora(conta("h", "eu@x.com"), "587", {"A", "1"}, ruim),
              ProblemaEnvio{"A: e-mail do contador inválido: sem-arroba"});
    const ConfigEnvio certo = ConfigEnvio::carregar({{"contador", "c@x.com.br"}});
    EXPECT_EQ(problema_ao_enviar_agora(conta("h", "eu@x.com"), "587", {"A", "1"}, certo), std::nullopt);
}

TEST(EnvioEmail, TesteDaContaEEnvioDoMes) {
    dorvalen::fakes::PkiTeste::padrao();  // made first: outside the temporary folder below
    teste_email::PastaTemp tmp;
    ServidorSmtp srv(tmp.caminho / "caixa");
    teste_email::preparar_ambiente(srv.porta_ssl);
    const std::string dados = (tmp.caminho / "dados").string();
    { nfse_core::Armazenamento arm(dados); }
    ConfigSmtp c = teste_email::conta("ssl", srv.porta_ssl);

    c.senha = "outra";
    const DesfechoEnvio recusa = testar_conta(c);
    EXPECT_FALSE(recusa.ok);
    EXPECT_EQ(recusa.texto.rfind("Usuário ou senha recusados.", 0), 0u) << recusa.texto;
    configuracao::Empresa emp;
    emp.nome = "Empresa A";
    emp.cnpj = "12345678000195";
    emp.envio = ConfigEnvio::carregar({{"contador", "c@x.com.br"}});
    // A failed sending throws and records nothing.
    EXPECT_THROW(enviar_mes_agora(c, emp, dados, 2025, 2), std::exception);
    EXPECT_EQ(configuracao::mes_enviado(configuracao::ler_estado_envio(dados), "12345678000195"), "");
    EXPECT_TRUE(srv.mensagens().empty());

    c.senha = ServidorSmtp::SENHA;
    const DesfechoEnvio certo = testar_conta(c);
    EXPECT_TRUE(certo.ok);
    EXPECT_EQ(certo.texto, std::string("Tudo certo! E-mail de teste enviado para ") + ServidorSmtp::USUARIO + ".");
    EXPECT_EQ(enviar_mes_agora(c, emp, dados, 2025, 2),
              "Sem documentos em " + envio_contador::rotulo_mes(2025, 2) + "; aviso enviado ao contador.");
    EXPECT_EQ(configuracao::mes_enviado(configuracao::ler_estado_envio(dados), "12345678000195"), "2025-02");
    ASSERT_EQ(srv.mensagens().size(), 2u);
    EXPECT_EQ(teste_email::ler_mensagem(srv.mensagens()[0])["assunto"], "Teste do Dorvalen");
}
