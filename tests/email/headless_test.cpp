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
#include "email/leitura_email.hpp"
#include "email/rotina.hpp"
#include "fakes/servidor_imap.hpp"
#include "scheduling/baixar_cli.hpp"
#include "store/armazenamento.hpp"

namespace {

using namespace teste_email;
using dorvalen::fakes::ServidorSmtp;

TEST(Headless, EnviaUmaVezPorMes) {
    PastaTemp tmp;
    ServidorSmtp srv(tmp.caminho / "caixa");
    preparar_ambiente(srv.porta_ssl);
    ::setenv("HOME", (tmp.caminho / "home").c_str(), 1);
    const fs::path pasta = tmp.caminho / "dados";
    const auto [ano, mes] = envio_contador::mes_anterior(envio_contador::hoje_local());
    const std::string ref = envio_contador::referencia_mes(ano, mes);
    {
        nfse_core::Armazenamento arm(pasta);
    }
    gravar(pasta / "xml" / "n.xml", "<nfe/>");
    sqlite3* db = nullptr;
    sqlite3_open((pasta / "nfse.db").c_str(), &db);
    const std::string sql = "INSERT INTO notas (id_doc, empresa_cnpj, modelo, numero, data_iso, arquivo) VALUES "
                            "('1','12345678000195','NFE','1','" + ref + "-03','" + (pasta / "xml/n.xml").string() + "')";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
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
