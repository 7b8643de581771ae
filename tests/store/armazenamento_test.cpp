// Opening, schema, migration, back-fills, checkpoints, WAL and concurrency.
#include "armazenamento_apoio.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace teste;
using nfse_core::Armazenamento;

namespace {

std::vector<std::string> colunas(Sqlite& db, const std::string& tabela) {
    std::vector<std::string> r;
    for (const auto& l : db.linhas("SELECT name FROM pragma_table_info('" + tabela + "')")) r.push_back(l);
    return r;
}

}  // namespace

using Abertura = PastaDados;

TEST_F(Abertura, PastaNovaRecebeEsquemaCompleto) {
    const fs::path funda = pasta / "a" / "b";
    {
        Armazenamento arm(funda);
        EXPECT_EQ(arm.pasta_xml(), funda / "xml");
        EXPECT_EQ(arm.db_path(), funda / "nfse.db");
        EXPECT_TRUE(fs::is_directory(funda / "xml"));
        EXPECT_EQ(arm.contar(), 0);
        // Connection settings.
        auto c = arm.conexao().preparar("PRAGMA busy_timeout");
        ASSERT_TRUE(c.passo());
        EXPECT_EQ(c.inteiro(0), 30000);
        auto j = arm.conexao().preparar("PRAGMA journal_mode");
        ASSERT_TRUE(j.passo());
        EXPECT_EQ(j.texto(0), "wal");
        arm.fechar();
        arm.fechar();  // a second close is harmless
    }
    Sqlite db(funda / "nfse.db");
    EXPECT_EQ(db.linhas("SELECT name FROM sqlite_master WHERE type IN ('table','index') ORDER BY name"),
              (std::vector<std::string>{"chaves_pendentes", "controle_nsu", "notas", "notas_busca", "notas_busca_config",
                                        "notas_busca_data", "notas_busca_idx", "notas_busca_marca",
                                        "notas_busca_mudadas", "notas_busca_mudadas_linha", "notas_chave", "notas_data",
                                        "notas_empresa", "notas_empresa_filtro", "notas_modelo",
                                        "notas_modelo_data", "notas_papel", "notas_totais_dia",
                                        "notas_totais_dia_chave", "notas_totais_marca", "notas_totais_mes",
                                        "notas_totais_mes_chave",
                                        "sqlite_autoindex_chaves_pendentes_1",
                                        "sqlite_autoindex_controle_nsu_1", "sqlite_autoindex_notas_1"}));
    EXPECT_EQ(db.um("PRAGMA user_version"), "6");
    EXPECT_EQ(colunas(db, "notas"),
              (std::vector<std::string>{"id_doc", "nsu", "empresa_cnpj", "modelo", "papel", "tipo", "numero",
                                        "data_emissao", "data_iso", "valor", "valor_num", "cnpj_prestador",
                                        "nome_prestador", "cnpj_tomador", "chave", "arquivo", "baixado_em",
                                        "manifestado", "manifestacao"}));
    EXPECT_EQ(colunas(db, "controle_nsu"), (std::vector<std::string>{"chave", "nsu"}));
}

