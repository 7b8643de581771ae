// The document store against bare baselines measured in the same run:
// - import of --docs generated documents (default 100,000; NFS-e with
//   50-character national keys) into a fresh data folder, against reading,
//   recognising and writing the same files flat (folders of 1,000, one write
//   per document with the store's line ends, each file parsed once as the
//   import parses it, no database) with the import's threads and made as
//   durable as the import makes them (goal: import within 2 times that
//   baseline); the same work on one thread without flushing is printed for
//   reference;
// - over a store of --linhas rows (default 1,000,000, 50 companies):
//   listar_notas with no filter and with the browser's filters against a
//   bare loop that reads the same result rows (every column) from a table
//   holding only them (goal: within 1.5 times; with a text search, which
//   must go through the text index, for reference); one company's newest
//   10,000 (goal: under 0.2 s); a text found in few rows, and the first such
//   searches after the rows arrived, which bring the text index up to date;
//   resumo against the bare SELECT; opening the migrated store against
//   opening an empty one (goal: within 2 times).
// Library flags (--benchmark_filter=…) are accepted as well.
#include "base/arquivos.hpp"
#include "base/pastas.hpp"
#include "base/texto.hpp"
#include "base/xml_leitor.hpp"
#include "store/importacao_interno.hpp"
#include "store/armazenamento.hpp"
#include "store/importacao.hpp"
#include "store/reconhecimento.hpp"

#include "dados_gerados.hpp"
#include "relator.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

long DOCS_IMPORTACAO = 100000;
long LINHAS_LISTAGEM = 1000000;

const std::vector<std::string>& EMPRESAS = bench::empresas();
using bench::digitos;
using bench::numero_fixo;

// A unique, well-formed access key per document.
std::string chave(int i, const char* modelo) {
    return "352405" + std::string("11222333000181") + modelo + "001" + numero_fixo(i, 9) + "1" + numero_fixo(i, 9);
}

std::string parte(std::mt19937& g) { return g() % 2 ? EMPRESAS[g() % EMPRESAS.size()] : digitos(g, 14); }

std::string nfe(std::mt19937& g, int i) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
                    "versao=\"4.00\"><NFe><infNFe Id=\"NFe" + chave(i, "55") + "\" versao=\"4.00\"><ide><cUF>35</cUF>"
                    "<natOp>Venda de mercadoria</natOp><mod>55</mod><serie>1</serie><nNF>" + std::to_string(i) +
                    "</nNF><dhEmi>2024-0" + std::to_string(1 + g() % 9) + "-1" + std::to_string(g() % 10) +
                    "T10:22:33-03:00</dhEmi></ide>\n<emit><CNPJ>" + parte(g) + "</CNPJ><xNome>Distribuidora "
                    "Exemplo de Ferragens Ltda</xNome><enderEmit><xLgr>Rua das Flores</xLgr><nro>100</nro><xMun>São "
                    "Paulo</xMun><UF>SP</UF></enderEmit></emit>\n<dest><CNPJ>" + parte(g) + "</CNPJ><xNome>Comprador "
                    "&amp; Filhos S.A.</xNome></dest>\n";
    const int itens = 1 + static_cast<int>(g() % 8);
    for (int k = 1; k <= itens; ++k) {
        x += "<det nItem=\"" + std::to_string(k) + "\"><prod><cProd>" + digitos(g, 6) + "</cProd><xProd>Parafuso "
             "sextavado zincado M8 x 40 mm</xProd><NCM>73181500</NCM><CFOP>5102</CFOP><qCom>100.0000</qCom>"
             "<vProd>45.00</vProd></prod><imposto><ICMS><ICMS00><CST>00</CST><vICMS>8.10</vICMS></ICMS00></ICMS>"
             "</imposto></det>\n";
    }
    x += "<total><ICMSTot><vNF>" + std::to_string(45 * itens) + ".00</vNF></ICMSTot></total></infNFe>"
         "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>" + std::string(344, 'A') +
         "</SignatureValue><KeyInfo><X509Data><X509Certificate>" + std::string(1800, 'B') +
         "</X509Certificate></X509Data></KeyInfo></Signature></NFe><protNFe versao=\"4.00\"><infProt><chNFe>" +
         chave(i, "55") + "</chNFe><cStat>100</cStat></infProt></protNFe></nfeProc>\n";
    return x;
}

