// Listing newest first, filters, totals and the manifestation mark.
#include "armazenamento_apoio.hpp"

#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"

#include <map>

using namespace teste;
using nfse_core::Armazenamento;
using nfse_core::FiltroNotas;

namespace {

// Rows put straight into the table, so data_iso can be empty or null.
class Listagem : public PastaDados {
protected:
    void SetUp() override {
        arm.emplace(pasta);
        arm->conexao().executar(
            "INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, numero, data_iso, valor_num, "
            "cnpj_prestador, nome_prestador, cnpj_tomador, chave) VALUES "
            "('a', 5, '" + CNPJ_A + "', 'NFE', 'RECEBIDA', '100', '2024-05-17', 10.5, '" + CNPJ_B +
            "', 'PADARIA Central', '" + CNPJ_A + "', '" + CHAVE_NFE + "'),"
            "('b', 9, '" + CNPJ_A + "', 'NFSE', 'EMITIDA', '200', '2024-05-17', 20, '" + CNPJ_A +
            "', 'Ótica Sol', '" + CNPJ_B + "', ''),"
            "('c', 1, '" + CNPJ_B + "', 'CTE', 'OUTRO', '300', '2024-06-01', NULL, '98765432000100', "
            "'Transportes ÁGUIA', '55555555000155', NULL),"
            "('d', 2, '" + CNPJ_A + "', 'NFSE', 'RECEBIDA', '400', '', 4, NULL, NULL, '" + CNPJ_A + "', NULL),"
            "('e', 3, '" + CNPJ_A + "', 'NFSE', 'RECEBIDA', NULL, NULL, 1, NULL, NULL, NULL, NULL),"
            "('f', NULL, '" + CNPJ_A + "', 'NFE', 'RECEBIDA', '600', '2024-05-17', 100, NULL, 'x_y', NULL, NULL)");
    }
    std::string ids(const FiltroNotas& f, std::int64_t limite = 10000) {
        std::string r;
        for (const auto& n : arm->listar_notas(f, limite)) r += nfse_core::texto_de(n.id_doc);
        return r;
    }
    // The store's listing statement that ran for `f` (a kept statement whose
    // run count moved and that reads the rows in the list's order).
    sqlite3_stmt* listagem_executada(const FiltroNotas& f) {
        sqlite3* db = arm->conexao().get();
        std::map<sqlite3_stmt*, int> antes;
        for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
            antes[st] = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0);
        arm->listar_notas(f);
        for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st)) {
            const auto it = antes.find(st);
            if (sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0) != (it == antes.end() ? 0 : it->second) &&
                std::string_view(sqlite3_sql(st)).find("ORDER BY data_iso DESC") != std::string_view::npos)
                return st;
        }
        return nullptr;
    }
    std::optional<Armazenamento> arm;
};

}  // namespace

TEST_F(Listagem, OrdemMaisNovaPrimeiroETodasAsColunas) {
    EXPECT_EQ(ids({}), "cbafde");  // by date, then nsu falling; empty date after dates, null after empty
    const auto n = arm->listar_notas({}).front();
    EXPECT_EQ(n.id_doc, "c");
    EXPECT_EQ(n.nsu, 1);
    EXPECT_EQ(n.modelo, "CTE");
    EXPECT_EQ(n.valor_num, std::nullopt);
    EXPECT_EQ(n.chave, std::nullopt);
    EXPECT_EQ(n.manifestado, std::nullopt);
    EXPECT_EQ(arm->contar(), 6);
}

// A listing written over earlier rows (more of them, fewer, every field
// filled where the new row has none) leaves exactly what a listing into an
// empty list gives.
TEST_F(Listagem, ListagemSobreLinhasAnterioresNadaGuardaDelas) {
    auto campos = [](const nfse_core::Nota& n) {
        return std::tie(n.id_doc, n.nsu, n.empresa_cnpj, n.modelo, n.papel, n.tipo, n.numero, n.data_emissao,
                        n.data_iso, n.valor, n.valor_num, n.cnpj_prestador, n.nome_prestador, n.cnpj_tomador, n.chave,
                        n.arquivo, n.baixado_em, n.manifestado, n.manifestacao);
    };
    arm->marcar_manifestado(CHAVE_NFE, "2024-05-20T10:00:00", "Ciência da Operação");
    nfse_core::Nota cheia;
    for (auto* c : {&cheia.id_doc, &cheia.empresa_cnpj, &cheia.modelo, &cheia.papel, &cheia.tipo, &cheia.numero,
                    &cheia.data_emissao, &cheia.data_iso, &cheia.valor, &cheia.cnpj_prestador, &cheia.nome_prestador,
                    &cheia.cnpj_tomador, &cheia.chave, &cheia.arquivo, &cheia.baixado_em, &cheia.manifestado,
                    &cheia.manifestacao})
        *c = std::string(40, 'z');  // longer than any stored text
    cheia.nsu = 77;
    cheia.valor_num = 7.5;
    FiltroNotas so_b;
    so_b.empresa = CNPJ_B;
    const struct {
        const char* nome;
        std::vector<nfse_core::Nota> antes;
        FiltroNotas filtro;
        std::int64_t limite;
    } casos[] = {
        {"mais linhas que a lista, todas cheias", std::vector<nfse_core::Nota>(9, cheia), {}, 10000},
        {"menos linhas que a lista", std::vector<nfse_core::Nota>(2, cheia), {}, 10000},
        {"outra empresa", arm->listar_notas({}), so_b, 10000},
        {"limite menor que a lista anterior", arm->listar_notas({}), {}, 3},
        {"lista vazia", {}, {}, 10000},
    };
    for (const auto& c : casos) {
        std::vector<nfse_core::Nota> destino = c.antes;
        arm->listar_notas(c.filtro, c.limite, destino);
        const auto nova = arm->listar_notas(c.filtro, c.limite);
        ASSERT_EQ(destino.size(), nova.size()) << c.nome;
        for (std::size_t i = 0; i < nova.size(); ++i) EXPECT_EQ(campos(destino[i]), campos(nova[i])) << c.nome << " " << i;
    }
    EXPECT_EQ(arm->listar_notas(so_b).size(), 1u);  // the filter did cut
}