TEST_F(Abertura, BancoAntigoMigradoEPreenchidoUmaVezSo) {
    fs::create_directories(pasta);
    const fs::path xml_chave = pasta / "antigo" / "nfse.xml";
    gravar_arquivo(xml_chave, "<NFSe><ns2:infNFSe xmlns:ns2=\"u\" Id=\"NFS" + std::string(50, '7') +
                                  "\"/></NFSe>");
    {
        Sqlite db(pasta / "nfse.db");
        db.exec(
            "CREATE TABLE notas (id_doc TEXT PRIMARY KEY, nsu INTEGER, papel TEXT, tipo TEXT, numero TEXT, "
            "data_emissao TEXT, valor TEXT, cnpj_prestador TEXT, nome_prestador TEXT, cnpj_tomador TEXT, "
            "chave TEXT, arquivo TEXT, baixado_em TEXT);"
            "INSERT INTO notas (id_doc, nsu, papel, numero, cnpj_prestador, cnpj_tomador, chave) VALUES "
            "('r1', 1, 'RECEBIDA', '1', '" + CNPJ_B + "', '" + CNPJ_A + "', 'K1'),"
            "('r2', 2, 'EMITIDA', '2', '" + CNPJ_B + "', '" + CNPJ_A + "', 'K2'),"
            "('r3', 3, 'RECEBIDA', '3', '" + CNPJ_B + "', '', 'K3'),"
            "('r4', 4, 'OUTRO', '4', NULL, '', 'K4'),"
            "('hdeadbeefdeadbeef', 5, 'OUTRO', '5', '', '" + CNPJ_A + "', '');"
            "UPDATE notas SET arquivo='" + xml_chave.string() + "' WHERE id_doc='hdeadbeefdeadbeef';");
    }
    auto estado = [&] {
        Sqlite db(pasta / "nfse.db");
        auto linhas = db.linhas("SELECT * FROM notas ORDER BY id_doc");
        for (const auto& c : colunas(db, "notas")) linhas.push_back(c);
        return linhas;
    };
    Armazenamento(pasta).fechar();
    {
        Sqlite db(pasta / "nfse.db");
        const auto cols = colunas(db, "notas");
        ASSERT_EQ(cols.size(), 19u);
        EXPECT_EQ(std::vector<std::string>(cols.end() - 6, cols.end()),
                  (std::vector<std::string>{"data_iso", "valor_num", "empresa_cnpj", "modelo", "manifestado",
                                            "manifestacao"}));
        EXPECT_EQ(db.linhas("SELECT id_doc, modelo, empresa_cnpj, data_iso, valor_num, chave FROM notas ORDER BY id_doc"),
                  (std::vector<std::string>{
                      "hdeadbeefdeadbeef|NFSE|" + CNPJ_A + "|NULL|NULL|" + std::string(50, '7'),
                      "r1|NFSE|" + CNPJ_A + "|NULL|NULL|K1",
                      "r2|NFSE|" + CNPJ_B + "|NULL|NULL|K2",
                      "r3|NFSE|" + CNPJ_B + "|NULL|NULL|K3",  // received, no taker: the issuer
                      "r4|NFSE|NULL|NULL|NULL|K4",             // no party at all: stays without company
                  }));
    }
    const auto primeira = estado();
    Armazenamento(pasta).fechar();
    EXPECT_EQ(estado(), primeira);
}

// A store of the previous version gets only what came after it: the indexes
// of the list by model or by role, not the first migration's passes again.
TEST_F(Abertura, VersaoAnteriorRecebeSoOQueVeioDepois) {
    Armazenamento(pasta).fechar();
    {
        Sqlite db(pasta / "nfse.db");
        db.exec("DROP INDEX notas_modelo_data; DROP INDEX notas_papel; PRAGMA user_version = 1;"
                "INSERT INTO notas (id_doc, modelo, papel, empresa_cnpj, data_iso) VALUES "
                "('x', NULL, 'RECEBIDA', '" + CNPJ_A + "', '2024-05-17')");
    }
    {
        Armazenamento arm(pasta);
        EXPECT_EQ(arm.listar_notas({.papel = "RECEBIDA"}).size(), 1u);
    }
    Sqlite db(pasta / "nfse.db");
    EXPECT_EQ(db.um("PRAGMA user_version"), "6");
    EXPECT_EQ(db.linhas("SELECT name FROM sqlite_master WHERE name IN ('notas_modelo_data','notas_papel') ORDER BY name"),
              (std::vector<std::string>{"notas_modelo_data", "notas_papel"}));
    EXPECT_EQ(db.um("SELECT COALESCE(modelo, 'NULL') FROM notas WHERE id_doc='x'"), "NULL");  // the first pass did not run
}

TEST_F(Abertura, EmpresaJaDefinidaNuncaMuda) {
    {
        Armazenamento arm(pasta);
        arm.conexao().executar(
            "INSERT INTO notas (id_doc, modelo, papel, empresa_cnpj, cnpj_tomador, cnpj_prestador) "
            "VALUES ('x', 'NFE', 'RECEBIDA', '99', '" + CNPJ_A + "', '" + CNPJ_B + "')");
    }
    Armazenamento arm(pasta);
    EXPECT_EQ(arm.listar_notas().at(0).empresa_cnpj, "99");
}

