// The XLSX report of 10,000 NF-e with 5 items each (50,000 rows of 37
// columns) against the bare work it cannot avoid: libxml2's parse of the same
// XML texts plus a bare libxlsxwriter write of the same cells with the same
// formats. Prints the ratio (target: at most 2).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/xml_leitor.hpp"
#include "export/relatorios.hpp"
#include "export/relatorios_interno.hpp"
#include "relator.hpp"

namespace {

namespace fs = std::filesystem;
using relatorios::Valor;

// Generates NF-e texts and their report cells once, then times the project's report generator
// against a plain parse and spreadsheet write of the same data. entrada() holds the shared input:
// the generator gets the notes and a callback that returns their XML, while the baseline parses
// the XML and writes the ready-made cells. These two sizes are read when entrada() is first called
// and its result is cached, so main has to set them before any benchmark runs. The ratio printed
// at the end is report time over baseline time.
long g_notas = 10000, g_itens = 5;

// Values follow from i alone, with no random source. The day cycles through 01 to 28, valid in any
// month: i = 8 gives 09 with the added zero, i = 9 gives 10. There are 50 issuers, with CNPJ and
// name tied to the same remainder, so i = 53 yields 12345678000103 and Exemplo 3.
std::string nfe(long i) {
    const std::string num = std::to_string(100000 + i);
    std::string x =
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe><infNFe Id=\"NFe352405123456780001"
        "955500100" + num + "1000" + num + "\" versao=\"4.00\"><ide><cUF>35</cUF><natOp>Venda de mercadoria adquirida"
        "</natOp><mod>55</mod><serie>1</serie><nNF>" + num + "</nNF><dhEmi>2024-05-" +
        (i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1) +
        "T10:20:30-03:00</dhEmi><tpNF>1</tpNF><tpAmb>1</tpAmb></ide><emit><CNPJ>" +
        std::to_string(12345678000100 + i % 50) +
        "</CNPJ><xNome>Distribuidora Exemplo " + std::to_string(i % 50) +
        " Ltda</xNome><enderEmit><xLgr>Rua das Flores</xLgr><nro>100</nro><xBairro>Centro</xBairro><xMun>São Paulo"
        "</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit><IE>123456789012</IE><CRT>3</CRT></emit><dest><CNPJ>"
        "98765432000110</CNPJ><xNome>Comprador &amp; Filhos S.A.</xNome><enderDest><xLgr>Av. Brasil</xLgr><nro>1"
        "</nro><xMun>Rio de Janeiro</xMun><UF>RJ</UF></enderDest></dest>";
    for (long k = 1; k <= g_itens; ++k)
        x += "<det nItem=\"" + std::to_string(k) + "\"><prod><cProd>" + std::to_string(100000 + k) +
             "</cProd><cEAN>SEM GTIN</cEAN><xProd>Parafuso sextavado zincado M8 x " + std::to_string(10 * k) +
             " mm caixa com 100</xProd><NCM>73181500</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>100.0000</qCom>"
             "<vUnCom>0.4500000000</vUnCom><vProd>45.00</vProd><vDesc>1.00</vDesc></prod><imposto><vTotTrib>5.00"
             "</vTotTrib><ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>45.00</vBC><pICMS>18.00"
             "</pICMS><vICMS>8.10</vICMS></ICMS00></ICMS><IPI><cEnq>999</cEnq><IPITrib><CST>50</CST><vBC>45.00</vBC>"
             "<pIPI>5.00</pIPI><vIPI>2.25</vIPI></IPITrib></IPI><PIS><PISAliq><CST>01</CST><vBC>45.00</vBC><pPIS>"
             "1.65</pPIS><vPIS>0.74</vPIS></PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST><vBC>45.00</vBC><pCOFINS>"
             "7.60</pCOFINS><vCOFINS>3.42</vCOFINS></COFINSAliq></COFINS></imposto><infAdProd>Lote " +
             std::to_string(i) + "</infAdProd></det>";
    // These totals are constants. With the default five items, 5 x 45.00 gives the 225.00 in
    // vProd; they do not change with g_itens.
    x += "<total><ICMSTot><vBC>45.00</vBC><vICMS>8.10</vICMS><vProd>225.00</vProd><vNF>236.25</vNF></ICMSTot></total>"
         "<transp><modFrete>0</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>236.25</vPag></detPag></pag>"
         "<infAdic><infCpl>Documento emitido por ME ou EPP optante pelo Simples Nacional</infCpl></infAdic></infNFe>"
         "</NFe><protNFe versao=\"4.00\"><infProt><tpAmb>1</tpAmb><chNFe>x</chNFe><dhRecbto>2024-05-02T10:21:00-03:00"
         "</dhRecbto><nProt>135240000012345</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>";
    return x;
}

// The rows in celulas follow the order of notas, and each has one entry per column of COLS_NFE,
// which lets the baseline index a row by column number without a bounds check.
struct Entrada {
    std::vector<nfse_core::Nota> notas;
    std::map<std::string, std::string> xml;  // by numero
    std::vector<std::vector<Valor>> celulas;  // the report's rows, column by column
};

// Built on the first call and reused afterwards. Both benchmarks call it before their loops, which
// keeps generation out of the timings.
const Entrada& entrada() {
    static const Entrada e = [] {
        Entrada r;
        for (long i = 0; i < g_notas; ++i) {
            nfse_core::Nota n;
            n.modelo = "NFE";
            n.numero = std::to_string(i);
            n.chave = "K" + std::to_string(i);
            // The text is filed under the same numero the note carries. Later lookups use at(),
            // which throws if the two ever stop matching.
            r.xml[*n.numero] = nfe(i);
            r.notas.push_back(n);
        }
        // Rows come from the project's own row builder, so the baseline writes the values the
        // report works with and is not charged for computing them.
        for (const auto& n : r.notas)
            for (const relatorios::Linha& l : relatorios::_linhas_nfe(n, r.xml.at(*n.numero))) {
                std::vector<Valor> linha;
                for (const relatorios::Coluna& c : relatorios::COLS_NFE) {
                    auto it = l.find(c.titulo);
                    // A column absent from the row still gets a default Valor; skipping it would
                    // shift the later cells to the left.
                    linha.push_back(it == l.end() ? Valor() : it->second);
                }
                r.celulas.push_back(std::move(linha));
            }
        return r;
    }();
    return e;
}

// The process id keeps simultaneous runs from writing to the same file. Only the path is made
// here; nothing is created on disk.
fs::path destino(const char* nome) {
    return fs::temp_directory_path() / ("dorvalen-bench-" + std::to_string(::getpid()) + "-" + nome);
}

void BM_GerarRelatorio(benchmark::State& state) {
    const Entrada& e = entrada();
    const fs::path arq = destino("relatorio.xlsx");
    // Returns a copy of the text, so whenever the generator asks for a note's XML, that copy
    // counts in its time. The baseline reads the strings by reference.
    auto ler = [&e](const nfse_core::Nota& n) -> std::optional<std::string> { return e.xml.at(*n.numero); };
    for (auto _ : state)
        benchmark::DoNotOptimize(relatorios::gerar_relatorio(e.notas, ler, arq, [](const std::string&) {}));
    // Every iteration writes to this same path, so a single removal after the loop is enough, and
    // it is not timed.
    fs::remove(arq);
    // kIsRate divides the total by the elapsed time: 50,000 rows over 2 iterations in 4 s show as
    // 25,000.
    state.counters["linhas/s"] =
        benchmark::Counter(static_cast<double>(e.celulas.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
// Wall-clock time also covers waiting on the disk and work done in other threads, which the main
// thread's CPU time would miss. BM_Base is registered the same way.
BENCHMARK(BM_GerarRelatorio)->Unit(benchmark::kMillisecond)->UseRealTime();

// libxml2's parse of every text, then libxlsxwriter writing the same cells.
void BM_Base(benchmark::State& state) {
    const Entrada& e = entrada();
    const fs::path arq = destino("base.xlsx");
    for (auto _ : state) {
        for (const auto& n : e.notas) {
            const std::string& x = e.xml.at(*n.numero);
            xmlDocPtr d = xmlReadMemory(x.data(), static_cast<int>(x.size()), nullptr, "UTF-8",
                                        dorvalen::xml::opcoes_seguras());
            benchmark::DoNotOptimize(d);
            if (d) xmlFreeDoc(d);
        }
        // Created anew in each iteration because workbook_close() frees the workbook together with
        // its sheets and formats.
        lxw_workbook* wb = workbook_new(arq.c_str());
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Relatório");
        const std::size_t ncol = relatorios::COLS_NFE.size();
        // Two formats per column, plain and shaded, side by side: column 3 uses slots 6 and 7.
        std::vector<lxw_format*> fmt(2 * ncol);
        for (std::size_t j = 0; j < ncol; ++j)
            for (int faixa = 0; faixa < 2; ++faixa) {
                lxw_format* f = workbook_add_format(wb);
                format_set_border(f, LXW_BORDER_THIN);
                format_set_border_color(f, 0xC9D3E0);
                format_set_num_format(f, "#,##0.00");
                if (faixa) {
                    format_set_pattern(f, LXW_PATTERN_SOLID);
                    format_set_bg_color(f, 0xEEF3FB);
                }
                fmt[2 * j + static_cast<std::size_t>(faixa)] = f;
            }
        // Rows count from zero, so data starts on the fourth sheet row. Its parity also picks the
        // format: 3 % 2 is 1, so the first data row is shaded and the next is plain.
        lxw_row_t r = 3;
        for (const auto& linha : e.celulas) {
            for (std::size_t j = 0; j < ncol; ++j) {
                lxw_format* f = fmt[2 * j + (r % 2)];
                const auto c = static_cast<lxw_col_t>(j);
                const Valor& v = linha[j];
                // An empty string fails this test and matches none of the later types, so it ends
                // as a blank cell that still carries its border and fill.
                if (const auto* s = std::get_if<std::string>(&v); s && !s->empty())
                    worksheet_write_string(ws, r, c, s->c_str(), f);
                else if (const auto* d = std::get_if<double>(&v))
                    worksheet_write_number(ws, r, c, *d, f);
                else if (const auto* i = std::get_if<std::int64_t>(&v))
                    worksheet_write_number(ws, r, c, static_cast<double>(*i), f);
                else if (const auto* dt = std::get_if<relatorios::Data>(&v)) {
                    lxw_datetime t{dt->ano, dt->mes, dt->dia, 0, 0, 0};
                    worksheet_write_datetime(ws, r, c, &t, f);
                } else
                    worksheet_write_blank(ws, r, c, f);
            }
            ++r;
        }
        // The file is assembled, compressed and written here, so the call must stay inside the
        // timed loop.
        workbook_close(wb);
    }
    fs::remove(arq);
}
BENCHMARK(BM_Base)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Both options are taken out of argv before rodar(), where the benchmark library would reject
    // them as unknown flags and end the program with 1.
    g_notas = bench::opcao(argc, argv, "notas", g_notas);
    g_itens = bench::opcao(argc, argv, "itens", g_itens);
    dorvalen::xml::endurecer_libxml2();
    bench::Relator relator;
    if (!bench::rodar(argc, argv, relator, "3")) return 1;
    // The keys are bare function names, without the real-time suffix shown in the table. A
    // benchmark that did not run gives -1, so the test below skips the ratio and also rules out a
    // division by zero.
    const double t = relator.tempo("BM_GerarRelatorio"), b = relator.tempo("BM_Base");
    if (t > 0 && b > 0)
        std::printf("\n%ld NF-e x %ld itens (%zu linhas): relatório %.0f ms; leitura + escrita puras %.0f ms; "
                    "razão %.2f (meta: até 2)\n",
                    g_notas, g_itens, entrada().celulas.size(), t, b, t / b);
    return 0;
}