std::string cte(std::mt19937& g, int i) {
    std::string partes;
    for (const char* bloco : {"rem", "exped", "receb", "dest"}) {
        partes += std::string("<") + bloco + "><CNPJ>" + parte(g) + "</CNPJ><xNome>Parte " + bloco +
                  " Comércio Ltda</xNome></" + bloco + ">\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" "
           "versao=\"4.00\"><CTe><infCte Id=\"CTe" + chave(i, "57") + "\" versao=\"4.00\"><ide><mod>57</mod><nCT>" +
           std::to_string(i) + "</nCT><dhEmi>2024-05-18T08:00:00-03:00</dhEmi><toma4><CNPJ>" + parte(g) +
           "</CNPJ></toma4></ide>\n<emit><CNPJ>" + parte(g) + "</CNPJ><xNome>Transportadora Rápida Ltda</xNome>"
           "</emit>\n" + partes + "<vPrest><vTPrest>350.00</vTPrest><vRec>350.00</vRec></vPrest></infCte>"
           "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>" + std::string(344, 'A') +
           "</SignatureValue></Signature></CTe></cteProc>\n";
}

std::string nfse(std::mt19937& g, int i) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\" "
           "versao=\"1.00\"><infNFSe Id=\"NFS3550308" + digitos(g, 34) + numero_fixo(i, 9) + "\"><xLocEmi>São "
           "Paulo</xLocEmi><nNFSe>" + std::to_string(i) + "</nNFSe><dhProc>2024-05-17T10:22:33-03:00</dhProc>\n"
           "<emit><CNPJ>" + parte(g) + "</CNPJ><xNome>Prestadora de Serviços Exemplo Ltda</xNome></emit>\n"
           "<valores><vLiq>1500.00</vLiq></valores><DPS versao=\"1.00\"><infDPS Id=\"DPS" + digitos(g, 42) +
           "\"><dhEmi>2024-05-16T09:00:00-03:00</dhEmi><prest><CNPJ>" + parte(g) + "</CNPJ></prest>\n<toma><CNPJ>" +
           parte(g) + "</CNPJ><xNome>Tomador</xNome></toma><serv><cServ><xDescServ>Desenvolvimento de sistema"
           "</xDescServ></cServ></serv></infDPS></DPS></infNFSe></NFSe>\n";
}

fs::path pasta_temporaria(const char* nome) {
    std::string modelo = (plataforma::pasta_temporaria() / (std::string(nome) + "-XXXXXX")).string();
    if (!::mkdtemp(modelo.data())) std::abort();
    return modelo;
}

void sincronizar_disco(const fs::path& pasta) {
    const int d = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::syncfs(d);
        ::close(d);
    }
}

// The generated documents, written once into a source folder.
struct Origem {
    fs::path raiz = pasta_temporaria("dorvalen-bench-origem");
    std::vector<fs::path> arquivos;
    Origem() {
        std::mt19937 g(20240517);
        for (int i = 0; i < static_cast<int>(DOCS_IMPORTACAO); ++i) {
            const fs::path p = raiz / ("lote" + std::to_string(i / 1000)) / ("doc" + std::to_string(i) + ".xml");
            fs::create_directories(p.parent_path());
            const int tipo = i % 10;
            std::ofstream(p, std::ios::binary) << (tipo < 5 ? nfe(g, i) : tipo < 7 ? cte(g, i) : nfse(g, i));
        }
        arquivos = nfse_core::listar_xmls(raiz);
        // On disk before any timing: else the first run of whichever
        // benchmark flushes first would also write these.
        sincronizar_disco(raiz);
    }
    ~Origem() {
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }
};