TEST_F(Abertura, EntradasRuinsFalhamSemPerderNada) {
    // A plain file where the data folder should be.
    gravar_arquivo(amb.raiz() / "arquivo", "x");
    try {
        Armazenamento arm(amb.raiz() / "arquivo" / "dados");
        FAIL() << "should not open";
    } catch (const nfse_core::ErroArmazenamento& e) {
        EXPECT_NE(std::string(e.what()).find("Não foi possível criar a pasta de dados"), std::string::npos);
    }
    // A database file that is not SQLite stays as it was.
    const std::string lixo(4096, 'Z');
    gravar_arquivo(pasta / "nfse.db", lixo);
    try {
        Armazenamento arm(pasta);
        FAIL() << "should not open";
    } catch (const nfse_core::banco::ErroBanco& e) {
        EXPECT_FALSE(e.operacional());
        EXPECT_NE(std::string(e.what()).find("não é um banco de dados SQLite"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ler_arquivo(pasta / "nfse.db"), lixo);
}

using Checkpoints = PastaDados;

TEST_F(Checkpoints, ChavesIndependentesEValoresExatos) {
    Armazenamento arm(pasta);
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao"), 0);
    arm.set_ultimo_nsu(CNPJ_A, "producao", std::string_view("  000042 "));
    arm.set_ultimo_nsu(CNPJ_A, "producao_dfe", 7);
    arm.set_ultimo_nsu(CNPJ_A, "producao_restrita", 9);
    arm.set_ultimo_nsu(CNPJ_A, "producao_restrita_dfe", 11);
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao"), 42);
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao_dfe"), 7);
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao_restrita"), 9);
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao_restrita_dfe"), 11);
    arm.set_ultimo_nsu(CNPJ_A, "producao", 3);  // lower replaces higher
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao"), 3);
    for (std::string_view ruim : {"", "12a", "1.5", "abc", "99999999999999999999"}) {
        EXPECT_THROW(arm.set_ultimo_nsu(CNPJ_B, "producao", ruim), nfse_core::ErroValor) << ruim;
    }
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_B, "producao"), 0);
    arm.fechar();
    Armazenamento outra(pasta);
    EXPECT_EQ(outra.get_ultimo_nsu(CNPJ_A, "producao_restrita_dfe"), 11);
    Sqlite db(pasta / "nfse.db");
    EXPECT_EQ(db.um("SELECT nsu FROM controle_nsu WHERE chave='" + CNPJ_A + "_producao'"), "3");
}

TEST_F(Checkpoints, WalEsvaziadoAntesDaCopia) {
    Armazenamento arm(pasta);
    for (int i = 0; i < 20; ++i) arm.set_ultimo_nsu(CNPJ_A, "producao", i);
    const fs::path wal = pasta / "nfse.db-wal";
    ASSERT_TRUE(fs::exists(wal));
    EXPECT_GT(fs::file_size(wal), 0u);
    arm.checkpoint();
    EXPECT_EQ(fs::file_size(wal), 0u);
    // The database file alone holds the data now.
    fs::copy_file(pasta / "nfse.db", amb.raiz() / "copia.db");
    {
        Sqlite copia(amb.raiz() / "copia.db");
        EXPECT_EQ(copia.um("SELECT nsu FROM controle_nsu"), "19");
    }
    // A reader in the middle of a transaction keeps the log from emptying:
    // the checkpoint still returns normally (after the busy wait, shortened here).
    arm.conexao().tempo_espera(20);
    Sqlite leitor(pasta / "nfse.db");
    leitor.exec("BEGIN; SELECT COUNT(*) FROM notas;");
    arm.set_ultimo_nsu(CNPJ_A, "producao", 99);
    EXPECT_NO_THROW(arm.checkpoint());
    leitor.exec("COMMIT");
    arm.fechar();
    EXPECT_THROW(arm.checkpoint(), nfse_core::banco::ErroBanco);  // a closed store is misuse
}

// A download page's group commits without waiting for the log to reach the
// disk; every other write keeps waiting, before, after and beside it.
TEST_F(Checkpoints, PaginaDeDownloadNaoEsperaOLog) {
    Armazenamento arm(pasta);
    const auto nivel = [&] { return arm.conexao().pragma_inteiro("synchronous", -1); };
    ASSERT_EQ(nivel(), 2);  // FULL
    {
        Armazenamento::Lote importacao(arm);
        EXPECT_EQ(nivel(), 2);
    }
    {
        Armazenamento::Lote pagina(arm, Armazenamento::Lote::Perda::refeita);
        EXPECT_EQ(nivel(), 1);  // NORMAL
        arm.inserir_nota(1, meta_nfe(CHAVE_NFE), "<NFe/>", CNPJ_A);
        pagina.confirmar(CNPJ_A, "producao_dfe", 1);
    }
    EXPECT_EQ(nivel(), 2);
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao_dfe"), 1);
    // A connection set to wait less than FULL is left as it was.
    arm.conexao().executar("PRAGMA synchronous=OFF");
    {
        Armazenamento::Lote pagina(arm, Armazenamento::Lote::Perda::refeita);
        EXPECT_EQ(nivel(), 0);
    }
    EXPECT_EQ(nivel(), 0);
}

