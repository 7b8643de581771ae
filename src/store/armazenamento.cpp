#include "store/armazenamento.hpp"

#include "store/formatadores.hpp"
#include "base/afirmacao.hpp"
#include "base/arquivos.hpp"
#include "base/identificadores.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "store/trava_pasta.hpp"

#include <sqlite3.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <iterator>
#include <set>

namespace nfse_core {

namespace fs = std::filesystem;

namespace {

constexpr int BUSY_TIMEOUT_MS = 30000;

// A restore cut short in the folder is finished or undone before its
// database is read: the index and its files are always of one side.
const fs::path& sem_troca_pendente(const fs::path& pasta_dados) {
    concluir_troca_pendente(pasta_dados);
    return pasta_dados;
}

fs::path criar_pasta_xml(const fs::path& pasta_dados) {
    fs::path xml = pasta_dados / "xml";
    std::error_code ec;
    fs::create_directories(xml, ec);
    if (ec || !fs::is_directory(xml)) {
        throw ErroArmazenamento("Não foi possível criar a pasta de dados " + xml.string() + ": " +
                                dorvalen::descrever_erro_arquivo(ec ? ec.value() : EEXIST) + ".");
    }
    return xml;
}

// Runs `f`, ignoring the operational errors of SQLite (busy, locked, I/O…).
template <class F>
void ignorar_operacional(F&& f) {
    try {
        f();
    } catch (const banco::ErroBanco& e) {
        if (!e.operacional()) throw;
    }
}

std::string chave_nsu(std::string_view cnpj, std::string_view ambiente) {
    std::string k(cnpj);
    k += '_';
    k += ambiente;
    return k;
}

// The columns of a listed row, in the order the listing names them, each
// with where it lands in a Nota. The statement names every column, so the
// positions are its own whatever order a migrated table keeps them in.
using Preenche = void (*)(const banco::Comando&, int, Nota&);

template <std::optional<std::string> Nota::*campo>
void preenche_texto(const banco::Comando& c, int i, Nota& n) {
    c.texto_em(i, n.*campo);
}

struct ColunaNota {
    std::string_view nome;
    Preenche preenche;
};

constexpr ColunaNota COLUNAS_NOTA[] = {
    {"id_doc", preenche_texto<&Nota::id_doc>},
    {"nsu", [](const banco::Comando& c, int i, Nota& n) { n.nsu = c.inteiro(i); }},
    {"empresa_cnpj", preenche_texto<&Nota::empresa_cnpj>},
    {"modelo", preenche_texto<&Nota::modelo>},
    {"papel", preenche_texto<&Nota::papel>},
    {"tipo", preenche_texto<&Nota::tipo>},
    {"numero", preenche_texto<&Nota::numero>},
    {"data_emissao", preenche_texto<&Nota::data_emissao>},
    {"data_iso", preenche_texto<&Nota::data_iso>},
    {"valor", preenche_texto<&Nota::valor>},
    {"valor_num", [](const banco::Comando& c, int i, Nota& n) { n.valor_num = c.real(i); }},
    {"cnpj_prestador", preenche_texto<&Nota::cnpj_prestador>},
    {"nome_prestador", preenche_texto<&Nota::nome_prestador>},
    {"cnpj_tomador", preenche_texto<&Nota::cnpj_tomador>},
    {"chave", preenche_texto<&Nota::chave>},
    {"arquivo", preenche_texto<&Nota::arquivo>},
    {"baixado_em", preenche_texto<&Nota::baixado_em>},
    {"manifestado", preenche_texto<&Nota::manifestado>},
    {"manifestacao", preenche_texto<&Nota::manifestacao>},
};

// A listing writes rows over earlier ones, so every field of a Nota has its
// column above: the binding stops the build when Nota's count of fields
// changes without this table.
[[maybe_unused]] void todos_os_campos(Nota& n) {
    [[maybe_unused]] auto& [id_doc, nsu, empresa, modelo, papel, tipo, numero, emissao, data, valor, valor_num, cnpj,
                            nome, tomador, chave, arquivo, baixado, manifestado, manifestacao] = n;
}
static_assert(std::size(COLUNAS_NOTA) == 19);

const std::string& colunas_lista() {
    static const std::string lista = [] {
        std::string r;
        for (const auto& col : COLUNAS_NOTA) {
            if (!r.empty()) r += ", ";
            r += col.nome;
        }
        return r;
    }();
    return lista;
}

// Leaves a kept statement ready for its next use (and its read snapshot
// released) however the reading ends.
struct Reiniciar {
    banco::Comando& c;
    ~Reiniciar() { c.reiniciar(); }
};

}  // namespace

std::string agora_iso_local() {
    const std::time_t t = std::chrono::system_clock::to_time_t(dorvalen::relogio::agora());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

void nota_da_linha(const banco::Comando& c, Nota& n) {
    for (int i = 0; i < c.colunas(); ++i) {
        const std::string_view nome = c.nome_coluna(i);
        for (const ColunaNota& col : COLUNAS_NOTA) {
            if (col.nome == nome) {
                col.preenche(c, i, n);
                break;
            }
        }
    }
}

// ---- opening ----

Armazenamento::Armazenamento(const fs::path& pasta_dados, const FuncaoLog& log, const FuncaoLog& progresso)
    : pasta_dados_(sem_troca_pendente(pasta_dados)),
      pasta_xml_(criar_pasta_xml(pasta_dados)),
      db_path_(pasta_dados / "nfse.db"),
      conn_(db_path_) {
    conn_.tempo_espera(BUSY_TIMEOUT_MS);
    std::error_code ec;
    raiz_real_ = fs::canonical(pasta_xml_, ec);
    if (ec) raiz_real_ = fs::absolute(pasta_xml_, ec);
    ignorar_operacional([&] { conn_.executar("PRAGMA journal_mode=WAL"); });
    // Room for the pages of a full listing (10,000 rows spread over a large
    // table) so that a reload reads them from memory; taken only as used.
    // Pages are read into this bounded cache, never through a memory map of
    // the file: a map keeps every page a listing ever touched in the
    // window's resident memory (hundreds of megabytes for a million rows),
    // while the cache holds the same process at a fixed size whatever the
    // table's. Pages it lets go stay in the operating system's cache.
    conn_.executar("PRAGMA cache_size=-65536");
    conn_.executar("PRAGMA mmap_size=0");
    // The staging folder first: a filing again at the first opening writes
    // through it.
    _limpar_temporarios();
    _criar_tabelas(log, progresso);
}

// Files are written in a staging folder inside the xml tree (the same disk,
// so the rename into place is atomic) whose name no document can take. What a
// killed process left there is removed here; a process still alive keeps
// its files.
void Armazenamento::_limpar_temporarios() noexcept {
    try {
        const fs::path pasta = pasta_xml_ / ".gravando";
        struct stat st {};
        if (::lstat(pasta.c_str(), &st) != 0) {
            if (::mkdir(pasta.c_str(), 0700) != 0 || ::lstat(pasta.c_str(), &st) != 0) return;
        }
        if (!S_ISDIR(st.st_mode)) return;  // never a link: files would be written elsewhere
        temporarios_ = pasta;
        std::error_code ec;
        for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
            dorvalen::remover_se_orfao(it->path());
        }
    } catch (...) {
    }
}

Armazenamento::~Armazenamento() { fechar(); }

namespace {

// Version of the layout this program leaves in `PRAGMA user_version`: the
// migration and its one-time passes run only below it, so opening a store
// already migrated costs the same however many rows it holds.
//   1: indexes for the browser's filters and order, the key and the file;
//      the queue of NFS-e rows whose national key is still to be sought.
//   2: indexes for a model or a role alone, in the list's order.
//   3: the trigram index of the four searched columns, filled as searches
//      need it.
//   5: count and total of the rows per company, model, role and day, and per
//      month, kept by triggers (the browser's total without a scan).
//   6: the rows filed under keys and CNPJs whose letters an older version
//      dropped, filed again under the real ones (no change of layout).
constexpr int VERSAO_ESQUEMA = 6;
// The last version that changed the tables.
constexpr int VERSAO_TABELAS = 5;

// The searched columns in a full-text table of trigrams without a copy of
// the text and without positions (each trigram names its rows only). It
// only narrows the rows the search's LIKE then decides, so it may hold more
// than the truth but never less.
//
// Filing writes nothing to it, so a document costs no more to file: the
// rows above its mark (`notas_busca_marca.ate`, the highest rowid indexed)
// are indexed after the commit of a group (an import's, a download page's)
// once enough of them wait (indexar_novas), and the few left are read
// by the search itself, which indexes them when it can write
// (_indexar_busca). A change of a searched column or a removal of a row below
// the mark is noted in `notas_busca_mudadas` with the values the index holds
// for that row (a contentless table must be given them to take them out);
// the search reads those rows too, until it brings the index up to date.
// The triggers write plain tables only: a write to the full-text table
// would make every filing keep a statement journal. A removal at the top of
// the table lowers the mark, so a rowid taken again by a new row is above it.
#define DORVALEN_BUSCA_VALORES(r) r ".numero, " r ".nome_prestador, " r ".cnpj_prestador, " r ".chave"
#define DORVALEN_BUSCA_ANOTAR                                                                          \
    "INSERT INTO notas_busca_mudadas (linha, numero, nome_prestador, cnpj_prestador, chave) "          \
    "SELECT old.rowid, " DORVALEN_BUSCA_VALORES("old") " "                                             \
    "WHERE NOT EXISTS (SELECT 1 FROM notas_busca_mudadas WHERE linha = old.rowid); "
constexpr std::string_view ESQUEMA_BUSCA =
    "CREATE VIRTUAL TABLE IF NOT EXISTS notas_busca USING fts5("
    "numero, nome_prestador, cnpj_prestador, chave, content='', columnsize=0, detail=none, tokenize='trigram');"
    // Pending trigrams kept in memory up to 16 MiB before they go to disk:
    // indexing many rows at once writes fewer segments (half the time).
    "INSERT INTO notas_busca (notas_busca, rank) VALUES ('hashsize', 16777216);"
    "CREATE TABLE IF NOT EXISTS notas_busca_marca (ate INTEGER);"
    "INSERT INTO notas_busca_marca (ate) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM notas_busca_marca);"
    // No constraint, not even NOT NULL: one that can fail inside a trigger
    // would also cost each filing a statement journal. The trigger keeps one
    // entry per row.
    "CREATE TABLE IF NOT EXISTS notas_busca_mudadas (linha INTEGER, numero, nome_prestador, "
    "cnpj_prestador, chave);"
    "CREATE INDEX IF NOT EXISTS notas_busca_mudadas_linha ON notas_busca_mudadas (linha);"
    "CREATE TRIGGER IF NOT EXISTS notas_busca_mudar AFTER UPDATE OF numero, nome_prestador, cnpj_prestador, chave "
    "ON notas WHEN old.rowid <= (SELECT ate FROM notas_busca_marca) AND (old.numero IS NOT new.numero "
    "OR old.nome_prestador IS NOT new.nome_prestador OR old.cnpj_prestador IS NOT new.cnpj_prestador "
    "OR old.chave IS NOT new.chave) BEGIN " DORVALEN_BUSCA_ANOTAR "END;"
    "CREATE TRIGGER IF NOT EXISTS notas_busca_apagar AFTER DELETE ON notas "
    "WHEN old.rowid <= (SELECT ate FROM notas_busca_marca) BEGIN " DORVALEN_BUSCA_ANOTAR
    "UPDATE notas_busca_marca SET ate = (SELECT COALESCE(MAX(rowid), 0) FROM notas) "
    "WHERE ate > (SELECT COALESCE(MAX(rowid), 0) FROM notas); END;";
// Brings the index up to date, in one write transaction: the noted rows
// first (their old values out, the current ones in while still below the
// mark), then at most ?1 rows above the mark.
constexpr std::string_view INDEXAR_BUSCA[] = {
    // One statement an element, each over several lines.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    "INSERT INTO notas_busca (notas_busca, rowid, numero, nome_prestador, cnpj_prestador, chave) "
    "SELECT 'delete', linha, numero, nome_prestador, cnpj_prestador, chave FROM notas_busca_mudadas",
    "INSERT INTO notas_busca (rowid, numero, nome_prestador, cnpj_prestador, chave) "
    "SELECT rowid, " DORVALEN_BUSCA_VALORES("notas") " FROM notas "
    "WHERE rowid IN (SELECT linha FROM notas_busca_mudadas) AND rowid <= (SELECT ate FROM notas_busca_marca)",
    "DELETE FROM notas_busca_mudadas",
    "INSERT INTO notas_busca (rowid, numero, nome_prestador, cnpj_prestador, chave) "
    "SELECT rowid, " DORVALEN_BUSCA_VALORES("notas") " FROM notas "
    "WHERE rowid > (SELECT ate FROM notas_busca_marca) AND rowid <= (SELECT ate FROM notas_busca_marca) + ?1",
    "UPDATE notas_busca_marca SET ate = MIN(ate + ?1, (SELECT COALESCE(MAX(rowid), 0) FROM notas))",
};
#undef DORVALEN_BUSCA_ANOTAR
#undef DORVALEN_BUSCA_VALORES

// Count and value total of the rows per company, model, role and day
// (`notas_totais_dia`) and per company, model, role and month
// (`notas_totais_mes`, the first seven characters of data_iso), so that the
// total of a filter without text reads a few hundred of these rows and not
// the table: the months wholly inside the dates from the second table, the
// first and last month's days from the first. Each key column holds the
// row's own value (null included, compared with IS), so every condition of
// the filter means what it means on the table.
//
// The values are kept in whole cents (`centavos`, exact under any number of
// additions and removals); a value that is not a whole number of cents, too
// large for that, or not a number is counted in `avulsos`, and a total that
// meets one is summed from the rows themselves. A group never stays with no
// row: a removal takes it out with its last row.
//
// Like the trigram index, the tables hold the rows up to a mark
// (`notas_totais_marca.ate`, the highest rowid counted), so that filing a
// new row writes nothing more: the rows above the mark are added by a
// group's commit (_somar_novas), and a total reads those still above it
// itself. A change of a counted column or a removal of a row at or below the
// mark is applied by the triggers, which write plain tables only. A removal
// at the top lowers the mark, so a rowid taken again by a new row is above it.
#define DORVALEN_CENTAVOS(v)                                                                        \
    "CASE WHEN typeof(" v ") IN ('integer','real') AND abs(" v ") < 1e9 "                           \
    "AND abs(" v " * 100 - round(" v " * 100)) < 1e-4 THEN CAST(round(" v " * 100) AS INTEGER) ELSE 0 END"
#define DORVALEN_AVULSO(v)                                                                          \
    "CASE WHEN " v " IS NULL OR (typeof(" v ") IN ('integer','real') AND abs(" v ") < 1e9 "         \
    "AND abs(" v " * 100 - round(" v " * 100)) < 1e-4) THEN 0 ELSE 1 END"
// A row's contributions: events are counted apart and add nothing to the
// total (the condition is the negation of SQL_NAO_EVENTO).
#define DORVALEN_E_EVENTO(r) "COALESCE(" r ".tipo, '') LIKE 'Evento%'"
#define DORVALEN_CENT_LINHA(r) "CASE WHEN " DORVALEN_E_EVENTO(r) " THEN 0 ELSE " DORVALEN_CENTAVOS(r ".valor_num") " END"
#define DORVALEN_AVUL_LINHA(r) "CASE WHEN " DORVALEN_E_EVENTO(r) " THEN 0 ELSE " DORVALEN_AVULSO(r ".valor_num") " END"
#define DORVALEN_EVT_LINHA(r) "CASE WHEN " DORVALEN_E_EVENTO(r) " THEN 1 ELSE 0 END"
#define DORVALEN_CHAVE_MES(r)                                                                       \
    "empresa_cnpj IS " r ".empresa_cnpj AND modelo IS " r ".modelo AND papel IS " r ".papel "       \
    "AND mes IS substr(" r ".data_iso, 1, 7)"
#define DORVALEN_CHAVE_DIA(r) DORVALEN_CHAVE_MES(r) " AND dia IS " r ".data_iso"
#define DORVALEN_MARCA_TOTAIS "(SELECT ate FROM notas_totais_marca)"
// Adds (sinal "+") or takes away (sinal "-") row `r` in both tables.
#define DORVALEN_TOTAIS_MUDAR(r, sinal)                                                                        \
    "UPDATE notas_totais_dia SET qtd = qtd " sinal " 1, centavos = centavos " sinal " " DORVALEN_CENT_LINHA(r)  \
    ", avulsos = avulsos " sinal " " DORVALEN_AVUL_LINHA(r) ", eventos = eventos " sinal " " DORVALEN_EVT_LINHA(r) \
    " WHERE " DORVALEN_CHAVE_DIA(r) "; "                                                                        \
    "UPDATE notas_totais_mes SET qtd = qtd " sinal " 1, centavos = centavos " sinal " " DORVALEN_CENT_LINHA(r)  \
    ", avulsos = avulsos " sinal " " DORVALEN_AVUL_LINHA(r) ", eventos = eventos " sinal " " DORVALEN_EVT_LINHA(r) \
    " WHERE " DORVALEN_CHAVE_MES(r) "; "
#define DORVALEN_TOTAIS_NOVO(r)                                                                                \
    "INSERT INTO notas_totais_dia (empresa_cnpj, modelo, papel, mes, dia, qtd, centavos, avulsos, eventos) "  \
    "SELECT " r ".empresa_cnpj, " r ".modelo, " r ".papel, substr(" r ".data_iso, 1, 7), " r ".data_iso, 0, 0, 0, 0 " \
    "WHERE NOT EXISTS (SELECT 1 FROM notas_totais_dia WHERE " DORVALEN_CHAVE_DIA(r) "); "                     \
    "INSERT INTO notas_totais_mes (empresa_cnpj, modelo, papel, mes, qtd, centavos, avulsos, eventos) "       \
    "SELECT " r ".empresa_cnpj, " r ".modelo, " r ".papel, substr(" r ".data_iso, 1, 7), 0, 0, 0, 0 "         \
    "WHERE NOT EXISTS (SELECT 1 FROM notas_totais_mes WHERE " DORVALEN_CHAVE_MES(r) "); "                     \
    DORVALEN_TOTAIS_MUDAR(r, "+")
#define DORVALEN_TOTAIS_SAIR(r)                                                                                \
    DORVALEN_TOTAIS_MUDAR(r, "-")                                                                              \
    "DELETE FROM notas_totais_dia WHERE " DORVALEN_CHAVE_DIA(r) " AND qtd = 0; "                              \
    "DELETE FROM notas_totais_mes WHERE " DORVALEN_CHAVE_MES(r) " AND qtd = 0; "
// The rows above the mark, per day. They are found by their rowids and then
// sorted: left to itself the planner walks the whole of notas_empresa_filtro
// (already in the grouping's order) to pick them out, so each group's
// catch-up would read every row filed before it.
#define DORVALEN_NOVAS_DIA \
    "(SELECT empresa_cnpj, modelo, papel, substr(data_iso, 1, 7) AS mes, data_iso AS dia, COUNT(*) AS qtd, "  \
    "SUM(" DORVALEN_CENT_LINHA("notas") ") AS centavos, SUM(" DORVALEN_AVUL_LINHA("notas") ") AS avulsos, "   \
    "SUM(" DORVALEN_EVT_LINHA("notas") ") AS eventos "                                                        \
    "FROM notas NOT INDEXED WHERE rowid > " DORVALEN_MARCA_TOTAIS " GROUP BY empresa_cnpj, modelo, papel, data_iso)"
#define DORVALEN_MESMO_GRUPO(t, n)                                                                             \
    t ".empresa_cnpj IS " n ".empresa_cnpj AND " t ".modelo IS " n ".modelo AND " t ".papel IS " n ".papel "  \
    "AND " t ".mes IS " n ".mes"
constexpr std::string_view ESQUEMA_TOTAIS =
    "CREATE TABLE IF NOT EXISTS notas_totais_dia (empresa_cnpj, modelo, papel, mes, dia, qtd INTEGER, "
    "centavos INTEGER, avulsos INTEGER, eventos INTEGER);"
    "CREATE INDEX IF NOT EXISTS notas_totais_dia_chave ON notas_totais_dia (mes, dia, empresa_cnpj, modelo, papel);"
    "CREATE TABLE IF NOT EXISTS notas_totais_mes (empresa_cnpj, modelo, papel, mes, qtd INTEGER, "
    "centavos INTEGER, avulsos INTEGER, eventos INTEGER);"
    "CREATE INDEX IF NOT EXISTS notas_totais_mes_chave ON notas_totais_mes (empresa_cnpj, modelo, papel, mes);"
    "CREATE TABLE IF NOT EXISTS notas_totais_marca (ate INTEGER);"
    "DELETE FROM notas_totais_dia; DELETE FROM notas_totais_mes; DELETE FROM notas_totais_marca;"
    "INSERT INTO notas_totais_marca (ate) VALUES (0);"
    "INSERT INTO notas_totais_dia (empresa_cnpj, modelo, papel, mes, dia, qtd, centavos, avulsos, eventos) "
    "SELECT * FROM " DORVALEN_NOVAS_DIA ";"
    "INSERT INTO notas_totais_mes (empresa_cnpj, modelo, papel, mes, qtd, centavos, avulsos, eventos) "
    "SELECT empresa_cnpj, modelo, papel, mes, SUM(qtd), SUM(centavos), SUM(avulsos), SUM(eventos) "
    "FROM notas_totais_dia GROUP BY empresa_cnpj, modelo, papel, mes;"
    "UPDATE notas_totais_marca SET ate = (SELECT COALESCE(MAX(rowid), 0) FROM notas);"
    "CREATE TRIGGER IF NOT EXISTS notas_totais_apagar AFTER DELETE ON notas "
    "WHEN old.rowid <= " DORVALEN_MARCA_TOTAIS " BEGIN " DORVALEN_TOTAIS_SAIR("old")
    "UPDATE notas_totais_marca SET ate = (SELECT COALESCE(MAX(rowid), 0) FROM notas) "
    "WHERE ate > (SELECT COALESCE(MAX(rowid), 0) FROM notas); END;"
    "CREATE TRIGGER IF NOT EXISTS notas_totais_mudar AFTER UPDATE OF empresa_cnpj, modelo, papel, data_iso, "
    "valor_num, tipo ON notas WHEN old.rowid <= " DORVALEN_MARCA_TOTAIS " AND (old.empresa_cnpj IS NOT "
    "new.empresa_cnpj OR old.modelo IS NOT new.modelo OR old.papel IS NOT new.papel OR old.data_iso IS NOT "
    "new.data_iso OR old.valor_num IS NOT new.valor_num OR old.tipo IS NOT new.tipo) BEGIN " DORVALEN_TOTAIS_SAIR("old") DORVALEN_TOTAIS_NOVO("new") "END;";
// Adds the rows above the mark to the tables, in one write transaction:
// the groups they share with the tables first, then the groups they start.
// The new rows are read and grouped by day once, into a table of this
// connection's own (kept in memory while a batch runs); the four writes and
// the months' groups read that. It is emptied at the end (a failure rolls
// it back with the rest), so each run finds it empty.
#define DORVALEN_NOVAS_MES_DE_DIAS                                                           \
    "(SELECT empresa_cnpj, modelo, papel, mes, SUM(qtd) AS qtd, SUM(centavos) AS centavos, " \
    "SUM(avulsos) AS avulsos, SUM(eventos) AS eventos FROM temp.notas_novas_dia "            \
    "GROUP BY empresa_cnpj, modelo, papel, mes)"
constexpr std::string_view SOMAR_NOVAS[] = {
    "CREATE TEMP TABLE IF NOT EXISTS notas_novas_dia AS SELECT * FROM " DORVALEN_NOVAS_DIA " LIMIT 0",
    "INSERT INTO temp.notas_novas_dia SELECT * FROM " DORVALEN_NOVAS_DIA,
    "UPDATE notas_totais_dia AS t SET qtd = t.qtd + n.qtd, centavos = t.centavos + n.centavos, "
    "avulsos = t.avulsos + n.avulsos, eventos = t.eventos + n.eventos FROM temp.notas_novas_dia AS n "
    "WHERE " DORVALEN_MESMO_GRUPO("t", "n") " AND t.dia IS n.dia",
    "INSERT INTO notas_totais_dia (empresa_cnpj, modelo, papel, mes, dia, qtd, centavos, avulsos, eventos) "
    "SELECT * FROM temp.notas_novas_dia AS n WHERE NOT EXISTS (SELECT 1 FROM notas_totais_dia AS t "
    "WHERE " DORVALEN_MESMO_GRUPO("t", "n") " AND t.dia IS n.dia)",
    "UPDATE notas_totais_mes AS t SET qtd = t.qtd + n.qtd, centavos = t.centavos + n.centavos, "
    "avulsos = t.avulsos + n.avulsos, eventos = t.eventos + n.eventos FROM " DORVALEN_NOVAS_MES_DE_DIAS
    " AS n WHERE " DORVALEN_MESMO_GRUPO("t", "n"),
    "INSERT INTO notas_totais_mes (empresa_cnpj, modelo, papel, mes, qtd, centavos, avulsos, eventos) "
    "SELECT * FROM " DORVALEN_NOVAS_MES_DE_DIAS
    " AS n WHERE NOT EXISTS (SELECT 1 FROM notas_totais_mes AS t WHERE " DORVALEN_MESMO_GRUPO("t", "n") ")",
    "DELETE FROM temp.notas_novas_dia",
    "UPDATE notas_totais_marca SET ate = (SELECT COALESCE(MAX(rowid), 0) FROM notas)",
};
#undef DORVALEN_NOVAS_MES_DE_DIAS
// A row above the mark as a total reads it: its count, cents and odd value.
constexpr std::string_view TOTAIS_DA_LINHA = "1, " DORVALEN_CENT_LINHA("notas") ", " DORVALEN_AVUL_LINHA(
    "notas") ", " DORVALEN_EVT_LINHA("notas");
#undef DORVALEN_MESMO_GRUPO
#undef DORVALEN_NOVAS_DIA
#undef DORVALEN_TOTAIS_SAIR
#undef DORVALEN_TOTAIS_NOVO
#undef DORVALEN_TOTAIS_MUDAR
#undef DORVALEN_MARCA_TOTAIS
#undef DORVALEN_CHAVE_DIA
#undef DORVALEN_CHAVE_MES
#undef DORVALEN_EVT_LINHA
#undef DORVALEN_AVUL_LINHA
#undef DORVALEN_CENT_LINHA
#undef DORVALEN_E_EVENTO
#undef DORVALEN_AVULSO
#undef DORVALEN_CENTAVOS

int versao_do_banco(banco::Conexao& c) { return static_cast<int>(c.pragma_inteiro("user_version", 0)); }

// The company of the rows that have none: a received document belongs to
// its taker, an issued one to its issuer, any other to the taker, else the
// issuer.
constexpr std::string_view PREENCHER_EMPRESAS =
    "UPDATE notas SET empresa_cnpj=cnpj_tomador WHERE (empresa_cnpj IS NULL OR empresa_cnpj='') "
    "AND papel='RECEBIDA' AND cnpj_tomador IS NOT NULL AND cnpj_tomador<>'';"
    "UPDATE notas SET empresa_cnpj=cnpj_prestador WHERE (empresa_cnpj IS NULL OR empresa_cnpj='') "
    "AND papel='EMITIDA' AND cnpj_prestador IS NOT NULL AND cnpj_prestador<>'';"
    "UPDATE notas SET empresa_cnpj=COALESCE(NULLIF(cnpj_tomador,''),cnpj_prestador) "
    "WHERE (empresa_cnpj IS NULL OR empresa_cnpj='');";

// The list's indexes of the first layout, then of the second; each is a
// step of its own of an upgrade (a second or two on a million rows).
constexpr std::string_view INDICES_INICIAIS[] = {
    "CREATE INDEX IF NOT EXISTS notas_data ON notas (data_iso, nsu)",
    "CREATE INDEX IF NOT EXISTS notas_empresa ON notas (empresa_cnpj, data_iso, nsu)",
    "CREATE INDEX IF NOT EXISTS notas_empresa_filtro ON notas (empresa_cnpj, modelo, papel, data_iso, nsu)",
    "CREATE INDEX IF NOT EXISTS notas_modelo ON notas (modelo, papel, data_iso, nsu)",
    "CREATE INDEX IF NOT EXISTS notas_chave ON notas (chave)",
};
constexpr std::string_view INDICES_SEGUNDOS[] = {
    "CREATE INDEX IF NOT EXISTS notas_modelo_data ON notas (modelo, data_iso, nsu)",
    "CREATE INDEX IF NOT EXISTS notas_papel ON notas (papel, data_iso, nsu)",
};

// The steps of an upgrade from `versao`, numbered for the status line: the
// migration's (columns, model and company, each index, rows sharing a key,
// the totals), its commit, then the pass over the CNPJs with letters.
int etapas_da_atualizacao(int versao) {
    int n = 1;  // the pass over the CNPJs
    if (versao < VERSAO_TABELAS) ++n;  // the commit
    if (versao < 1) n += 3 + static_cast<int>(std::size(INDICES_INICIAIS));
    if (versao < 2) n += static_cast<int>(std::size(INDICES_SEGUNDOS));
    if (versao < 5) ++n;
    return n;
}

}  // namespace

// Tells the status line each step of an upgrade as it begins.
class Armazenamento::Etapas {
public:
    Etapas(const FuncaoLog& progresso, int total) : progresso_(progresso), total_(total) {}
    void proxima(std::string_view o_que) {
        ++feitas_;
        DORVALEN_ASSERT(feitas_ <= total_ && "an upgrade's step that etapas_da_atualizacao does not count");
        if (!progresso_) return;
        progresso_("Atualizando o banco de dados: " + std::string(o_que) + " (" + std::to_string(feitas_) + " de " +
                   std::to_string(total_) + ")…");
    }

private:
    const FuncaoLog& progresso_;
    int total_;
    int feitas_ = 0;
};

void Armazenamento::_criar_tabelas(const FuncaoLog& log, const FuncaoLog& progresso) {
    if (const int antes = versao_do_banco(conn_); antes < VERSAO_ESQUEMA) {
        bool migrou = false;
        Etapas etapas(progresso, etapas_da_atualizacao(antes));
        {
            // One write transaction, so that two openings of an old database
            // at once cannot both migrate it.
            banco::Transacao tx(conn_);
            const int versao = versao_do_banco(conn_);
            if (versao < VERSAO_TABELAS) {
                // Another opening may have migrated part of the way meanwhile
                // (fewer steps are then taken than counted).
                _migrar(versao, etapas);
                etapas.proxima("gravando o banco de dados atualizado");
                migrou = true;
            }
            tx.confirmar();
        }
        _apos_confirmar();
        if (migrou) {
            // Temporary files that earlier versions left beside the documents.
            std::error_code ec;
            for (fs::recursive_directory_iterator it(pasta_xml_, fs::directory_options::none, ec), fim;
                 !ec && it != fim; it.increment(ec)) {
                dorvalen::remover_se_orfao(it->path());
            }
        }
        // Filed again in groups of their own; the version moves only once
        // every group is committed, so a pass cut short runs again.
        etapas.proxima("conferindo os CNPJs com letras");
        if (_refazer_sem_letras(log, progresso)) {
            ignorar_operacional([&] {
                banco::Transacao tx(conn_);
                if (versao_do_banco(conn_) < VERSAO_ESQUEMA) {
                    conn_.executar("PRAGMA user_version = " + std::to_string(VERSAO_ESQUEMA));
                }
                tx.confirmar();
            });
        }
    }
    _preencher_chaves_nfse(progresso);
    _preencher_empresas();
}

void Armazenamento::_migrar(int versao, Etapas& etapas) {
    if (versao < 1) _migrar_inicial(etapas);
    if (versao < 2) {
        for (const auto sql : INDICES_SEGUNDOS) {
            etapas.proxima("criando os índices da lista");
            conn_.executar(sql);
        }
    }
    if (versao < 3) conn_.executar(ESQUEMA_BUSCA);
    if (versao < 5) {
        etapas.proxima("somando os totais por empresa e por mês");
        conn_.executar(ESQUEMA_TOTAIS);
    }
    conn_.executar("PRAGMA user_version = " + std::to_string(VERSAO_TABELAS));
}

// Any layout before the first version: tables, the columns added since the
// first releases, the first indexes and the one-time passes. The rows are
// given their model and company before the indexes exist: on a large table
// the same updates made after them cost as much again for each index that
// holds the column.
void Armazenamento::_migrar_inicial(Etapas& etapas) {
    etapas.proxima("acrescentando as colunas novas");
    conn_.executar(
        "CREATE TABLE IF NOT EXISTS controle_nsu ("
        "chave TEXT PRIMARY KEY, "
        "nsu INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS notas ("
        "id_doc TEXT PRIMARY KEY, "
        "nsu INTEGER, "
        "empresa_cnpj TEXT, "
        "modelo TEXT, "
        "papel TEXT, "
        "tipo TEXT, "
        "numero TEXT, "
        "data_emissao TEXT, "
        "data_iso TEXT, "
        "valor TEXT, "
        "valor_num REAL, "
        "cnpj_prestador TEXT, "
        "nome_prestador TEXT, "
        "cnpj_tomador TEXT, "
        "chave TEXT, "
        "arquivo TEXT, "
        "baixado_em TEXT);");
    std::set<std::string, std::less<>> existentes;
    {
        auto info = conn_.preparar("PRAGMA table_info(notas)");
        const int col_nome = info.indice("name");
        while (info.passo()) existentes.insert(info.texto(col_nome).value_or(""));
    }
    static constexpr std::pair<std::string_view, std::string_view> NOVAS[] = {
        {"data_iso", "TEXT"}, {"valor_num", "REAL"},   {"empresa_cnpj", "TEXT"},
        {"modelo", "TEXT"},   {"manifestado", "TEXT"}, {"manifestacao", "TEXT"},
    };
    for (const auto& [nome, tipo] : NOVAS) {
        if (!existentes.contains(nome)) {
            conn_.executar("ALTER TABLE notas ADD COLUMN " + std::string(nome) + " " + std::string(tipo));
        }
    }
    etapas.proxima("preenchendo o modelo e a empresa dos documentos");
    conn_.executar("UPDATE notas SET modelo='NFSE' WHERE modelo IS NULL OR modelo=''");
    conn_.executar(PREENCHER_EMPRESAS);
    for (const auto sql : INDICES_INICIAIS) {
        etapas.proxima("criando os índices da lista");
        conn_.executar(sql);
    }
    etapas.proxima("juntando os documentos repetidos");
    conn_.executar(
        "CREATE TABLE IF NOT EXISTS chaves_pendentes (id_doc TEXT PRIMARY KEY);"
        "INSERT OR IGNORE INTO chaves_pendentes (id_doc) "
        "SELECT id_doc FROM notas WHERE modelo='NFSE' AND (chave IS NULL OR chave='');");
    // Rows an earlier version left sharing one key become one.
    std::vector<std::string> repetidas;
    {
        auto c = conn_.preparar(
            "SELECT chave FROM notas WHERE chave IS NOT NULL AND chave<>'' GROUP BY chave HAVING COUNT(*) > 1");
        while (c.passo()) repetidas.push_back(c.texto(0).value_or(""));
    }
    for (const auto& k : repetidas) _unir_chave(k);
}

// Fills in the company of the rows that have none (PREENCHER_EMPRESAS). A
// look through the company index first, so an opening with nothing to fill
// takes no write lock.
void Armazenamento::_preencher_empresas() {
    ignorar_operacional([&] {
        {
            auto c = conn_.preparar(
                "SELECT 1 FROM notas WHERE empresa_cnpj IS NULL UNION ALL SELECT 1 FROM notas WHERE empresa_cnpj='' "
                "LIMIT 1");
            if (!c.passo()) return;
        }
        banco::Transacao tx(conn_);
        conn_.executar(PREENCHER_EMPRESAS);
        tx.confirmar();
    });
}

// ---- checkpoints ----

std::int64_t Armazenamento::get_ultimo_nsu(std::string_view cnpj, std::string_view ambiente) {
    auto c = conn_.preparar("SELECT nsu FROM controle_nsu WHERE chave = ?");
    c.ligar(1, chave_nsu(cnpj, ambiente));
    if (!c.passo()) return 0;
    return c.inteiro(c.indice("nsu")).value_or(0);
}

void Armazenamento::_gravar_nsu(std::string_view cnpj, std::string_view ambiente, std::int64_t nsu) {
    auto c = conn_.preparar(
        "INSERT INTO controle_nsu (chave, nsu) VALUES (?, ?) "
        "ON CONFLICT(chave) DO UPDATE SET nsu = excluded.nsu");
    c.ligar_todos(chave_nsu(cnpj, ambiente), nsu).executar();
}

void Armazenamento::set_ultimo_nsu(std::string_view cnpj, std::string_view ambiente, std::int64_t nsu) {
    DORVALEN_ASSERT(!_lote_aberto() && "only inserir_nota may write while an import batch is open");
    banco::Transacao tx(conn_);
    _gravar_nsu(cnpj, ambiente, nsu);
    tx.confirmar();
}

void Armazenamento::set_ultimo_nsu(std::string_view cnpj, std::string_view ambiente, std::string_view nsu) {
    const std::string t = dorvalen::texto::strip(nsu);
    std::string_view v = t;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    std::int64_t n = 0;
    const auto [fim, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || ec != std::errc() || fim != v.data() + v.size()) {
        throw ErroValor("NSU inválido: \"" + std::string(nsu) + "\" não é um número inteiro.");
    }
    set_ultimo_nsu(cnpj, ambiente, n);
}

void Armazenamento::checkpoint() {
    // Inside a batch SQLite refuses with an error of the kind ignored here,
    // and the checkpoint would silently not happen.
    DORVALEN_ASSERT(!_lote_aberto() && "no checkpoint while an import batch is open");
    ignorar_operacional([&] { conn_.preparar("PRAGMA wal_checkpoint(TRUNCATE)").executar(); });
}

void Armazenamento::fechar() noexcept {
    consultas_.clear();
    for (auto* c : {&upsert_, &busca_id_, &busca_chave_, &pendente_, &savepoint_, &liberar_, &desfazer_}) c->reset();
    conn_.fechar();
}

// ---- listing and totals ----

namespace {

// The trigram query that every row the search's LIKE "%texto%" can match
// also matches: every trigram of each stretch of at least three characters
// between the wildcards ('%' and '_'). Empty when there is no such stretch
// (or the text is not UTF-8): the search then reads the rows themselves.
std::string consulta_trigramas(const std::string& texto) {
    if (!dorvalen::texto::utf8_valido(texto)) return {};
    std::set<std::string, std::less<>> trigramas;
    std::size_t i = 0;
    while (i <= texto.size()) {
        const std::size_t fim = std::min(texto.find_first_of("%_", i), texto.size());
        const std::string_view trecho(texto.data() + i, fim - i);
        // Start of each character, then the three-character windows.
        std::vector<std::size_t> inicios;
        for (std::size_t k = 0; k < trecho.size();) {
            inicios.push_back(k);
            dorvalen::texto::utf8_proximo(trecho, k);
        }
        inicios.push_back(trecho.size());
        for (std::size_t k = 0; k + 3 < inicios.size(); ++k) {
            trigramas.emplace(trecho.substr(inicios[k], inicios[k + 3] - inicios[k]));
        }
        i = fim + 1;
    }
    std::string consulta;
    for (const auto& t : trigramas) {
        if (!consulta.empty()) consulta += " AND ";
        consulta += '"';
        for (const char ch : t) {
            if (ch == '"') consulta += '"';  // a quote inside a term is doubled
            consulta += ch;
        }
        consulta += '"';
    }
    return consulta;
}

// The text of a search as a CNPJ or key with letters is kept, when it is a
// piece of one written with its mask or in lower case ("12.abc.345",
// "2618 0812 ABC3"): the mask's characters dropped and the letters
// upper-cased, when that leaves at least three letters and digits only (a
// letter and a digit among them) and differs from the text in more than
// letter case. Empty otherwise, so a numeric text is sought as it was typed.
std::string texto_sem_mascara(std::string_view texto) {
    std::string n = dorvalen::normalizar_identificador(texto);
    bool digito = false, letra = false;
    for (const char c : n) {
        if (c >= '0' && c <= '9') digito = true;
        else if (c >= 'A' && c <= 'Z') letra = true;
        else return {};
    }
    if (!digito || !letra || n.size() < 3 || n == dorvalen::texto::maiusculas_ascii(texto)) return {};
    return n;
}

// The rows a text search must look at: those the trigram index names, those
// changed since it was brought up to date, and every row above its mark,
// all read in the statement's own snapshot. Its one parameter is the
// trigram query.
#define DORVALEN_CANDIDATOS                                                      \
    "SELECT rowid FROM notas_busca WHERE notas_busca MATCH ? UNION ALL "      \
    "SELECT linha FROM notas_busca_mudadas UNION ALL "                         \
    "SELECT rowid FROM notas WHERE rowid > (SELECT ate FROM notas_busca_marca)"

// Rows indexed by one write transaction (about half a second), so that
// another connection waiting to write is never held up for long.
constexpr std::int64_t INDEXAR_POR_VEZ = 100000;

// Rows above the trigram index's mark that a group's commit indexes: fewer
// are left to the next search, which reads or indexes them in a moment.
constexpr std::int64_t INDEXAR_APOS_LOTE = 1000;

// Rows above the totals' mark that a group's commit adds to them.
constexpr std::int64_t SOMAR_APOS_LOTE = 256;

// Rows above the totals' mark (filed outside a group, or by an older
// version) that a total adds to the tables before it reads them; fewer it
// reads itself.
constexpr std::int64_t SOMAR_NA_LEITURA = 4000;

// The most rows waiting that a search indexes, or a total adds to the
// tables, before it reads, on a store limited so (limitar_indexacao_na_leitura;
// about a tenth of a second's work): more are left to por_em_dia, which the
// window runs off its thread once it has opened a store so far behind, and
// the search or total reads them itself meanwhile, so that it never waits
// seconds on the index.
constexpr std::int64_t INDEXAR_NA_BUSCA = 20000;
constexpr std::int64_t SOMAR_NA_LEITURA_MAX = 50000;

}  // namespace

namespace {
// Gives the connection its usual busy wait back when a step that must never
// wait for the lock ends, however it ends.
struct DevolveEspera {
    banco::Conexao& c;
    ~DevolveEspera() { c.tempo_espera(BUSY_TIMEOUT_MS); }
};
}  // namespace

// What the text index lacks: the rows above its mark and the rows noted
// as changed since it took them (counted up to `ate_mudadas`).
std::pair<std::int64_t, std::int64_t> Armazenamento::_fora_do_indice(std::int64_t ate_mudadas) {
    banco::Comando& c = _consulta(
        "SELECT (SELECT COALESCE(MAX(rowid), 0) FROM notas) - ate, "
        "(SELECT COUNT(*) FROM (SELECT 1 FROM notas_busca_mudadas LIMIT ?)) FROM notas_busca_marca");
    const Reiniciar reiniciar{c};
    c.ligar(1, ate_mudadas);
    if (!c.passo()) return {0, 0};
    return {std::max<std::int64_t>(c.inteiro(0).value_or(0), 0), c.inteiro(1).value_or(0)};
}

// The rows above the totals' mark added to them, in one write transaction.
void Armazenamento::_somar_uma_vez() {
    banco::Transacao tx(conn_);
    for (const auto sql : SOMAR_NOVAS) {
        banco::Comando& c = _consulta(std::string(sql));
        const Reiniciar reiniciar{c};
        c.executar();
    }
    tx.confirmar();
}

// One write transaction of the index's catch-up: the noted rows, then at
// most INDEXAR_POR_VEZ rows above the mark.
void Armazenamento::_indexar_uma_vez() {
    banco::Transacao tx(conn_);
    for (const auto sql : INDEXAR_BUSCA) {
        auto c = conn_.preparar(sql);
        if (sql.find("?1") != std::string_view::npos) c.ligar(1, INDEXAR_POR_VEZ);
        c.executar();
    }
    tx.confirmar();
}

// Brings the trigram index up to date, INDEXAR_POR_VEZ rows per write
// transaction, when at most `teto` rows wait (a search: INDEXAR_NA_BUSCA;
// a group's commit: however many, for its rows, indexar_novas). Stops, and
// leaves the rest to a later search, when the store cannot write at once:
// inside a batch's transaction, another connection writing (never waited
// for: the search reads the rows the index lacks itself), a read-only
// connection or file. Raises nothing of SQLite's.
bool Armazenamento::_indexar_busca(std::optional<std::int64_t> teto) {
    try {
        if (::sqlite3_get_autocommit(conn_.get()) == 0) return false;
        const DevolveEspera espera{conn_};
        // Rows that arrive meanwhile wait for the next search: at most the
        // transactions the rows above the mark need now, plus one.
        for (std::int64_t vezes = -1; vezes != 0; --vezes) {
            const auto [acima, mudadas] = _fora_do_indice(teto ? *teto + 1 : 1);
            if (acima == 0 && mudadas == 0) return true;
            if (vezes < 0) {
                if (teto && acima + mudadas > *teto) return false;
                vezes = acima / INDEXAR_POR_VEZ + 2;
            }
            conn_.tempo_espera(0);
            _indexar_uma_vez();
        }
    } catch (const banco::ErroBanco&) {
        // The index stays as it was; the search reads the rows it lacks.
    }
    return false;
}

bool Armazenamento::por_em_dia(const FuncaoLog& progresso, const FuncaoParar& parar) noexcept {
    auto dizer = [&](const std::string& texto) {
        if (progresso) progresso(texto);
    };
    try {
        DORVALEN_ASSERT(!_lote_aberto() && "the catch-up runs outside a batch");
        if (::sqlite3_get_autocommit(conn_.get()) == 0) return false;
        // The totals first, in one transaction: their catch-up groups the
        // rows by day in one pass, a second or two on a million rows.
        if (_acima_da_marca("notas_totais_marca") > 0) {
            dizer("Atualizando o banco de dados: somando os totais por empresa e por mês…");
            if (parar && parar()) return false;
            _somar_uma_vez();
        }
        auto [acima, mudadas] = _fora_do_indice(INDEXAR_POR_VEZ);
        const std::int64_t total = acima + mudadas;
        std::int64_t feitos = 0;
        // Rows filed meanwhile are taken too, within a bound: a writer
        // faster than the index would keep it going.
        for (std::int64_t vezes = total / INDEXAR_POR_VEZ + 4; acima > 0 || mudadas > 0; --vezes) {
            if (vezes == 0) return false;
            const std::int64_t pct = total > 0 ? std::min<std::int64_t>(100, feitos * 100 / total) : 100;
            dizer("Atualizando o índice de busca: " + std::to_string(pct) + "% (" + std::to_string(feitos) + " de " +
                  std::to_string(total) + " documento(s))…");
            if (parar && parar()) return false;
            _indexar_uma_vez();
            feitos = std::min(total, feitos + mudadas + std::min(acima, INDEXAR_POR_VEZ));
            std::tie(acima, mudadas) = _fora_do_indice(INDEXAR_POR_VEZ);
        }
        return true;
    } catch (...) {
        // What was committed stays; a later call, search or total goes on from there.
    }
    return false;
}

std::int64_t Armazenamento::_acima_da_marca(std::string_view tabela) {
    banco::Comando& c =
        _consulta("SELECT (SELECT COALESCE(MAX(rowid), 0) FROM notas) - ate FROM " + std::string(tabela));
    const Reiniciar reiniciar{c};
    return c.passo() ? c.inteiro(0).value_or(0) : 0;
}

// Adds the rows above the totals' mark to them, in one write transaction,
// when the store can write at once (else a total reads them itself). Raises
// nothing of SQLite's.
void Armazenamento::_somar_novas() {
    try {
        if (::sqlite3_get_autocommit(conn_.get()) == 0) return;
        const DevolveEspera espera{conn_};
        conn_.tempo_espera(0);
        _somar_uma_vez();
    } catch (const banco::ErroBanco&) {
        // The totals stay as they were; a total reads the rows above the mark.
    }
}

void Armazenamento::indexar_novas() noexcept {
    try {
        // A few pages of a download wait for the next commit (a total reads
        // them in a moment), so a page's commit seldom runs another write.
        if (_acima_da_marca("notas_totais_marca") >= SOMAR_APOS_LOTE) _somar_novas();
        // Rows far more than a group's (an upgrade's, another program's)
        // are left to por_em_dia and the searches.
        if (_acima_da_marca("notas_busca_marca") >= INDEXAR_APOS_LOTE) _indexar_busca(INDEXAR_NA_BUSCA);
    } catch (...) {
        // A total or a search reads what is left.
    }
}

std::string Armazenamento::_busca_indexada(const FiltroNotas& f, std::int64_t limite) {
    if (f.texto.empty()) return {};
    std::string consulta = consulta_trigramas(f.texto);
    if (consulta.empty()) return {};
    // A CNPJ or key typed with its mask is also sought as it is kept: the
    // rows either form names.
    if (const std::string sem_mascara = texto_sem_mascara(f.texto); !sem_mascara.empty()) {
        const std::string outra = consulta_trigramas(sem_mascara);
        if (outra.empty()) return {};
        consulta = "(" + consulta + ") OR (" + outra + ")";
    }
    _indexar_busca(leitura_limitada_ ? std::optional<std::int64_t>(INDEXAR_NA_BUSCA) : std::nullopt);
    // A text found in most rows is left to the ordered scan, which stops at
    // the list's limit; the candidates would all be fetched and sorted. With
    // a company the scan reads at most that company's rows: fewer candidates
    // are worth it, and counting them costs less.
    const std::int64_t teto = f.empresa.empty() ? std::max<std::int64_t>(2 * limite, 1000) : 2000;
    try {
        banco::Comando& c = _consulta("SELECT COUNT(*) FROM (" DORVALEN_CANDIDATOS " LIMIT ?)");
        const Reiniciar reiniciar{c};
        c.ligar_todos(consulta, teto);
        if (!c.passo() || c.inteiro(0).value_or(teto) >= teto) return {};
    } catch (const banco::ErroBanco&) {
        return {};  // an index that cannot be read: the rows themselves decide
    }
    return consulta;
}

std::pair<std::string, std::vector<std::string>> Armazenamento::_where(const FiltroNotas& f,
                                                                        const std::string& busca) const {
    // With a company the company's index leads (one company of many is the
    // narrowest cut the browser makes), unless model and role come with it
    // (their own index then): the unary "+" keeps the planner from walking
    // the rows of a whole model or role to find one company's. The rows the
    // trigram index names lead whenever it is used (they are fewer): every
    // other condition then only checks them.
    const bool indexada = !busca.empty();
    const bool so_empresa = !f.empresa.empty() && (f.modelo.empty() || f.papel.empty());
    std::vector<std::string> conds;
    std::vector<std::string> params;
    auto se = [&](const std::string& valor, const char* cond) {
        if (!valor.empty()) {
            conds.emplace_back(cond);
            params.push_back(valor);
        }
    };
    se(f.empresa, indexada ? "+empresa_cnpj = ?" : "empresa_cnpj = ?");
    se(f.modelo, so_empresa || indexada ? "+modelo = ?" : "modelo = ?");
    se(f.papel, so_empresa || indexada ? "+papel = ?" : "papel = ?");
    se(f.data_ini, indexada ? "+data_iso >= ?" : "data_iso >= ?");
    se(f.data_fim, indexada ? "+data_iso <= ?" : "data_iso <= ?");
    // The rows the trigram index names, which the LIKE below still decides.
    se(busca, "rowid IN (" DORVALEN_CANDIDATOS ")");
    if (!f.texto.empty()) {
        CondicaoTexto c = condicao_do_texto(f.texto);
        conds.push_back(std::move(c.sql));
        for (auto& v : c.valores) params.push_back(std::move(v));
    }
    std::string where;
    for (std::size_t i = 0; i < conds.size(); ++i) {
        where += i == 0 ? " WHERE " : " AND ";
        where += conds[i];
    }
    return {where, params};
}

#undef DORVALEN_CANDIDATOS

banco::Comando& Armazenamento::_consulta(const std::string& sql) {
    auto it = consultas_.find(sql);
    if (it == consultas_.end()) it = consultas_.emplace(sql, conn_.preparar(sql)).first;
    return it->second;
}

CondicaoTexto condicao_do_texto(std::string_view texto) {
    CondicaoTexto c;
    if (texto.empty()) return c;
    const std::string padrao = "%" + std::string(texto) + "%";
    c.sql = "(numero LIKE ? OR nome_prestador LIKE ? OR cnpj_prestador LIKE ? OR chave LIKE ?";
    c.valores.assign(4, padrao);
    if (const std::string sem_mascara = texto_sem_mascara(texto); !sem_mascara.empty()) {
        c.sql += " OR cnpj_prestador LIKE ? OR chave LIKE ?";
        c.valores.insert(c.valores.end(), 2, "%" + sem_mascara + "%");
    }
    c.sql += ")";
    return c;
}

std::vector<Nota> Armazenamento::listar_notas(const FiltroNotas& filtro, std::int64_t limite) {
    std::vector<Nota> notas;
    listar_notas(filtro, limite, notas);
    return notas;
}

void Armazenamento::listar_notas(const FiltroNotas& filtro, std::int64_t limite, std::vector<Nota>& destino) {
    const auto [where, params] = _where(filtro, _busca_indexada(filtro, limite));
    banco::Comando& c =
        _consulta("SELECT " + colunas_lista() + " FROM notas" + where + " ORDER BY data_iso DESC, nsu DESC LIMIT ?");
    const Reiniciar reiniciar{c};
    int i = 0;
    for (const auto& p : params) c.ligar(++i, p);
    c.ligar(++i, limite);
    destino.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(limite, 0, 10000)));
    // Every field of a row is written (a null one emptied), so nothing of
    // the row written over stays.
    std::size_t linhas = 0;
    while (c.passo()) {
        if (linhas == destino.size()) destino.emplace_back();
        Nota& n = destino[linhas++];
        for (int col = 0; col < static_cast<int>(std::size(COLUNAS_NOTA)); ++col) COLUNAS_NOTA[col].preenche(c, col, n);
    }
    destino.resize(linhas);
}

