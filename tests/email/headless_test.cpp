// The headless run's e-mail steps: a due company is mailed once and
// recorded (a second run in the same month sends nothing), and the mailbox
// import runs only when it is switched on and the account is complete.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <set>

#include "base/arquivos.hpp"
#include "config/estado_envio.hpp"
#include "email/apoio.hpp"
#include "email/imap_costura.hpp"
#include "email/smtp_costura.hpp"
#include "email/leitura_email.hpp"
#include "email/rotina.hpp"
#include "fakes/servidor_imap.hpp"
#include "fakes/servidor_roteirizado.hpp"
#include "scheduling/baixar_cli.hpp"
#include "store/armazenamento.hpp"

namespace {

using namespace teste_email;
using dorvalen::fakes::ServidorSmtp;

// A store in `pasta` holding one NF-e of last month for `cnpj`; the month
// ("YYYY-MM"), or empty when the row could not be written.
std::string nota_do_mes_passado(const fs::path& pasta, const std::string& cnpj) {
    const auto [ano, mes] = envio_contador::mes_anterior(envio_contador::hoje_local());
    const std::string ref = envio_contador::referencia_mes(ano, mes);
    {
        nfse_core::Armazenamento arm(pasta);
    }
    gravar(pasta / "xml" / "n.xml", "<nfe/>");
    sqlite3* db = nullptr;
    sqlite3_open((pasta / "nfse.db").c_str(), &db);
    const std::string sql = "INSERT INTO notas (id_doc, empresa_cnpj, modelo, numero, data_iso, arquivo) VALUES "
                            "('1','" + cnpj + "','NFE','1','" + ref + "-03','" + (pasta / "xml/n.xml").string() + "')";
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? ref : "";
}

TEST(Headless, EnviaUmaVezPorMes) {
    PastaTemp tmp;
    ServidorSmtp srv(tmp.caminho / "caixa");
    preparar_ambiente(srv.porta_ssl);
    ::setenv("HOME", (tmp.caminho / "home").c_str(), 1);
    const fs::path pasta = tmp.caminho / "dados";
    const std::string ref = nota_do_mes_passado(pasta, "12345678000195");
    ASSERT_FALSE(ref.empty());
    const configuracao::Json cfg{
        {"pasta_dados", pasta.string()},
        {"smtp",
         {{"host", "127.0.0.1"}, {"porta", srv.porta_ssl}, {"seguranca", "ssl"}, {"usuario", ServidorSmtp::USUARIO},
          {"senha", ServidorSmtp::SENHA}}},
        {"empresas",
         {{{"nome", "Empresa A"},
           {"cnpj", "12.345.678/0001-95"},
           {"baixar_nfse", false},
           {"envio", {{"ativo", true}, {"dia", 1}, {"contador", "contador@x.com.br"}, {"excel", false}}}}}}};
    gravar(tmp.caminho / "home" / ".dorvalen" / "config.json", cfg.dump(2));

    baixar_cli::Ganchos g;
    g.executar_rotinas = [](const configuracao::ConfigSmtp& smtp, const std::vector<configuracao::Empresa>& e,
                            const std::string& p, const dorvalen::FuncaoLog& log) {
        return rotina_envio::executar_rotinas(smtp, e, p, std::nullopt, log);
    };
    EXPECT_EQ(baixar_cli::main({}, g), 0);
    ASSERT_EQ(srv.mensagens().size(), 1u);
    EXPECT_EQ(ler_mensagem(srv.mensagens()[0])["anexos"][0]["nome"], "Dorvalen_12345678000195_" + ref + ".zip");
    EXPECT_EQ(configuracao::mes_enviado(configuracao::ler_estado_envio(pasta), "12345678000195"), ref);
    EXPECT_EQ(baixar_cli::main({}, g), 0);
    EXPECT_EQ(srv.mensagens().size(), 1u);
}

// The scheduled run against a mailbox and an SMTP server that drip their
// greetings a byte every 4 s: each step ends at its bound (by the test's
// clock) with its line, the run goes on to its next step and ends with its
// exit code, and the month is not recorded as sent. The next run, against
// servers that answer, imports the message and sends the month.
TEST(Headless, ServidoresLentosNaoPrendemAExecucao) {
    using namespace std::chrono_literals;
    using dorvalen::fakes::Canal;
    PastaTemp tmp;
    ServidorSmtp smtp(tmp.caminho / "caixa");
    dorvalen::fakes::ServidorImap imap(tmp.caminho / "imap");
    imap.entregar(mensagem("<um@teste>", {{"application/xml", "filename=\"n1.xml\"", nfe(1)}}));
    preparar_ambiente(smtp.porta_ssl);
    envio_contador::opcoes_conexao().tempo = std::chrono::seconds(envio_contador::TIMEOUT);
    leitor_email::opcoes_imap().tempo = std::chrono::seconds(leitor_email::TIMEOUT);
    RelogioVirtual relogio;
    const auto saudacao_lenta = [&](const char* inicio) {
        return [&relogio, inicio](Canal& c) {
            c.escrever(inicio);
            gotejar(c, relogio, "x");
        };
    };
    dorvalen::fakes::ServidorRoteirizado imap_lento(saudacao_lenta("* OK "));
    dorvalen::fakes::ServidorRoteirizado smtp_lento(saudacao_lenta("220 "));

    ::setenv("HOME", (tmp.caminho / "home").c_str(), 1);
    const fs::path pasta = tmp.caminho / "dados";
    const std::string ref = nota_do_mes_passado(pasta, CNPJ_DESTINO);
    ASSERT_FALSE(ref.empty());
    const auto configurar = [&](int porta_smtp) {
        gravar(tmp.caminho / "home" / ".dorvalen" / "config.json",
               configuracao::Json{
                   {"pasta_dados", pasta.string()},
                   {"email_entrada", true},
                   {"smtp",
                    {{"host", "127.0.0.1"}, {"porta", porta_smtp}, {"seguranca", "ssl"}, {"usuario", ServidorSmtp::USUARIO},
                     {"senha", ServidorSmtp::SENHA}}},
                   {"empresas",
                    {{{"nome", "Empresa A"},
                      {"cnpj", "11.222.333/0001-81"},
                      {"baixar_nfse", false},
                      {"envio", {{"ativo", true}, {"dia", 1}, {"contador", "contador@x.com.br"}, {"excel", false}}}}}}}
                   .dump(2));
    };
    int porta_imap = imap_lento.porta;
    baixar_cli::Ganchos g;
    g.importar_email = [&](const configuracao::ConfigSmtp& s, const std::set<std::string>& docs, const std::string& p,
                           const dorvalen::FuncaoLog& log) {
        leitor_email::passo_headless(s, docs, p, log, [&](const configuracao::ConfigSmtp& conta) {
            leitor_email::ConfigImap i = leitor_email::imap_de_smtp(conta);
            i.porta = porta_imap;
            i.usuario = dorvalen::fakes::ServidorImap::USUARIO;
            i.senha = dorvalen::fakes::ServidorImap::SENHA;
            return i;
        });
    };
    g.executar_rotinas = [](const configuracao::ConfigSmtp& conta, const std::vector<configuracao::Empresa>& e,
                            const std::string& p, const dorvalen::FuncaoLog& log) {
        return rotina_envio::executar_rotinas(conta, e, p, std::nullopt, log);
    };
    const auto log_do_dia = [&] {
        std::string texto;
        for (const auto& e : fs::directory_iterator(pasta / "logs"))
            texto += dorvalen::ler_arquivo_inteiro(e.path()).value_or("");
        return texto;
    };

    configurar(smtp_lento.porta);
    EXPECT_EQ(baixar_cli::main({}, g), 0);
    const std::string primeira = log_do_dia();
    EXPECT_NE(primeira.find("  [E-mail entrada] falhou: " + sem_resposta("a saudação do servidor não terminou em 60 s") +
                            "\n"),
              std::string::npos)
        << primeira;
    EXPECT_NE(primeira.find("  [E-mail] falha ao enviar para Empresa A: " +
                            sem_resposta("a saudação do servidor não terminou em 60 s") + " [etapa: conexão " +
                            std::to_string(smtp_lento.porta) + "]\n"),
              std::string::npos)
        << primeira;
    EXPECT_GE(relogio.decorrido(), 120s);
    EXPECT_LE(relogio.decorrido(), 140s);
    EXPECT_EQ(configuracao::mes_enviado(configuracao::ler_estado_envio(pasta), CNPJ_DESTINO), "");
    EXPECT_FALSE(fs::exists(pasta / "email_vistos.json"));
    EXPECT_TRUE(smtp.mensagens().empty());

    configurar(smtp.porta_ssl);
    porta_imap = imap.porta;
    EXPECT_EQ(baixar_cli::main({}, g), 0);
    const std::string segunda = log_do_dia().substr(primeira.size());
    EXPECT_NE(segunda.find("[E-mail entrada] 1 e-mail(s) novo(s), 1 XML(s), 1 nota(s) importada(s)."), std::string::npos)
        << segunda;
    EXPECT_EQ(smtp.mensagens().size(), 1u) << segunda;
    EXPECT_EQ(configuracao::mes_enviado(configuracao::ler_estado_envio(pasta), CNPJ_DESTINO), ref);
}

// The mailbox step after the downloads: run only when the switch is on and
// the account has a server and a user; its lines go to the daily log.
TEST(Headless, CaixaDeEntradaSoComChaveEContaCompleta) {
    PastaTemp tmp;
    dorvalen::fakes::ServidorImap srv(tmp.caminho / "imap");
    ::setenv("DORVALEN_CA_BUNDLE", dorvalen::fakes::PkiTeste::padrao().ca_pem.c_str(), 1);
    leitor_email::opcoes_imap().tempo = std::chrono::milliseconds(5000);
    srv.entregar(mensagem("<um@teste>", {{"application/xml", "filename=\"n1.xml\"", nfe(1)}}));
    struct Caso {
        const char* nome;
        bool chave;
        std::string host, usuario;
        bool roda;
    };
    const std::vector<Caso> casos = {
        {"chave desligada", false, "127.0.0.1", dorvalen::fakes::ServidorImap::USUARIO, false},
        {"sem servidor", true, "", dorvalen::fakes::ServidorImap::USUARIO, false},
        {"sem usuário", true, "127.0.0.1", "", false},
        {"configurada", true, "127.0.0.1", dorvalen::fakes::ServidorImap::USUARIO, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path raiz = tmp.caminho / c.nome;
        ::setenv("HOME", (raiz / "home").c_str(), 1);
        const fs::path pasta = raiz / "dados";
        gravar(raiz / "home" / ".dorvalen" / "config.json",
               configuracao::Json{{"pasta_dados", pasta.string()},
                                  {"email_entrada", c.chave},
                                  {"smtp",
                                   {{"host", c.host}, {"porta", 465}, {"seguranca", "ssl"}, {"usuario", c.usuario},
                                    {"senha", dorvalen::fakes::ServidorImap::SENHA}}},
                                  {"empresas", {{{"nome", "Empresa A"}, {"cnpj", "11.222.333/0001-81"}, {"baixar_nfse", false}}}}}
                   .dump(2));
        int chamadas = 0;
        baixar_cli::Ganchos g;
        // The program's own step, its account on the test server's port.
        g.importar_email = [&](const configuracao::ConfigSmtp& smtp, const std::set<std::string>& docs,
                               const std::string& p, const dorvalen::FuncaoLog& log) {
            ++chamadas;
            leitor_email::passo_headless(smtp, docs, p, log, [&](const configuracao::ConfigSmtp& s) {
                leitor_email::ConfigImap i = leitor_email::imap_de_smtp(s);
                i.porta = srv.porta;
                return i;
            });
        };
        EXPECT_EQ(baixar_cli::main({}, g), 0);
        EXPECT_EQ(chamadas, c.roda ? 1 : 0);
        std::string log_dia;
        for (const auto& e : fs::directory_iterator(pasta / "logs")) log_dia += dorvalen::ler_arquivo_inteiro(e.path()).value_or("");
        const bool resumo =
            log_dia.find("[E-mail entrada] 1 e-mail(s) novo(s), 1 XML(s), 1 nota(s) importada(s).") != std::string::npos;
        EXPECT_EQ(resumo, c.roda) << log_dia;
        if (!c.roda) {
            EXPECT_EQ(log_dia.find("[E-mail entrada]"), std::string::npos) << log_dia;
        }
        EXPECT_EQ(fs::exists(pasta / "email_vistos.json"), c.roda);
        if (c.roda) {
            nfse_core::Armazenamento arm(pasta);
            ASSERT_EQ(arm.listar_notas().size(), 1u);
            EXPECT_EQ(arm.listar_notas()[0].papel, "RECEBIDA");
        }
    }
}

}  // namespace