const Origem& origem() {
    static const Origem o;
    return o;
}

// The store's line ends: CR LF for each bare line feed.
std::string com_crlf(std::string_view b) {
    std::string s;
    s.reserve(b.size() + b.size() / 32);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == '\n' && (i == 0 || b[i - 1] != '\r')) s += '\r';
        s += b[i];
    }
    return s;
}

// Reads, recognises and writes document `n` flat (folders of 1,000 made
// beforehand, one write per document); false when it is not recognised or
// has no key. Each step as the import takes it: the file read whole, the
// text checked as UTF-8 and parsed once, the NF-e/CT-e record with its
// parties (else the NFS-e one), the file written with the store's line ends.
bool gravar_plano(const fs::path& origem_arq, const fs::path& destino, std::size_t n) {
    const std::optional<std::string> bytes = dorvalen::ler_arquivo_inteiro(origem_arq);
    if (!bytes || !dorvalen::texto::utf8_valido(*bytes)) return false;
    const auto doc = dorvalen::xml::Documento::ler(*bytes);
    if (!doc) return false;
    auto m = nfse_core::_meta_import_dfe(*doc);
    if (!m) m = nfse_core::parse_nfse(*doc);
    if (!m || m->chave.size() < 44) return false;
    const fs::path p = destino / ("p" + std::to_string(n / 1000)) / (m->chave + ".xml");
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = dorvalen::gravar_tudo(fd, com_crlf(*bytes));
    return ::close(fd) == 0 && ok;
}

fs::path destino_plano(std::size_t total) {
    const fs::path destino = pasta_temporaria("dorvalen-bench-base");
    for (std::size_t n = 0; n < total; n += 1000) fs::create_directories(destino / ("p" + std::to_string(n / 1000)));
    return destino;
}

// The import's reader threads (store/importacao.cpp).
unsigned leitores_da_importacao() { return std::thread::hardware_concurrency() >= 4 ? 2 : 1; }

// One thread, no flush: what reading, recognising and writing cost alone
// (for reference: nothing is made durable).
void BM_ImportacaoBase(benchmark::State& state) {
    const auto& o = origem();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path destino = destino_plano(o.arquivos.size());
        state.ResumeTiming();
        for (std::size_t n = 0; n < o.arquivos.size(); ++n) {
            if (!gravar_plano(o.arquivos[n], destino, n)) {
                state.SkipWithError("documento não reconhecido ou sem chave");
                return;
            }
        }
        state.PauseTiming();
        fs::remove_all(destino);
        state.ResumeTiming();
    }
    state.counters["docs/s"] = benchmark::Counter(static_cast<double>(o.arquivos.size()) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportacaoBase)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The flat baseline made as durable as the import, with its threads: as many