// The total from the tables of totals: the months wholly inside the dates
// (a month key after the first date's and before the last date's holds only
// rows inside them, whatever text the keys hold), then the days of the first
// and last months. Nothing when a group met holds a value that is not a
// whole number of cents, or the sum does not fit.
std::optional<ResumoNotas> Armazenamento::_resumo_agrupado(const FiltroNotas& f) {
    std::string comum;
    std::vector<const std::string*> params_comum;
    auto se = [&](const std::string& valor, const char* cond) {
        if (valor.empty()) return;
        comum += comum.empty() ? " WHERE " : " AND ";
        comum += cond;
        params_comum.push_back(&valor);
    };
    se(f.empresa, "empresa_cnpj = ?");
    se(f.modelo, "modelo = ?");
    se(f.papel, "papel = ?");
    std::string sql = "SELECT qtd, centavos, avulsos, eventos FROM notas_totais_mes" + comum;
    std::vector<const std::string*> params = params_comum;
    const bool datas = !f.data_ini.empty() || !f.data_fim.empty();
    auto juntar = [&](std::string& alvo, bool primeira) { alvo += primeira ? " WHERE " : " AND "; };
    if (!f.data_ini.empty()) {
        juntar(sql, params.empty());
        sql += "mes > substr(?, 1, 7)";
        params.push_back(&f.data_ini);
    }
    if (!f.data_fim.empty()) {
        juntar(sql, params.empty());
        sql += "mes < substr(?, 1, 7)";
        params.push_back(&f.data_fim);
    }
    if (datas) {
        std::string dias = "SELECT qtd, centavos, avulsos, eventos FROM notas_totais_dia" + comum;
        for (const auto* p : params_comum) params.push_back(p);
        juntar(dias, params_comum.empty());
        dias += "mes IN (";
        bool primeiro = true;
        for (const std::string* d : {&f.data_ini, &f.data_fim}) {
            if (d->empty()) continue;
            dias += primeiro ? "substr(?, 1, 7)" : ", substr(?, 1, 7)";
            primeiro = false;
            params.push_back(d);
        }
        dias += ")";
        if (!f.data_ini.empty()) {
            dias += " AND dia >= ?";
            params.push_back(&f.data_ini);
        }
        if (!f.data_fim.empty()) {
            dias += " AND dia <= ?";
            params.push_back(&f.data_fim);
        }
        sql += " UNION ALL " + dias;
    }
    // The rows above the mark, read in the statement's own snapshot, found
    // by their rowids (the unary "+" keeps the planner off the table's other
    // indexes).
    sql += " UNION ALL SELECT " + std::string(TOTAIS_DA_LINHA) +
           " FROM notas WHERE rowid > (SELECT ate FROM notas_totais_marca)";
    auto linha = [&](const std::string& valor, const char* cond) {
        if (valor.empty()) return;
        sql += cond;
        params.push_back(&valor);
    };
    linha(f.empresa, " AND +empresa_cnpj = ?");
    linha(f.modelo, " AND +modelo = ?");
    linha(f.papel, " AND +papel = ?");
    linha(f.data_ini, " AND +data_iso >= ?");
    linha(f.data_fim, " AND +data_iso <= ?");
    try {
        banco::Comando& c =
            _consulta("SELECT SUM(qtd), SUM(centavos), SUM(avulsos), SUM(eventos) FROM (" + sql + ")");
        const Reiniciar reiniciar{c};
        int i = 0;
        for (const auto* p : params) c.ligar(++i, *p);
        if (!c.passo()) return ResumoNotas{};
        if (c.inteiro(2).value_or(0) != 0) return std::nullopt;
        ResumoNotas r;
        r.eventos = c.inteiro(3).value_or(0);
        r.qtd = c.inteiro(0).value_or(0) - r.eventos;
        r.soma = static_cast<double>(c.inteiro(1).value_or(0)) / 100.0;
        return r;
    } catch (const banco::ErroBanco& e) {
        if (e.operacional()) throw;
        return std::nullopt;  // a sum past the integers': the rows decide
    }
}