TEST_F(Listagem, FiltrosEResumoDescrevemAsMesmasLinhas) {
    struct Caso {
        FiltroNotas f;
        std::string esperado;
    } casos[] = {
        {{.papel = "RECEBIDA"}, "afde"},
        {{.papel = ""}, "cbafde"},  // empty restricts nothing
        {{.empresa = CNPJ_B}, "c"},
        {{.modelo = "NFSE"}, "bde"},
        {{.modelo = "nfse"}, ""},  // equality is exact
        {{.data_ini = "2024-05-17"}, "cbaf"},
        {{.data_fim = "2024-05-17"}, "bafd"},  // the empty date sorts before every date; null is out
        {{.data_ini = "2024-05-17", .data_fim = "2024-05-17"}, "baf"},
        {{.texto = CNPJ_B.substr(8)}, "a"},  // last six digits of the issuer
        {{.texto = "11.222.333/0001-81"}, ""},
        {{.texto = "55555555000155"}, ""},  // the taker is never searched
        {{.texto = "padaria"}, "a"},
        {{.texto = "central"}, "a"},
        {{.texto = "ótica"}, ""},  // accented letters are not case-folded
        {{.texto = "Ótica"}, "b"},
        {{.texto = "%"}, "cbafd"},  // every row with one searched column present
        {{.texto = "x_y"}, "f"},
        {{.texto = "' OR 1=1 --"}, ""},
        {{.texto = "2", .empresa = CNPJ_A, .modelo = "NFSE"}, "b"},
        {{.papel = "RECEBIDA", .data_ini = "2024-01-01", .texto = "1", .empresa = CNPJ_A, .modelo = "NFE"}, "a"},
    };
    for (const auto& c : casos) {
        const std::string obtido = ids(c.f);
        EXPECT_EQ(obtido, c.esperado) << c.f.papel << "|" << c.f.data_ini << "|" << c.f.data_fim << "|" << c.f.texto
                                      << "|" << c.f.empresa << "|" << c.f.modelo;
        double soma = 0;
        for (const auto& n : arm->listar_notas(c.f)) soma += n.valor_num.value_or(0);
        const auto r = arm->resumo(c.f);
        EXPECT_EQ(r.qtd, static_cast<std::int64_t>(obtido.size()));
        EXPECT_DOUBLE_EQ(r.soma, soma);
    }
}

