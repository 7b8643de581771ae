// The connection wrapper's own reads.
#include "armazenamento_apoio.hpp"

#include "store/banco.hpp"

#include <stdexcept>

using namespace teste;
using nfse_core::banco::Conexao;

using Banco = PastaDados;

TEST_F(Banco, PragmaInteiroLeOValorOuOPadrao) {
    fs::create_directories(pasta);
    Conexao c(pasta / "t.db");
    c.executar("PRAGMA user_version=7; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=321");
    struct Caso {
        const char* nome;
        std::int64_t padrao, esperado;
    };
    for (const Caso& k : std::vector<Caso>{
             {"user_version", 0, 7},
             {"wal_autocheckpoint", 1000, 321},
             {"application_id", -1, 0},  // present and zero: not the default
             {"nao_existe", 42, 42},     // SQLite answers an unknown pragma with no row
         }) {
        EXPECT_EQ(c.pragma_inteiro(k.nome, k.padrao), k.esperado) << k.nome;
    }
}

// The Portuguese reason comes first, SQLite's English after it as the
// technical detail.
TEST_F(Banco, ErroDizOMotivoEmPortuguesAntesDoDetalhe) {
    try {
        Conexao c(pasta / "nao" / "existe" / "t.db");
        // Reached only if the constructor did not throw; without it a successful opening would
        // pass unnoticed.
        ADD_FAILURE() << "opened";
    } catch (const nfse_core::banco::ErroBanco& e) {
        EXPECT_EQ(std::string(e.what()), "Erro no banco de dados: não foi possível abrir o arquivo do banco de dados "
                                         "(detalhe técnico: unable to open database file).");
    }
}

TEST_F(Banco, PragmaInteiroRecusaOQueNaoEhUmNome) {
    fs::create_directories(pasta);
    Conexao c(pasta / "t.db");
    c.executar("CREATE TABLE x(a)");
    for (const char* nome : {"", "user_version=3", "user_version; DROP TABLE x", "table_info(x)", "User_Version",
                             "user_version ", "main.user_version"}) {
        // The refusal must come before any SQL runs, which the checks after the loop confirm.
        EXPECT_THROW(c.pragma_inteiro(nome, 0), std::invalid_argument) << nome;
    }
    // Still 0, so "user_version=3" was not executed; the default of -1 would show a missing row.
    EXPECT_EQ(c.pragma_inteiro("user_version", -1), 0);
    auto q = c.preparar("SELECT count(*) FROM sqlite_schema WHERE name = 'x'");
    // The row must be stepped to before its column is read.
    ASSERT_TRUE(q.passo());
    EXPECT_EQ(q.inteiro(0), 1);
}