// readers as the import runs (each reads, recognises and writes documents
// flat), and the import's own thread, which for each group of the import's
// size, in order, flushes the file system once the group's files are written
// and then appends a record to a log file and syncs it (as the group's
// commit makes its rows durable after its files).
void BM_ImportacaoBaseDuravel(benchmark::State& state) {
    const auto& o = origem();
    const std::size_t total = o.arquivos.size();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path destino = destino_plano(total);
        state.ResumeTiming();
        std::atomic<std::size_t> proximo{0};
        std::atomic<bool> falhou{false};
        std::vector<std::atomic<bool>> prontos(total);
        std::vector<std::thread> ts;
        for (unsigned t = 0; t < leitores_da_importacao(); ++t) {
            ts.emplace_back([&] {
                for (std::size_t n; (n = proximo.fetch_add(1)) < total;) {
                    if (!gravar_plano(o.arquivos[n], destino, n)) falhou = true;
                    prontos[n].store(true, std::memory_order_release);
                    prontos[n].notify_one();
                }
            });
        }
        const int log = ::open((destino / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        for (std::size_t n = 0; n < total; ++n) {
            prontos[n].wait(false, std::memory_order_acquire);
            if ((n + 1) % nfse_core::GRUPO_IMPORTACAO == 0 || n + 1 == total) {
                sincronizar_disco(destino);
                const std::string registro = "grupo " + std::to_string(n + 1) + "\n";
                if (::write(log, registro.data(), registro.size()) < 0 || ::fdatasync(log) != 0) falhou = true;
            }
        }
        for (auto& t : ts) t.join();
        ::close(log);
        if (falhou) {
            state.SkipWithError("documento não reconhecido ou sem chave");
            return;
        }
        state.PauseTiming();
        fs::remove_all(destino);
        state.ResumeTiming();
    }
    state.counters["docs/s"] =
        benchmark::Counter(static_cast<double>(total) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportacaoBaseDuravel)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Importacao(benchmark::State& state) {
    const auto& o = origem();
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dados = pasta_temporaria("dorvalen-bench-dados");
        state.ResumeTiming();
        {
            nfse_core::Armazenamento arm(dados);
            const auto r = nfse_core::importar_xmls(arm, o.arquivos, EMPRESAS, [](const std::string&) {});
            if (r.importadas != static_cast<int>(o.arquivos.size())) {
                state.SkipWithError("nem todos os documentos foram importados");
                return;
            }
        }
        state.PauseTiming();
        fs::remove_all(dados);
        state.ResumeTiming();
    }
    state.counters["docs/s"] = benchmark::Counter(static_cast<double>(o.arquivos.size()) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Importacao)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- listing and totals over --linhas rows ----

struct Loja {
    fs::path raiz = pasta_temporaria("dorvalen-bench-loja");
    std::unique_ptr<nfse_core::Armazenamento> arm;
    sqlite3* db = nullptr;
    Loja() {
        arm = std::make_unique<nfse_core::Armazenamento>(raiz);
        std::mt19937 g(7);
        static const char* MODELOS[] = {"NFE", "CTE", "NFSE"};
        static const char* PAPEIS[] = {"RECEBIDA", "EMITIDA", "OUTRO"};
        static const char* NOMES[] = {"Distribuidora Exemplo Ltda", "Padaria Central ME", "Transportes Águia S.A.",
                                      "Ótica Sol Eireli", "Ferragens Paulista Ltda"};
        // Rows go in by groups of an import's size, each committed and
        // followed by what a group's commit runs after it (the text index
        // brought up to the group's rows), as an import of them would.
        std::optional<nfse_core::banco::Transacao> tx;
        auto ins = arm->conexao().preparar(
            "INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, tipo, numero, data_emissao, data_iso, "
            "valor, valor_num, cnpj_prestador, nome_prestador, cnpj_tomador, chave, arquivo, baixado_em) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const auto t_inicio = std::chrono::steady_clock::now();
        for (int i = 0; i < static_cast<int>(LINHAS_LISTAGEM); ++i) {
            if (!tx) tx.emplace(arm->conexao());
            const std::string k = chave(i, "55");
            char data[16];
            std::snprintf(data, sizeof data, "202%lu-%02lu-%02lu", 3 + g() % 2, 1 + g() % 12, 1 + g() % 28);
            const double valor = static_cast<double>(g() % 1000000) / 100.0;
            ins.reiniciar();
            ins.ligar_todos(k, static_cast<std::int64_t>(i), EMPRESAS[g() % EMPRESAS.size()], MODELOS[g() % 3],
                            PAPEIS[g() % 3], "NFe", std::to_string(i), std::string(data) + "T10:00:00-03:00",
                            std::string(data), std::to_string(valor), valor, digitos(g, 14), NOMES[g() % 5],
                            digitos(g, 14), k, (raiz / "xml" / (k + ".xml")).string(), "2024-06-01T12:00:00")
                .executar();
            if (static_cast<std::size_t>(i + 1) % nfse_core::GRUPO_IMPORTACAO == 0 || i + 1 == LINHAS_LISTAGEM) {
                tx->confirmar();
                tx.reset();
                const auto t0 = std::chrono::steady_clock::now();
                arm->indexar_novas();
                indexacao_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            }
        }
        carga_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t_inicio).count();
        // The first searches after the rows arrived (what the groups' commits
        // left for them to index, if anything), timed one by one.
        const std::string marca_sql = "SELECT (SELECT ate FROM notas_busca_marca) >= (SELECT MAX(rowid) FROM notas)";
        for (bool em_dia = false; !em_dia;) {
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(arm->listar_notas({.texto = "0012345"}));
            primeiras_buscas.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            auto q = arm->conexao().preparar(marca_sql);
            em_dia = !q.passo() || q.inteiro(0).value_or(1) != 0 || primeiras_buscas.size() > 1000;
        }
        arm->checkpoint();
        sqlite3_open_v2((raiz / "nfse.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        vazia = pasta_temporaria("dorvalen-bench-vazia");
        nfse_core::Armazenamento(vazia).fechar();
    }
    fs::path vazia;
    std::vector<double> primeiras_buscas;  // ms, until the text index held every row
    double carga_ms = 0, indexacao_ms = 0;   // the rows' filing, and the text index's share of it
    ~Loja() {
        sqlite3_close_v2(db);
        arm.reset();
        std::error_code ec;
        fs::remove_all(raiz, ec);
        fs::remove_all(vazia, ec);
    }
};

Loja& loja() {
    static Loja l;
    return l;
}

// 0: no filter; 1: the browser's filters (company, model, role, a period);
// 2: the same with the text search (a word in most names); 3: one company
// only; 4: a text found in few rows (part of a key), no other filter.
nfse_core::FiltroNotas filtro(benchmark::State& state) {
    switch (state.range(0)) {
        case 1: return {.papel = "RECEBIDA", .data_ini = "2023-03-01", .data_fim = "2024-10-31", .empresa = EMPRESAS[0], .modelo = "NFE"};
        case 2:
            return {.papel = "RECEBIDA", .data_ini = "2023-03-01", .data_fim = "2024-10-31", .texto = "ltda",
                    .empresa = EMPRESAS[0], .modelo = "NFE"};
        case 3: return {.empresa = EMPRESAS[1]};
        case 4: return {.texto = "0012345"};
        default: return {};
    }
}

std::pair<std::string, std::vector<std::string>> onde(const nfse_core::FiltroNotas& f) {
    std::string where;
    std::vector<std::string> params;
    auto se = [&](const std::string& v, const char* c) {
        if (v.empty()) return;
        where += where.empty() ? " WHERE " : " AND ";
        where += c;
        params.push_back(v);
    };
    se(f.empresa, "empresa_cnpj = ?");
    se(f.modelo, "modelo = ?");
    se(f.papel, "papel = ?");
    se(f.data_ini, "data_iso >= ?");
    se(f.data_fim, "data_iso <= ?");
    if (!f.texto.empty()) {
        where += where.empty() ? " WHERE " : " AND ";
        where += "(numero LIKE ? OR nome_prestador LIKE ? OR cnpj_prestador LIKE ? OR chave LIKE ?)";
        for (int i = 0; i < 4; ++i) params.push_back("%" + f.texto + "%");
    }
    return {where, params};
}

// The bare SELECT through the C API: bind, step, nothing built.
std::int64_t laco_sqlite(const nfse_core::FiltroNotas& f, const std::string& inicio) {
    const auto [where, params] = onde(f);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(loja().db, (inicio + where).c_str(), -1, &st, nullptr);
    int i = 0;
    for (const auto& p : params) sqlite3_bind_text(st, ++i, p.c_str(), -1, SQLITE_TRANSIENT);
    std::int64_t linhas = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++linhas;
    sqlite3_finalize(st);
    return linhas;
}

// A database holding only the rows a filter gives (the cost of the answer,
// not of the table), read by a bare loop that copies every column.
struct SoResultado {
    sqlite3* db = nullptr;
    explicit SoResultado(const nfse_core::FiltroNotas& f) {
        const auto [where, params] = onde(f);
        sqlite3_open(":memory:", &db);
        const std::string anexar = "ATTACH '" + (loja().raiz / "nfse.db").string() + "' AS g";
        sqlite3_exec(db, anexar.c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, ("CREATE TABLE so AS SELECT * FROM g.notas" + where +
                                " ORDER BY data_iso DESC, nsu DESC LIMIT 10000").c_str(), -1, &st, nullptr);
        int i = 0;
        for (const auto& p : params) sqlite3_bind_text(st, ++i, p.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_exec(db, "DETACH g", nullptr, nullptr, nullptr);
    }
    ~SoResultado() { sqlite3_close_v2(db); }
    std::size_t ler() const {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM so", -1, &st, nullptr);
        std::vector<std::vector<std::string>> linhas;
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto& l = linhas.emplace_back();
            for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                l.emplace_back(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
            }
        }
        sqlite3_finalize(st);
        return linhas.size();
    }
};

void BM_ListarNotas(benchmark::State& state) {
    auto& l = loja();
    const auto f = filtro(state);
    std::size_t n = 0;
    for (auto _ : state) {
        const auto r = l.arm->listar_notas(f);
        n = r.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["linhas"] = static_cast<double>(n);
}
BENCHMARK(BM_ListarNotas)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ListarBase(benchmark::State& state) {
    loja();
    const SoResultado so(filtro(state));
    for (auto _ : state) benchmark::DoNotOptimize(so.ler());
}
BENCHMARK(BM_ListarBase)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_AbrirGrande(benchmark::State& state) {
    auto& l = loja();
    for (auto _ : state) nfse_core::Armazenamento(l.raiz).fechar();
}
BENCHMARK(BM_AbrirGrande)->Unit(benchmark::kMillisecond);

void BM_AbrirVazio(benchmark::State& state) {
    auto& l = loja();
    for (auto _ : state) nfse_core::Armazenamento(l.vazia).fechar();
}
BENCHMARK(BM_AbrirVazio)->Unit(benchmark::kMillisecond);

void BM_Resumo(benchmark::State& state) {
    auto& l = loja();
    const auto f = filtro(state);
    for (auto _ : state) benchmark::DoNotOptimize(l.arm->resumo(f));
}
BENCHMARK(BM_Resumo)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ResumoBase(benchmark::State& state) {
    loja();
    const auto f = filtro(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            laco_sqlite(f, "SELECT COUNT(*) qtd, COALESCE(SUM(valor_num),0) soma FROM notas"));
    }
}
BENCHMARK(BM_ResumoBase)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    DOCS_IMPORTACAO = bench::opcao(argc, argv, "docs", DOCS_IMPORTACAO);
    LINHAS_LISTAGEM = bench::opcao(argc, argv, "linhas", LINHAS_LISTAGEM);
    // Interleaved repetitions, so a busy machine weighs on both sides of each
    // ratio alike.
    bench::Relator relator;
    if (!bench::rodar(argc, argv, relator, "3")) return 1;
    const auto tempo = [&](const std::string& nome) { return relator.tempo(nome); };
    const auto meta = [](double razao, double alvo) { return razao <= alvo ? "OK" : "ACIMA DA META"; };
    std::printf("\n");
    const double imp = tempo("BM_Importacao"), base = tempo("BM_ImportacaoBase"),
                 dur = tempo("BM_ImportacaoBaseDuravel");
    if (imp > 0 && base > 0 && dur > 0) {
        const double n = static_cast<double>(DOCS_IMPORTACAO);
        std::printf("importação de %ld arquivos: %.0f documentos/s; base plana durável (%u leitor(es) e o fio da "
                    "importação, disco descarregado e registro sincronizado a cada grupo de %zu): %.0f documentos/s\n",
                    DOCS_IMPORTACAO, n / (imp / 1e3), leitores_da_importacao(), nfse_core::GRUPO_IMPORTACAO,
                    n / (dur / 1e3));
        std::printf("razão importação / base plana durável: %.2f (meta: até 2,00) %s\n", imp / dur, meta(imp / dur, 2.0));
        std::printf("base plana de um fio, sem descarregar o disco: %.0f documentos/s; razão importação / essa base: "
                    "%.2f (referência)\n",
                    n / (base / 1e3), imp / base);
    }
    static const char* NOMES[] = {"sem filtro", "filtros do navegador", "filtros + texto", "uma empresa", "texto raro"};
    for (int a = 0; a < 5; ++a) {
        const std::string arg = "/" + std::to_string(a);
        const double t = tempo("BM_ListarNotas" + arg), tb = tempo("BM_ListarBase" + arg);
        if (t <= 0 || tb <= 0) continue;
        // A text search must look through the text index for its rows, which
        // a table holding only the result never does: its ratio is printed
        // for reference; the goal is the browser's filters and order.
        const bool com_texto = a == 2 || a == 4;
        std::printf("listar_notas %-22s (%ld linhas) %8.2f ms; só o resultado: %8.2f ms; razão %.2f %s%s\n",
                    NOMES[a], LINHAS_LISTAGEM, t, tb, t / tb, com_texto ? "(referência)" : "(meta: até 1,50) ",
                    com_texto ? "" : meta(t / tb, 1.5));
    }
    if (const double t = tempo("BM_ListarNotas/3"); t > 0) {
        std::printf("as 10.000 mais novas de uma empresa: %.1f ms (meta: até 200 ms) %s\n", t, t <= 200 ? "OK" : "ACIMA DA META");
    }
    for (const char* arg : {"/0", "/1", "/4"}) {
        const double t = tempo(std::string("BM_Resumo") + arg), tb = tempo(std::string("BM_ResumoBase") + arg);
        if (t > 0 && tb > 0) std::printf("resumo %s: %.2f ms; laço SQLite %.2f ms; razão %.2f\n", arg, t, tb, t / tb);
    }
    if (const double t = tempo("BM_ListarNotas/4"); t > 0) {
        std::string vezes;
        double total = 0;
        for (const double ms : loja().primeiras_buscas) {
            vezes += (vezes.empty() ? "" : ", ") + std::to_string(static_cast<long>(ms + 0.5));
            total += ms;
        }
        std::printf("primeiras buscas de texto depois de %ld linhas novas: %s ms; total %.0f ms\n", LINHAS_LISTAGEM,
                    vezes.c_str(), total);
        const double primeira = loja().primeiras_buscas.empty() ? 0 : loja().primeiras_buscas.front();
        std::printf("razão primeira busca de texto / meta: %.2f (meta: até 1,00; %.0f ms, meta 500 ms) %s\n",
                    primeira / 500.0, primeira, meta(primeira / 500.0, 1.0));
        std::printf("índice de texto posto em dia após cada grupo: %.0f ms de %.0f ms da carga das linhas\n",
                    loja().indexacao_ms, loja().carga_ms);
    }
    const double ag = tempo("BM_AbrirGrande"), av = tempo("BM_AbrirVazio");
    if (ag > 0 && av > 0) {
        std::printf("abrir %ld linhas migradas: %.2f ms; vazio: %.2f ms; razão %.2f (meta: até 2,00) %s\n",
                    LINHAS_LISTAGEM, ag, av, ag / av, meta(ag / av, 2.0));
    }
    return 0;
}