// Every filter the browser can combine is answered in the list's order by an
// index (no sort of the matching rows), the company's index first whenever a
// company is chosen.
TEST_F(Listagem, CadaCombinacaoDeFiltrosUsaUmIndiceNaOrdemDaLista) {
    const auto executada = [&](const FiltroNotas& f) { return listagem_executada(f); };
    auto plano = [&](sqlite3_stmt* st) {
        std::string r;
        for (const auto& l : Sqlite(pasta / "nfse.db").linhas(std::string("EXPLAIN QUERY PLAN ") + sqlite3_sql(st)))
            r += l + ";";
        return r;
    };
    const std::string e = CNPJ_A, m = "NFE", p = "RECEBIDA", d0 = "2024-01-01", d1 = "2024-12-31", t = "1";
    struct Caso {
        FiltroNotas f;
        const char* indice;
    } casos[] = {
        {{}, "notas_data"},
        {{.data_ini = d0, .data_fim = d1}, "notas_data"},
        {{.texto = t}, "notas_data"},
        {{.empresa = e}, "notas_empresa "},
        {{.empresa = e, .modelo = m}, "notas_empresa "},
        {{.papel = p, .empresa = e}, "notas_empresa "},
        {{.papel = p, .data_ini = d0, .texto = t, .empresa = e}, "notas_empresa "},
        {{.papel = p, .empresa = e, .modelo = m}, "notas_empresa_filtro"},
        {{.papel = p, .data_ini = d0, .data_fim = d1, .texto = t, .empresa = e, .modelo = m}, "notas_empresa_filtro"},
        {{.modelo = m}, "notas_modelo_data"},
        {{.data_fim = d1, .texto = t, .modelo = m}, "notas_modelo_data"},
        {{.papel = p}, "notas_papel"},
        {{.papel = p, .data_ini = d0}, "notas_papel"},
        {{.papel = p, .modelo = m}, "notas_modelo "},
        {{.papel = p, .data_ini = d0, .data_fim = d1, .modelo = m}, "notas_modelo "},
    };
    for (const auto& c : casos) {
        sqlite3_stmt* st = executada(c.f);
        ASSERT_NE(st, nullptr);
        EXPECT_NE((plano(st) + " ").find(std::string("USING INDEX ") + c.indice), std::string::npos)
            << c.indice << ": " << plano(st);
    }
    // The filter of the fields a mask's bits choose, with `texto`.
    const auto da_mascara = [&](int mascara, const std::string& texto) {
        FiltroNotas f;
        if (mascara & 1) f.empresa = e;
        if (mascara & 2) f.modelo = m;
        if (mascara & 4) f.papel = p;
        if (mascara & 8) f.data_ini = d0;
        if (mascara & 16) f.data_fim = d1;
        f.texto = texto;
        return f;
    };
    // Any mix of the six fields: never a sort of the matches, never a scan
    // of the table in its own order.
    for (int mascara = 0; mascara < 64; ++mascara) {
        sqlite3_stmt* st = executada(da_mascara(mascara, mascara & 32 ? t : ""));
        ASSERT_NE(st, nullptr) << mascara;
        EXPECT_EQ(sqlite3_stmt_status(st, SQLITE_STMTSTATUS_SORT, 0), 0) << mascara << ": " << plano(st);
        EXPECT_EQ(plano(st).find("TEMP B-TREE"), std::string::npos) << mascara << ": " << plano(st);
        EXPECT_NE(plano(st).find("USING INDEX"), std::string::npos) << mascara << ": " << plano(st);
    }
    // A text the trigram index narrows: the rows it names lead, whatever
    // else is chosen, and no index of the table is walked.
    for (int mascara = 0; mascara < 32; ++mascara) {
        sqlite3_stmt* st = executada(da_mascara(mascara, "central"));
        ASSERT_NE(st, nullptr) << mascara;
        EXPECT_NE(plano(st).find("SEARCH notas USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos)
            << mascara << ": " << plano(st);
        EXPECT_EQ(plano(st).find("USING INDEX notas_"), std::string::npos) << mascara << ": " << plano(st);
    }
}

// A statement kept for the next reload holds no snapshot: what another
// connection writes shows at once, and the log can be emptied between reloads.
TEST_F(Listagem, ConsultaGuardadaVeOQueOutrosGravaram) {
    EXPECT_EQ(ids({.papel = "RECEBIDA"}), "afde");
    EXPECT_EQ(arm->resumo({.papel = "RECEBIDA"}).qtd, 4);
    Sqlite outro(pasta / "nfse.db");
    outro.exec("INSERT INTO notas (id_doc, nsu, papel, data_iso, valor_num) VALUES ('g', 1, 'RECEBIDA', '2025-01-01', 1)");
    EXPECT_EQ(outro.um("PRAGMA wal_checkpoint(TRUNCATE)"), "0|0|0");
    EXPECT_EQ(ids({.papel = "RECEBIDA"}), "gafde");
    EXPECT_EQ(arm->resumo({.papel = "RECEBIDA"}).qtd, 5);
    EXPECT_EQ(ids({.papel = "EMITIDA"}), "b");
    EXPECT_EQ(outro.um("PRAGMA wal_checkpoint(TRUNCATE)"), "0|0|0");
}

TEST_F(Listagem, LimiteNaoAfetaOResumoEContagemPorEmpresa) {
    EXPECT_EQ(ids({}, 2), "cb");
    const auto r = arm->resumo({});
    EXPECT_EQ(r.qtd, 6);
    EXPECT_DOUBLE_EQ(r.soma, 135.5);
    const auto vazio = arm->resumo({.empresa = "000"});
    EXPECT_EQ(vazio.qtd, 0);
    EXPECT_EQ(vazio.soma, 0.0);
    EXPECT_EQ(arm->contar_notas_empresa("12.345.678/0001-95"), 5);
    EXPECT_EQ(arm->contar_notas_empresa(""), 0);
    EXPECT_EQ(arm->contar_notas_empresa("abc"), 0);
}

TEST_F(Listagem, MarcaDeManifestacao) {
    arm->conexao().executar("UPDATE notas SET chave='" + CHAVE_NFE + "' WHERE id_doc IN ('a','f')");
    auto marca = [&](const std::string& id) {
        for (const auto& n : arm->listar_notas({})) {
            if (n.id_doc == id) return nfse_core::texto_de(n.manifestado) + "/" + nfse_core::texto_de(n.manifestacao);
        }
        return std::string("?");
    };
    // Eleven groups of four digits: every row with the key is marked.
    std::string espacada;
    for (std::size_t i = 0; i < 44; i += 4) espacada += CHAVE_NFE.substr(i, 4) + " ";
    arm->marcar_manifestado(espacada, "2024-05-20T09:00:00");
    EXPECT_EQ(marca("a"), "2024-05-20T09:00:00/Ciência");
    EXPECT_EQ(marca("f"), "2024-05-20T09:00:00/Ciência");
    // id_doc wins over the key; a second mark replaces the first.
    arm->marcar_manifestado(CHAVE_NFE, "2024-05-21T10:00:00", "Confirmada", "b");
    EXPECT_EQ(marca("b"), "2024-05-21T10:00:00/Confirmada");
    EXPECT_EQ(marca("a"), "2024-05-20T09:00:00/Ciência");
    arm->marcar_manifestado(CHAVE_NFE, "2024-05-22T11:00:00", "Desconhecida");
    EXPECT_EQ(marca("a"), "2024-05-22T11:00:00/Desconhecida");
    // No digits and no id: nothing changes.
    arm->marcar_manifestado("", "", "Desacordo");
    arm->marcar_manifestado("abc", "", "Desacordo");
    EXPECT_EQ(marca("c"), "/");
    // No moment given: the local time now, to the second.
    dorvalen::relogio::Substituto relogio([](auto) {}, [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'715'950'989));
    });
    arm->marcar_manifestado("", "", "Rejeição do Tomador", "e");
    EXPECT_EQ(marca("e"), nfse_core::agora_iso_local() + "/Rejeição do Tomador");
    EXPECT_EQ(nfse_core::agora_iso_local().size(), 19u);
}

// A conclusive mark is never replaced by the awareness; the awareness gives
// way to any conclusive event, and a conclusive event to a later one.
TEST_F(Listagem, CienciaNaoSubstituiMarcaConclusiva) {
    arm->conexao().executar("UPDATE notas SET chave='" + CHAVE_NFE + "' WHERE id_doc = 'a'");
    auto marca = [&] {
        for (const auto& n : arm->listar_notas({})) {
            if (n.id_doc == "a") return nfse_core::texto_de(n.manifestado) + "/" + nfse_core::texto_de(n.manifestacao);
        }
        return std::string("?");
    };
    const std::string ANTES = "2024-05-20T09:00:00", DEPOIS = "2024-05-21T10:00:00";
    struct Caso {
        std::string antes, nova, fica;
    } casos[] = {
        {"", "Ciência", DEPOIS + "/Ciência"},
        {"Ciência", "Ciência", DEPOIS + "/Ciência"},
        {"Confirmada", "Ciência", ANTES + "/Confirmada"},
        {"Desconhecida", "Ciência", ANTES + "/Desconhecida"},
        {"Não realizada", "Ciência", ANTES + "/Não realizada"},
        {"Ciência", "Confirmada", DEPOIS + "/Confirmada"},
        {"Confirmada", "Não realizada", DEPOIS + "/Não realizada"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.antes + " -> " + c.nova);
        arm->conexao().executar("UPDATE notas SET manifestado=NULL, manifestacao=NULL WHERE id_doc = 'a'");
        if (!c.antes.empty()) arm->marcar_manifestado(CHAVE_NFE, ANTES, c.antes);
        arm->marcar_manifestado(CHAVE_NFE, DEPOIS, c.nova);
        EXPECT_EQ(marca(), c.fica);
        // By the row's id the same.
        arm->conexao().executar("UPDATE notas SET manifestado=NULL, manifestacao=NULL WHERE id_doc = 'a'");
        if (!c.antes.empty()) arm->marcar_manifestado("", ANTES, c.antes, "a");
        arm->marcar_manifestado("", DEPOIS, c.nova, "a");
        EXPECT_EQ(marca(), c.fica);
    }
    EXPECT_FALSE(nfse_core::manifestacao_conclusiva(""));
    EXPECT_FALSE(nfse_core::manifestacao_conclusiva("Ciência"));
    for (const char* r : {"Confirmada", "Desconhecida", "Não realizada", "Desacordo", "Confirmação do Tomador"})
        EXPECT_TRUE(nfse_core::manifestacao_conclusiva(r)) << r;
}

// The text search through the trigram index gives exactly the rows and the
// order of the plain LIKE over the four columns (ASCII case folded, accented
// letters exact, '%' and '_' as wildcards): with the index up to date, with
// rows changed, removed and added while another connection held the write
// lock (the search cannot bring the index up to date and reads those rows
// itself), on a read-only connection, and on a store of the version before
// the index.
TEST_F(Listagem, BuscaPeloIndiceDaAsMesmasLinhasQueOLike) {
    arm->conexao().executar(
        "INSERT INTO notas (id_doc, nsu, modelo, papel, numero, data_iso, valor_num, cnpj_prestador, nome_prestador, "
        "chave) VALUES "
        "('g', 7, 'NFE', 'RECEBIDA', '100%', '2024-07-01', 1, '11222333000181', 'ótica sol', NULL),"
        "('h', 8, 'NFE', 'RECEBIDA', '7001', '2024-07-02', 2, NULL, 'Pão \"Aspas\" Ltda', '3524'),"
        "('i', 9, 'NFE', 'EMITIDA', NULL, '2024-03-01', 3, '00111222000133', 'CENTRAL de Gás', NULL),"
        "('l', 4, 'NFE', 'OUTRO', 'A-12', '2024-02-02', 4, '11.222.333/0001-81', NULL, 'evt_h0011')");
    Sqlite outro(pasta / "nfse.db");
    // Whether the listing went through the index.
    auto pelo_indice = [&](const FiltroNotas& f) {
        sqlite3_stmt* st = listagem_executada(f);
        return st && std::string_view(sqlite3_sql(st)).find("MATCH") != std::string_view::npos;
    };
    auto pelo_like = [&](const std::string& texto) {
        const std::string p = "'%" + texto + "%'";
        std::string r;
        for (const auto& l : outro.linhas("SELECT id_doc FROM notas WHERE numero LIKE " + p + " OR nome_prestador LIKE " +
                                          p + " OR cnpj_prestador LIKE " + p + " OR chave LIKE " + p +
                                          " ORDER BY data_iso DESC, nsu DESC"))
            r += l;
        return r;
    };
    struct Caso {
        const char* texto;
        bool indice;  // three characters together between the wildcards
    } casos[] = {
        {"padaria", true}, {"CENTRAL", true}, {"central", true},   {"ótica", true},     {"Ótica", true},
        {"ÁGUIA", true},   {"águia", true},   {"gás", true},       {"GÁS", true},       {"cen_ral", true},
        {"ce%al", false},  {"x_y", false},    {"_", false},        {"%", false},        {"100%", true},
        {"3330001", true}, {"222333", true},  {"\"aspas\"", true}, {"s\" l", true},    {"ab", false},
        {"7", false},      {"sol", true},     {"zzzz", true},      {"pão", true},       {"PÃO", true},
        {"%ltda%", true},  {"7001a", true},   {"3524x", true},     {"333/0001", true},  {"a-1", true},
        {"_0011", true},   {"h001", true},    {"35240", true},     {"a_a", false},      {"Central de", true},
        {"nascente", true}, {"velha", true},  {"00111222000133", true},
    };
    auto conferir = [&](const std::string& etapa) {
        for (const auto& c : casos) {
            const FiltroNotas f{.texto = c.texto};
            EXPECT_EQ(ids(f), pelo_like(c.texto)) << etapa << ": " << c.texto;
            EXPECT_EQ(pelo_indice(f), c.indice) << etapa << ": " << c.texto;
            EXPECT_EQ(arm->resumo(f).qtd, static_cast<std::int64_t>(pelo_like(c.texto).size())) << etapa << ": " << c.texto;
        }
        // With the other filters the index narrows the same selection.
        EXPECT_EQ(ids({.papel = "RECEBIDA", .texto = "100%", .modelo = "NFE"}), "ga") << etapa;
    };
    const auto marca = [&] { return outro.um("SELECT ate FROM notas_busca_marca"); };
    const auto ultima = [&] { return outro.um("SELECT MAX(rowid) FROM notas"); };
    const auto anotadas = [&] { return outro.um("SELECT COUNT(*) FROM notas_busca_mudadas"); };
    // Rows the index names for a trigram, as rowids.
    const auto no_indice = [&](const std::string& trigrama) {
        std::string r;
        for (const auto& l : outro.linhas("SELECT rowid FROM notas_busca WHERE notas_busca MATCH '\"" + trigrama +
                                          "\"' ORDER BY rowid"))
            r += l + ";";
        return r;
    };
    EXPECT_EQ(marca(), "0");  // filing indexes nothing
    conferir("inseridas");
    EXPECT_EQ(marca(), ultima());
    const std::string linha_b = outro.um("SELECT rowid FROM notas WHERE id_doc='b'");
    const std::string linha_g = outro.um("SELECT rowid FROM notas WHERE id_doc='g'");
    EXPECT_EQ(no_indice("a s"), linha_b + ";" + linha_g + ";");  // 'Ótica Sol', 'ótica sol'

    // Changes while another connection holds the write lock: the search does
    // not wait for it and reads the changed and the new rows itself.
    const std::string linha_topo = ultima();
    arm->conexao().executar(
        "UPDATE notas SET nome_prestador='Águia Ótica' WHERE id_doc='g';"
        "UPDATE notas SET nome_prestador='Sol Nascente' WHERE id_doc='g';"  // the index still holds the first value
        "UPDATE notas SET manifestado='2024-08-01' WHERE id_doc='h';"
        "UPDATE notas SET numero='7001' WHERE id_doc='h';"  // the same value: nothing to note
        "DELETE FROM notas WHERE id_doc='c';"
        "DELETE FROM notas WHERE rowid=(SELECT MAX(rowid) FROM notas);"
        "INSERT INTO notas (id_doc, nsu, nome_prestador, data_iso) VALUES ('j', 1, 'padaria nova', '2024-09-09')");
    EXPECT_EQ(outro.um("SELECT rowid FROM notas WHERE id_doc='j'"), linha_topo);  // the removed top row's rowid again
    EXPECT_LT(std::stoll(marca()), std::stoll(linha_topo));                     // so the mark came down
    EXPECT_EQ(anotadas(), "3");  // g, c and the top row; h not
    outro.exec("BEGIN IMMEDIATE");
    conferir("alteradas, banco ocupado por outra conexão");
    outro.exec("ROLLBACK");
    EXPECT_EQ(anotadas(), "3");
    conferir("alteradas, índice em dia");
    EXPECT_EQ(anotadas(), "0");
    EXPECT_EQ(marca(), ultima());
    EXPECT_EQ(no_indice("a s"), linha_b + ";");  // the value noted first for g left the index
    EXPECT_EQ(no_indice("nas"), linha_g + ";");

    // A read-only connection searches the same way; another one writes.
    arm->conexao().executar("PRAGMA query_only=1");
    outro.exec("UPDATE notas SET numero='Nascente 2' WHERE id_doc='i';"
               "DELETE FROM notas WHERE id_doc='b';"
               "INSERT INTO notas (id_doc, nsu, cnpj_prestador, data_iso) VALUES ('m', 3, '00111222000133', '2024-01-05')");
    conferir("conexão só de leitura");
    EXPECT_EQ(anotadas(), "2");
    arm->conexao().executar("PRAGMA query_only=0");
    conferir("conexão que grava de novo");
    EXPECT_EQ(anotadas(), "0");

    // A store of the version before the index opens without reading its rows
    // into it; the first search does.
    arm.reset();
    outro.exec("DROP TRIGGER notas_busca_apagar; DROP TRIGGER notas_busca_mudar; DROP TABLE notas_busca_mudadas;"
               "DROP TABLE notas_busca_marca; DROP TABLE notas_busca; PRAGMA user_version = 2;"
               "INSERT INTO notas (id_doc, nsu, nome_prestador, data_iso) VALUES ('k', 2, 'Central Velha', '2023-01-01')");
    arm.emplace(pasta);
    EXPECT_EQ(outro.um("PRAGMA user_version"), "6");
    EXPECT_EQ(marca(), "0");
    conferir("migrada");
    EXPECT_EQ(marca(), ultima());
    EXPECT_EQ(ids({.texto = "velha"}), "k");
    // Opened again, it is left as it is.
    arm.reset();
    arm.emplace(pasta);
    EXPECT_EQ(marca(), ultima());
    conferir("aberta de novo");
}

// Rows arrived in bulk (more than one write transaction of the index takes)
// are all indexed by the first search, which still gives the LIKE's rows.
TEST_F(Listagem, PrimeiraBuscaIndexaTodasAsLinhasNovas) {
    arm->conexao().executar(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000) "
        "INSERT INTO notas (id_doc, nsu, numero, data_iso) SELECT 'z' || i, i, 'Z-' || i, '2025-01-01' FROM n");
    Sqlite outro(pasta / "nfse.db");
    EXPECT_EQ(ids({.texto = "z-24999"}), "z249999z249998z249997z249996z249995z249994z249993z249992z249991z249990z24999");
    EXPECT_EQ(outro.um("SELECT ate FROM notas_busca_marca"), outro.um("SELECT MAX(rowid) FROM notas"));
    EXPECT_EQ(arm->resumo({.texto = "-1234"}).qtd, 111);  // 1234, 12340..12349, 123400..123499
}

namespace {

// The count and total straight from the rows, for any filter without text.
std::pair<std::string, double> pelas_linhas(Sqlite& db, const FiltroNotas& f) {
    std::string where;
    auto se = [&](const std::string& v, const char* cond) {
        if (v.empty()) return;
        where += where.empty() ? " WHERE " : " AND ";
        where += cond;
        where += "'" + v + "'";
    };
    se(f.empresa, "empresa_cnpj = ");
    se(f.modelo, "modelo = ");
    se(f.papel, "papel = ");
    se(f.data_ini, "data_iso >= ");
    se(f.data_fim, "data_iso <= ");
    sqlite3_stmt* st = nullptr;
    const std::string nao_evento = nfse_core::SQL_NAO_EVENTO;
    sqlite3_prepare_v2(db.get(),
                       ("SELECT COALESCE(SUM(CASE WHEN " + nao_evento + " THEN valor_num END), 0) FROM notas" + where)
                           .c_str(),
                       -1, &st, nullptr);
    const double soma = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_double(st, 0) : -1;
    sqlite3_finalize(st);
    return {db.um("SELECT COUNT(*) || '|' || COALESCE(SUM(" + nao_evento + "), 0) FROM notas" + where), soma};
}

std::string centavos(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

}  // namespace

// The count and total of every filter without text, kept apart from the rows
// by company, model, role, day and month, agree with the rows themselves to
// the cent: after rows are added, changed (each kept column), removed, with
// empty and null dates and dates on a month's edges, and on a store of the
// version before them (filled once when it is opened).
TEST_F(Listagem, TotaisSemTextoConferemComAsLinhasAposCadaMudanca) {
    {
        // Cent values (0.1 + 0.2 style sums that binary fractions miss),
        // a null value, dates over several months and years.
        std::string valores;
        for (int i = 0; i < 400; ++i) {
            const int mes = 1 + (i * 7) % 12, dia = 1 + (i * 11) % 31;
            char data[16];
            std::snprintf(data, sizeof data, "202%d-%02d-%02d", 3 + i % 2, mes, std::min(dia, 28 + i % 4));
            const std::string valor = i % 37 == 0 ? "NULL" : std::to_string(i % 13) + "." + std::to_string(10 + i % 90);
            if (!valores.empty()) valores += ",";
            valores += "('t" + std::to_string(i) + "', " + std::to_string(i) + ", " +
                       (i % 17 == 0 ? "NULL" : "'" + (i % 3 ? CNPJ_A : CNPJ_B) + "'") + ", '" +
                       std::string(i % 2 ? "NFE" : "NFSE") + "', '" + std::string(i % 5 ? "RECEBIDA" : "EMITIDA") +
                       "', " + (i % 41 == 0 ? "NULL" : i % 43 == 0 ? "''" : "'" + std::string(data) + "'") + ", " +
                       valor + ")";
        }
        arm->conexao().executar("INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, data_iso, valor_num) VALUES " +
                                valores);
    }
    Sqlite db(pasta / "nfse.db");
    const std::string datas[] = {"", "2024-05-17", "2024-05-01", "2024-05-31", "2024-05", "2024", "2023-12-31",
                                 "2024-01-01", "2024-06-01", "2025", "2023-02-29", "0"};
    auto conferir = [&](const std::string& etapa) {
        for (int mascara = 0; mascara < 8; ++mascara) {
            for (const auto& ini : datas) {
                for (const auto& fim : datas) {
                    FiltroNotas f{.data_ini = ini, .data_fim = fim};
                    if (mascara & 1) f.empresa = CNPJ_A;
                    if (mascara & 2) f.modelo = "NFE";
                    if (mascara & 4) f.papel = "RECEBIDA";
                    const auto [qtd, soma] = pelas_linhas(db, f);
                    const auto r = arm->resumo(f);
                    ASSERT_EQ(std::to_string(r.qtd + r.eventos) + "|" + std::to_string(r.qtd), qtd) << etapa << " " << mascara << " [" << ini << ", " << fim << "]";
                    ASSERT_EQ(centavos(r.soma), centavos(soma)) << etapa << " " << mascara << " [" << ini << ", " << fim << "]";
                }
            }
        }
    };
    conferir("inseridas, acima da marca");
    arm->indexar_novas();  // what a group's commit does: added to the totals
    EXPECT_EQ(db.um("SELECT ate FROM notas_totais_marca"), db.um("SELECT MAX(rowid) FROM notas"));
    conferir("inseridas");
    arm->conexao().executar(
        "UPDATE notas SET empresa_cnpj = '" + CNPJ_B + "' WHERE nsu % 7 = 0;"
        "UPDATE notas SET modelo = 'CTE' WHERE nsu % 11 = 0;"
        "UPDATE notas SET papel = NULL WHERE nsu % 13 = 0;"
        "UPDATE notas SET data_iso = '2024-05-31' WHERE nsu % 19 = 0;"
        "UPDATE notas SET valor_num = valor_num + 0.01 WHERE nsu % 3 = 0;"
        "UPDATE notas SET valor_num = NULL WHERE nsu % 23 = 0;"
        "UPDATE notas SET manifestado = '2024-08-01' WHERE nsu % 2 = 0;"
        "UPDATE notas SET tipo = 'EventoNFe' WHERE nsu % 29 = 0;");  // events: counted apart, no value
    conferir("alteradas");
    arm->conexao().executar("DELETE FROM notas WHERE nsu % 4 = 1; DELETE FROM notas WHERE id_doc IN ('a', 'c')");
    conferir("apagadas");
    EXPECT_EQ(db.um("SELECT COUNT(*) FROM notas_totais_dia WHERE qtd <= 0"), "0");

    // Filing and removing through the store itself.
    auto m = meta_nfe(CHAVE_NFE);
    m.valor = "1.234,56";
    arm->inserir_nota(1, m, "<x/>", CNPJ_A);
    m.valor = "0,07";
    arm->inserir_nota(1, m, "<x/>", CNPJ_A);  // filed again, with another value
    conferir("arquivadas");
    arm->apagar_dados_empresa(CNPJ_B, {}, {CNPJ_A});
    conferir("empresa apagada");

    // A value that is not a whole number of cents: the rows decide.
    arm->conexao().executar("UPDATE notas SET valor_num = 0.005 WHERE nsu = 2");
    conferir("fração de centavo");
    arm->conexao().executar("UPDATE notas SET valor_num = 0.05 WHERE nsu = 2");

    // A store of the version before the totals gets them when opened.
    arm.reset();
    db.exec("DROP TRIGGER notas_totais_apagar; DROP TRIGGER notas_totais_mudar; DROP TABLE notas_totais_marca;"
            "DROP TABLE notas_totais_dia; DROP TABLE notas_totais_mes; PRAGMA user_version = 3;"
            "INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, data_iso, valor_num) VALUES "
            "('v', 900, '" + CNPJ_A + "', 'NFE', 'RECEBIDA', '2024-05-20', 99.99)");
    arm.emplace(pasta);
    EXPECT_EQ(db.um("PRAGMA user_version"), "6");
    conferir("migrada");
    // Rows added above the mark, some changed and removed there: read from
    // the rows until a commit adds them.
    arm->conexao().executar(
        "INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, data_iso, valor_num) VALUES "
        "('w1', 901, '" + CNPJ_A + "', 'NFE', 'RECEBIDA', '2024-05-20', 0.10), "
        "('w2', 902, '" + CNPJ_A + "', 'NFE', 'RECEBIDA', '2024-06-02', 0.20), "
        "('w3', 903, NULL, 'NFE', NULL, NULL, 7);"
        "UPDATE notas SET valor_num = 0.30 WHERE id_doc = 'w1'; DELETE FROM notas WHERE id_doc = 'w3'");
    conferir("novas acima da marca");
    arm->indexar_novas();  // too few to add: still read from the rows
    conferir("poucas novas");
    // The top row removed, its rowid taken again by a new row.
    arm->conexao().executar(
        "DELETE FROM notas WHERE rowid = (SELECT MAX(rowid) FROM notas);"
        "INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, data_iso, valor_num) VALUES "
        "('w4', 904, '" + CNPJ_B + "', 'CTE', 'RECEBIDA', '2024-05-01', 1.99)");
    conferir("linha do topo trocada");
    arm->conexao().executar(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, data_iso, valor_num) "
        "SELECT 'x' || i, 1000 + i, '" + CNPJ_A + "', 'NFE', 'RECEBIDA', '2024-05-' || printf('%02d', 1 + i % 28), "
        "i / 100.0 FROM n");
    arm->indexar_novas();
    EXPECT_EQ(db.um("SELECT ate FROM notas_totais_marca"), db.um("SELECT MAX(rowid) FROM notas"));
    conferir("novas somadas");
    // The totals are read from their tables, not from the rows.
    EXPECT_EQ(db.um("SELECT SUM(qtd) FROM notas_totais_mes"), db.um("SELECT COUNT(*) FROM notas"));
    db.exec("UPDATE notas_totais_mes SET qtd = qtd + 1000 WHERE rowid = (SELECT MIN(rowid) FROM notas_totais_mes)");
    EXPECT_GE(arm->resumo({}).qtd, 1000);
}

// A group's commit brings the text index up to its rows once many wait, so
// a search after a large import reads no rows of its own; a small group is
// left to the search.
TEST_F(Listagem, GrupoGrandeIndexaSeusTextosAoConfirmar) {
    Sqlite outro(pasta / "nfse.db");
    const auto em_dia = [&] {
        return outro.um("SELECT (SELECT ate FROM notas_busca_marca) = (SELECT MAX(rowid) FROM notas)") == "1";
    };
    EXPECT_FALSE(em_dia());
    auto arquivar = [&](int de, int ate) {
        Armazenamento::Lote lote(*arm);
        for (int i = de; i < ate; ++i) {
            auto m = meta_nfse(std::to_string(900000 + i), "2024-05-17", "1.00");
            m.chave = std::string(44, '4') + std::to_string(100000 + i);
            arm->inserir_nota(0, m, "<NFSe/>", CNPJ_A);
        }
        lote.confirmar();
    };
    arquivar(0, 10);
    EXPECT_FALSE(em_dia());  // ten rows wait for the search
    arquivar(10, 1000);
    EXPECT_TRUE(em_dia());
    EXPECT_EQ(arm->listar_notas({.texto = "900999"}).size(), 1u);
    EXPECT_EQ(arm->resumo({.texto = "90099"}).qtd, 10);  // 900990..900999
}