ResumoNotas Armazenamento::resumo(const FiltroNotas& filtro) {
    if (filtro.texto.empty()) {
        // Rows filed outside a group (or by an older version) wait above the
        // mark; many of them are added first, when the store can write (on
        // a limited store, too many are read: por_em_dia adds those).
        if (const std::int64_t acima = _acima_da_marca("notas_totais_marca");
            acima >= SOMAR_NA_LEITURA && (!leitura_limitada_ || acima <= SOMAR_NA_LEITURA_MAX))
            _somar_novas();
        if (auto r = _resumo_agrupado(filtro)) return *r;
    }
    const auto [where, params] = _where(filtro, _busca_indexada(filtro, 10000));
    // Events are listed beside their documents but counted apart, and add
    // nothing to the total.
    banco::Comando& c = _consulta(std::string("SELECT COALESCE(SUM(") + SQL_NAO_EVENTO +
                                  "),0), COALESCE(SUM(CASE WHEN " + SQL_NAO_EVENTO +
                                  " THEN valor_num END),0), COUNT(*) FROM notas" + where);
    const Reiniciar reiniciar{c};
    int i = 0;
    for (const auto& p : params) c.ligar(++i, p);
    ResumoNotas r;
    if (c.passo()) {
        r.qtd = c.inteiro(0).value_or(0);
        r.soma = c.real(1).value_or(0.0);
        r.eventos = c.inteiro(2).value_or(0) - r.qtd;
    }
    return r;
}

