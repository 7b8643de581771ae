// The headless run's monthly step: a due company is mailed once and
// recorded; a second run in the same month sends nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>

#include "config/estado_envio.hpp"
#include "email/apoio.hpp"
#include "email/rotina.hpp"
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

}  // namespace