// An import group's commit waits for the log to reach the disk; the commits
// after it that bring the totals and the text index up to its rows do not
// (they hold only what the rows already say, and the next group's commit
// takes them to the disk), and every write after them waits again.
TEST_F(Checkpoints, GrupoDeImportacaoEsperaOLogESeusTotaisNao) {
    Armazenamento arm(pasta);
    struct Registro {
        Armazenamento& arm;
        std::vector<std::pair<std::string, std::int64_t>> commits;  // (statement, synchronous level)
        std::int64_t nivel = 2;
    } reg{arm, {}, 2};
    // Each statement as it starts: the level set by a PRAGMA, and the level
    // each COMMIT runs under.
    sqlite3_trace_v2(
        arm.conexao().get(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void*, void* x) {
            auto& r = *static_cast<Registro*>(ctx);
            const std::string sql = static_cast<const char*>(x);
            if (sql.rfind("PRAGMA synchronous=", 0) == 0) r.nivel = sql.back() == 'L' ? 1 : std::stoll(sql.substr(19));
            if (sql == "COMMIT") r.commits.emplace_back(sql, r.nivel);
            return 0;
        },
        &reg);
    constexpr int N = 1200;  // enough rows for both catch-ups to run after the commit
    {
        Armazenamento::Lote importacao(arm);
        for (int i = 0; i < N; ++i) {
            std::string chave = CHAVE_NFE;
            const std::string n = std::to_string(10000 + i).substr(1);
            chave.replace(chave.size() - n.size(), n.size(), n);
            arm.inserir_nota(0, meta_nfe(chave), "<NFe/>", CNPJ_A);
        }
        importacao.confirmar();
    }
    arm.set_ultimo_nsu(CNPJ_A, "producao", 7);
    sqlite3_trace_v2(arm.conexao().get(), 0, nullptr, nullptr);
    // The group's commit, the totals', the text index's, then the NSU checkpoint's.
    ASSERT_EQ(reg.commits.size(), 4u);
    EXPECT_EQ(reg.commits[0].second, 2);
    EXPECT_EQ(reg.commits[1].second, 1);
    EXPECT_EQ(reg.commits[2].second, 1);
    EXPECT_EQ(reg.commits[3].second, 2);
    EXPECT_EQ(arm.conexao().pragma_inteiro("synchronous", -1), 2);
    Sqlite banco(pasta / "nfse.db");
    EXPECT_EQ(banco.um("SELECT ate FROM notas_totais_marca"), std::to_string(N));
    EXPECT_EQ(banco.um("SELECT ate FROM notas_busca_marca"), std::to_string(N));
    EXPECT_EQ(arm.resumo({}).qtd, N);
}

using Concorrencia = PastaDados;

TEST_F(Concorrencia, DuasLojasEmThreadsNaoSeCorrompem) {
    Armazenamento(pasta).fechar();
    constexpr int N = 150;
    auto trabalho = [&](const std::string& empresa) {
        Armazenamento arm(pasta);
        for (int i = 0; i < N; ++i) {
            auto m = meta_nfse(std::to_string(i), "2024-05-17", "10,00", empresa, "");
            m.papel = nfse_core::Papel::emitida;
            arm.inserir_nota(i, m, "<NFSe/>", empresa);
            arm.set_ultimo_nsu(empresa, "producao", i);
        }
        arm.fechar();
    };
    std::thread t1(trabalho, CNPJ_A);
    std::thread t2(trabalho, CNPJ_B);
    t1.join();
    t2.join();
    Armazenamento arm(pasta);
    EXPECT_EQ(arm.contar_notas_empresa(CNPJ_A), N);
    EXPECT_EQ(arm.contar_notas_empresa(CNPJ_B), N);
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_B, "producao"), N - 1);
    Sqlite db(pasta / "nfse.db");
    EXPECT_EQ(db.um("PRAGMA integrity_check"), "ok");
}