std::int64_t Armazenamento::contar() {
    auto c = conn_.preparar("SELECT COUNT(*) c FROM notas");
    return c.passo() ? c.inteiro(c.indice("c")).value_or(0) : 0;
}

std::int64_t Armazenamento::contar_notas_empresa(std::string_view cnpj) {
    const std::string d = doc_normalizado(cnpj);
    if (d.empty()) return 0;
    auto c = conn_.preparar("SELECT COUNT(*) AS n FROM notas WHERE empresa_cnpj = ?");
    c.ligar(1, d);
    return c.passo() ? c.inteiro(c.indice("n")).value_or(0) : 0;
}

// ---- manifestation mark ----

namespace {
constexpr std::string_view ROTULO_CIENCIA = "Ciência";
}

bool manifestacao_conclusiva(std::string_view rotulo) { return !rotulo.empty() && rotulo != ROTULO_CIENCIA; }

void Armazenamento::marcar_manifestado(std::string_view chave, std::string_view quando, std::string_view rotulo,
                                       std::string_view id_doc) {
    DORVALEN_ASSERT(!_lote_aberto() && "only inserir_nota may write while an import batch is open");
    const std::string momento = quando.empty() ? agora_iso_local() : std::string(quando);
    // The awareness leaves a conclusive mark where it is.
    const std::string so_sem_conclusiva =
        rotulo == ROTULO_CIENCIA ? " AND COALESCE(manifestacao, '') IN ('', 'Ciência')" : "";
    if (!id_doc.empty()) {
        banco::Transacao tx(conn_);
        conn_.preparar("UPDATE notas SET manifestado=?, manifestacao=? WHERE id_doc=?" + so_sem_conclusiva)
            .ligar_todos(momento, rotulo, id_doc)
            .executar();
        tx.confirmar();
        return;
    }
    const std::string k = chave_normalizada(chave);
    if (k.empty()) return;
    banco::Transacao tx(conn_);
    conn_.preparar("UPDATE notas SET manifestado=?, manifestacao=? WHERE chave=?" + so_sem_conclusiva)
        .ligar_todos(momento, rotulo, k)
        .executar();
    tx.confirmar();
}