// SQLite's busy wait sleeps through the VFS. This default VFS wraps the real
// one and, on the first sleep, tells the lock holder to let go: the test
// proves that the store waited instead of failing, with no timing guesses.
class VfsQueAvisa {
public:
    explicit VfsQueAvisa(int fd) {
        original_ = sqlite3_vfs_find(nullptr);
        vfs_ = *original_;
        vfs_.zName = "teste_avisa";
        vfs_.xSleep = &dormir;
        fd_ = fd;
        avisado_ = false;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~VfsQueAvisa() {
        sqlite3_vfs_register(original_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }
    static bool avisado() { return avisado_; }

private:
    static int dormir(sqlite3_vfs*, int micro) {
        if (!avisado_) {
            avisado_ = true;
            (void)!::write(fd_, "x", 1);
        }
        return sqlite3_vfs_find("unix")->xSleep(sqlite3_vfs_find("unix"), micro);
    }
    sqlite3_vfs* original_;
    sqlite3_vfs vfs_{};
    static inline int fd_ = -1;
    static inline std::atomic<bool> avisado_{false};
};

TEST_F(Concorrencia, AberturaEsperaOutroProcessoLiberar) {
    Armazenamento(pasta).fechar();
    int travado[2], liberar[2];
    ASSERT_EQ(::pipe(travado), 0);
    ASSERT_EQ(::pipe(liberar), 0);
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        // Another process: takes the write lock and holds it until told.
        int rc = 1;
        try {
            Sqlite db(pasta / "nfse.db");
            db.exec("BEGIN IMMEDIATE; INSERT INTO controle_nsu VALUES ('filho_producao', 5);");
            (void)!::write(travado[1], "x", 1);
            char c;
            if (::read(liberar[0], &c, 1) == 1) {
                db.exec("COMMIT");
                rc = 0;
            }
        } catch (...) {
        }
        ::_exit(rc);
    }
    char c;
    ASSERT_EQ(::read(travado[0], &c, 1), 1);
    {
        VfsQueAvisa vfs(liberar[1]);
        // A migrated store opens without the write lock; its first write
        // meets the lock and waits.
        Armazenamento arm(pasta);
        EXPECT_FALSE(VfsQueAvisa::avisado());
        arm.set_ultimo_nsu(CNPJ_A, "producao", 1);
        EXPECT_TRUE(VfsQueAvisa::avisado());
        EXPECT_EQ(arm.get_ultimo_nsu("filho", "producao"), 5);
        EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao"), 1);
    }
    int estado = 0;
    ::waitpid(filho, &estado, 0);
    EXPECT_EQ(WEXITSTATUS(estado), 0);
}

// The rules a caller must keep stop the program at the fault when assertions
// are compiled in; in a Release build nothing is checked.
using Invariantes = PastaDados;

TEST_F(Invariantes, OutraEscritaComLoteAbertoParaNaHora) {
#if !defined(DORVALEN_ASSERTS)
    GTEST_SKIP() << "assertions are compiled out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::pair<const char*, std::function<void(Armazenamento&)>>> escritas = {
        {"set_ultimo_nsu", [](Armazenamento& a) { a.set_ultimo_nsu(CNPJ_A, "producao", 7); }},
        {"marcar_manifestado", [](Armazenamento& a) { a.marcar_manifestado(CHAVE_NFE); }},
        {"apagar_dados_empresa", [](Armazenamento& a) { a.apagar_dados_empresa(CNPJ_A); }},
        {"checkpoint", [](Armazenamento& a) { a.checkpoint(); }},
    };
    for (const auto& [nome, escrever] : escritas) {
        EXPECT_DEATH(
            {
                Armazenamento arm(pasta);
                Armazenamento::Lote lote(arm);
                arm.inserir_nota(0, meta_nfe(CHAVE_NFE), "<NFe/>", CNPJ_A);
                escrever(arm);
            },
            "import batch is open")
            << nome;
    }
    // Outside a batch the same writes run, and filing inside one still does.
    Armazenamento arm(pasta);
    {
        Armazenamento::Lote lote(arm);
        arm.inserir_nota(0, meta_nfe(CHAVE_NFE), "<NFe/>", CNPJ_A);
        lote.confirmar();
    }
    for (const auto& [nome, escrever] : escritas) EXPECT_NO_THROW(escrever(arm)) << nome;
    // A batch whose group was committed holds nothing open: the download
    // counts a damaged document there between two groups of its page.
    {
        Armazenamento::Lote lote(arm);
        arm.inserir_nota(0, meta_nfe(CHAVE_NFE), "<NFe/>", CNPJ_A);
        lote.confirmar(CNPJ_A, "producao", 8);
        for (const auto& [nome, escrever] : escritas) EXPECT_NO_THROW(escrever(arm)) << nome << " after the commit";
        arm.inserir_nota(0, meta_nfe(CHAVE_NFE), "<NFe/>", CNPJ_A);
        lote.confirmar();
    }
#endif
}

TEST_F(Invariantes, LojaUsadaEmOutraThreadParaNaHora) {
#if !defined(DORVALEN_ASSERTS)
    GTEST_SKIP() << "assertions are compiled out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Armazenamento arm(pasta);
            std::thread([&] { arm.contar(); }).join();
        },
        "thread that opened it");
#endif
}