// ---- what an opening has left to do ----

namespace {

// Rows of a migration, files of the key back-fill and rows of the company
// back-fill that an opening takes in about a tenth of a second; more make
// it a long one.
constexpr std::int64_t MIGRAR_NA_ABERTURA = 10000;
constexpr std::int64_t CHAVES_NA_ABERTURA = 1000;
constexpr std::int64_t EMPRESAS_NA_ABERTURA = 20000;

}  // namespace

bool PendenciasLoja::abertura_demorada() const {
    return (esquema_antigo && linhas > MIGRAR_NA_ABERTURA) || chaves_a_ler > CHAVES_NA_ABERTURA ||
           sem_empresa > EMPRESAS_NA_ABERTURA;
}

bool PendenciasLoja::indice_atrasado() const {
    return esquema_antigo ? linhas > INDEXAR_NA_BUSCA
                          : fora_do_indice > INDEXAR_NA_BUSCA || fora_dos_totais > SOMAR_NA_LEITURA_MAX;
}

PendenciasLoja pendencias_da_loja(const fs::path& pasta_dados) noexcept {
    PendenciasLoja p;
    try {
        const fs::path db = pasta_dados / "nfse.db";
        std::error_code ec;
        if (!fs::is_regular_file(db, ec)) return p;
        banco::Conexao c(db, true);
        // One answer, a row count or the lack of a table, each read apart.
        auto numero = [&](std::string_view sql) -> std::int64_t {
            try {
                auto q = c.preparar(sql);
                return q.passo() ? q.inteiro(0).value_or(0) : 0;
            } catch (const banco::ErroBanco&) {
                return 0;
            }
        };
        const int versao = versao_do_banco(c);
        p.esquema_antigo = versao < VERSAO_ESQUEMA;
        p.linhas = numero("SELECT COALESCE(MAX(rowid), 0) FROM notas");
        // Counted only up to what makes the work long.
        p.chaves_a_ler = numero("SELECT COUNT(*) FROM (SELECT 1 FROM chaves_pendentes LIMIT " +
                                std::to_string(CHAVES_NA_ABERTURA + 1) + ")");
        if (versao >= 1) {
            // The company index answers both without reading the table.
            p.sem_empresa = numero("SELECT COUNT(*) FROM (SELECT 1 FROM notas WHERE empresa_cnpj IS NULL UNION ALL "
                                   "SELECT 1 FROM notas WHERE empresa_cnpj='' LIMIT " +
                                   std::to_string(EMPRESAS_NA_ABERTURA + 1) + ")");
        }
        if (versao >= VERSAO_TABELAS) {
            p.fora_do_indice =
                std::max<std::int64_t>(0, p.linhas - numero("SELECT ate FROM notas_busca_marca")) +
                numero("SELECT COUNT(*) FROM (SELECT 1 FROM notas_busca_mudadas LIMIT " +
                       std::to_string(INDEXAR_NA_BUSCA + 1) + ")");
            p.fora_dos_totais = std::max<std::int64_t>(0, p.linhas - numero("SELECT ate FROM notas_totais_marca"));
        } else {
            p.fora_do_indice = p.fora_dos_totais = p.linhas;
        }
    } catch (...) {
        return PendenciasLoja{};
    }
    return p;
}

}  // namespace nfse_core
