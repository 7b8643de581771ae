// Recognition of generated NF-e, CT-e and NFS-e documents against libxml2's
// bare parse of the same bytes (same options as the hardened reader). The
// goal is recognition at no more than 1.5 times the bare parse.
#include "store/reconhecimento.hpp"
#include "base/xml_leitor.hpp"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Builds a repeatable set of 400 synthetic fiscal documents in memory and times three passes over
// it: libxml2's parse, the project's reader and full recognition. The generators draw their
// varying digits from one random engine, documentos() caches the result, and the three benchmarks
// read that same set, so their times are comparable. Relator collects the times as the library
// reports them, and main turns them into throughput lines and a ratio. The ratio needs both the
// libxml2 and the recognition benchmark to finish without error; otherwise main ends after the
// library's own table. Of the Tipo values, only nfse is tested later, to choose the parser.
enum class Tipo { nfe, res_nfe, cte, res_cte, nfse };

// Pairs the raw bytes with the kind they were generated as, so the benchmark can pick a parser
// without inspecting the text. Distinct from dorvalen::xml::Documento, whose ler() is timed below.
struct Documento {
    Tipo tipo;
    std::string xml;
};

// Returns exactly n characters and keeps leading zeros, so a six-digit field may read 000412. The
// fixed width matters: the values vary between documents but the byte counts do not. A zero or
// negative n gives an empty string and draws nothing from g.
std::string digitos(std::mt19937& g, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + g() % 10));
    return s;
}

// The pieces add up to 44 digits: 2 + 4 + 14 + 2 + 3 + 9 + 1 + 9, given a two-character modelo
// such as 55 or 57. The last digit is random like its neighbours, not computed from the others.
std::string chave(std::mt19937& g, const char* modelo) {
    return "35" + std::string("2405") + digitos(g, 14) + modelo + "001" + digitos(g, 9) + "1" + digitos(g, 9);
}

// The one generator whose output size varies: it draws 1 to 40 items first, then writes header,
// items, totals, signature and protocol. The &amp; in the buyer's name gives the parsers an entity
// to decode, and the accented city name gives them multi-byte UTF-8.
std::string nfe(std::mt19937& g) {
    const int itens = 1 + static_cast<int>(g() % 40);
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe>"
                    "<infNFe Id=\"NFe" + chave(g, "55") + "\" versao=\"4.00\"><ide><cUF>35</cUF><cNF>" + digitos(g, 8) +
                    "</cNF><natOp>Venda de mercadoria adquirida de terceiros</natOp><mod>55</mod><serie>1</serie>"
                    "<nNF>" + digitos(g, 6) + "</nNF><dhEmi>2024-05-17T10:22:33-03:00</dhEmi><tpNF>1</tpNF>"
                    "<idDest>1</idDest><cMunFG>3550308</cMunFG><tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>5</cDV>"
                    "<tpAmb>1</tpAmb><finNFe>1</finNFe><indFinal>0</indFinal><indPres>1</indPres><procEmi>0</procEmi>"
                    "<verProc>1.0</verProc></ide><emit><CNPJ>" + digitos(g, 14) + "</CNPJ><xNome>Distribuidora "
                    "Exemplo de Parafusos e Ferragens Ltda</xNome><xFant>Exemplo</xFant><enderEmit><xLgr>Rua das "
                    "Flores</xLgr><nro>100</nro><xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>São Paulo</xMun>"
                    "<UF>SP</UF><CEP>01001000</CEP><cPais>1058</cPais><xPais>Brasil</xPais></enderEmit><IE>" +
                    digitos(g, 12) + "</IE><CRT>3</CRT></emit><dest><CNPJ>" + digitos(g, 14) + "</CNPJ><xNome>"
                    "Comprador &amp; Filhos S.A.</xNome><enderDest><xLgr>Av. Brasil</xLgr><nro>1</nro><xBairro>"
                    "Jardim</xBairro><cMun>3304557</cMun><xMun>Rio de Janeiro</xMun><UF>RJ</UF></enderDest>"
                    "<indIEDest>1</indIEDest></dest>";
    // Item numbers start at 1. Apart from nItem and the two random codes, each item is the same
    // text, so document size grows almost linearly with itens.
    for (int i = 1; i <= itens; ++i) {
        x += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + digitos(g, 6) + "</cProd><cEAN>" +
             digitos(g, 13) + "</cEAN><xProd>Parafuso sextavado zincado M8 x 40 mm</xProd><NCM>73181500</NCM>"
             "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>100.0000</qCom><vUnCom>0.4500</vUnCom><vProd>45.00</vProd>"
             "<cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>100.0000</qTrib><vUnTrib>0.4500</vUnTrib>"
             "<indTot>1</indTot></prod><imposto><vTotTrib>12.34</vTotTrib><ICMS><ICMS00><orig>0</orig><CST>00"
             "</CST><modBC>3</modBC><vBC>45.00</vBC><pICMS>18.00</pICMS><vICMS>8.10</vICMS></ICMS00></ICMS>"
             "<IPI><cEnq>999</cEnq><IPITrib><CST>50</CST><vBC>45.00</vBC><pIPI>5.00</pIPI><vIPI>2.25</vIPI>"
             "</IPITrib></IPI><PIS><PISAliq><CST>01</CST><vBC>45.00</vBC><pPIS>1.65</pPIS><vPIS>0.74</vPIS>"
             "</PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST><vBC>45.00</vBC><pCOFINS>7.60</pCOFINS>"
             "<vCOFINS>3.42</vCOFINS></COFINSAliq></COFINS></imposto></det>";
    }
    // vNF follows the item count: 3 items give 135.00. The signature and certificate are filler,
    // 2,344 characters of plain text with no markup inside, which adds bytes to the parse without
    // adding elements.
    x += "<total><ICMSTot><vBC>45.00</vBC><vICMS>8.10</vICMS><vProd>45.00</vProd><vNF>" +
         std::to_string(45 * itens) + ".00</vNF></ICMSTot></total><transp><modFrete>0</modFrete></transp>"
         "<pag><detPag><tPag>01</tPag><vPag>45.00</vPag></detPag></pag></infNFe>"
         "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
         "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></SignedInfo><SignatureValue>" +
         std::string(344, 'A') + "</SignatureValue><KeyInfo><X509Data><X509Certificate>" +
         std::string(2000, 'B') + "</X509Certificate></X509Data></KeyInfo></Signature></NFe>"
         "<protNFe versao=\"4.00\"><infProt><tpAmb>1</tpAmb><chNFe>" + digitos(g, 44) +
         "</chNFe><dhRecbto>2024-05-17T10:23:00-03:00</dhRecbto><nProt>" + digitos(g, 15) +
         "</nProt><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
    return x;
}

// Composes the four party blocks first, because they are spliced into the middle of the single
// expression returned below. The digit counts are fixed, so every document from here has the same
// length.
std::string cte(std::mt19937& g) {
    std::string partes;
    // The block name serves as opening tag, closing tag and part of the party's name, which keeps
    // the markup balanced if a name is added or changed here.
    for (const char* bloco : {"rem", "exped", "receb", "dest"}) {
        partes += std::string("<") + bloco + "><CNPJ>" + digitos(g, 14) + "</CNPJ><IE>" + digitos(g, 12) +
                  "</IE><xNome>Parte " + bloco + " Comércio Ltda</xNome><ender><xLgr>Rua B</xLgr><nro>2</nro>"
                  "<xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>São Paulo</xMun><UF>SP</UF></ender></" +
                  bloco + ">";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" "
           "versao=\"4.00\"><CTe><infCte Id=\"CTe" + chave(g, "57") + "\" versao=\"4.00\"><ide><cUF>35</cUF>"
           "<cCT>" + digitos(g, 8) + "</cCT><CFOP>5353</CFOP><natOp>Prestação de serviço de transporte</natOp>"
           "<mod>57</mod><serie>1</serie><nCT>" + digitos(g, 6) + "</nCT><dhEmi>2024-05-18T08:00:00-03:00</dhEmi>"
           "<tpImp>1</tpImp><tpEmis>1</tpEmis><tpAmb>1</tpAmb><tpCTe>0</tpCTe><modal>01</modal><tpServ>0</tpServ>"
           "<cMunIni>3550308</cMunIni><xMunIni>São Paulo</xMunIni><UFIni>SP</UFIni><cMunFim>3304557</cMunFim>"
           "<xMunFim>Rio de Janeiro</xMunFim><UFFim>RJ</UFFim></ide><emit><CNPJ>" + digitos(g, 14) + "</CNPJ>"
           "<IE>" + digitos(g, 12) + "</IE><xNome>Transportadora Rápida Ltda</xNome><enderEmit><xLgr>Rod. "
           "Anhanguera</xLgr><nro>km 20</nro><xBairro>Industrial</xBairro><cMun>3550308</cMun><xMun>São Paulo"
           "</xMun><UF>SP</UF></enderEmit></emit>" + partes + "<vPrest><vTPrest>350.00</vTPrest><vRec>350.00"
           "</vRec><Comp><xNome>Frete peso</xNome><vComp>300.00</vComp></Comp><Comp><xNome>Pedágio</xNome>"
           "<vComp>50.00</vComp></Comp></vPrest><imp><ICMS><ICMS00><CST>00</CST><vBC>350.00</vBC><pICMS>12.00"
           "</pICMS><vICMS>42.00</vICMS></ICMS00></ICMS></imp><infCTeNorm><infCarga><vCarga>10000.00</vCarga>"
           "<proPred>Ferragens</proPred><infQ><cUnid>01</cUnid><tpMed>PESO BRUTO</tpMed><qCarga>1200.0000"
           "</qCarga></infQ></infCarga><infDoc><infNFe><chave>" + digitos(g, 44) + "</chave></infNFe></infDoc>"
           "</infCTeNorm></infCte><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue>" +
           std::string(344, 'A') + "</SignatureValue><KeyInfo><X509Data><X509Certificate>" +
           std::string(2000, 'B') + "</X509Certificate></X509Data></KeyInfo></Signature></CTe><protCTe "
           "versao=\"4.00\"><infProt><chCTe>" + digitos(g, 44) + "</chCTe><dhRecbto>2024-05-18T08:01:00-03:00"
           "</dhRecbto><cStat>100</cStat></infProt></protCTe></cteProc>";
}

// Nests a complete DPS inside the NFSe, so names such as valores, verAplic and xNome occur at more
// than one place in the tree. A reader has to go by the path, since the name alone does not tell
// which one it found.
std::string nfse(std::mt19937& g) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\" "
           "versao=\"1.00\"><infNFSe Id=\"NFS" + digitos(g, 50) + "\"><xLocEmi>São Paulo</xLocEmi><xLocPrestacao>"
           "São Paulo</xLocPrestacao><nNFSe>" + digitos(g, 5) + "</nNFSe><cLocIncid>3550308</cLocIncid>"
           "<xLocIncid>São Paulo</xLocIncid><xTribNac>Programação de computadores</xTribNac><verAplic>1.0"
           "</verAplic><ambGer>2</ambGer><tpEmis>1</tpEmis><cStat>100</cStat><dhProc>2024-05-17T10:22:33-03:00"
           "</dhProc><nDFSe>" + digitos(g, 7) + "</nDFSe><emit><CNPJ>" + digitos(g, 14) + "</CNPJ><xNome>"
           "Prestadora de Serviços Exemplo Ltda</xNome><enderNac><xLgr>Rua C</xLgr><nro>3</nro><xBairro>Centro"
           "</xBairro><cMun>3550308</cMun><UF>SP</UF><CEP>01001000</CEP></enderNac></emit><valores><vCalcDR>0"
           "</vCalcDR><vBC>1500.00</vBC><pAliqAplic>2.00</pAliqAplic><vISSQN>30.00</vISSQN><vTotalRet>0.00"
           "</vTotalRet><vLiq>1500.00</vLiq></valores><DPS versao=\"1.00\"><infDPS Id=\"DPS" + digitos(g, 42) +
           "\"><tpAmb>1</tpAmb><dhEmi>2024-05-16T09:00:00-03:00</dhEmi><verAplic>1.0</verAplic><serie>1</serie>"
           "<nDPS>45</nDPS><dCompet>2024-05-16</dCompet><tpEmit>1</tpEmit><cLocEmi>3550308</cLocEmi><prest>"
           "<CNPJ>" + digitos(g, 14) + "</CNPJ><regTrib><opSimpNac>1</opSimpNac><regEspTrib>0</regEspTrib>"
           "</regTrib></prest><toma><CPF>" + digitos(g, 11) + "</CPF><xNome>Tomador Pessoa Física</xNome>"
           "<end><endNac><cMun>3550308</cMun><CEP>01001000</CEP></endNac><xLgr>Rua D</xLgr><nro>4</nro>"
           "<xBairro>Vila</xBairro></end></toma><serv><locPrest><cLocPrestacao>3550308</cLocPrestacao>"
           "</locPrest><cServ><cTribNac>010101</cTribNac><xDescServ>Desenvolvimento de sistema sob encomenda"
           "</xDescServ></cServ></serv><valores><vServPrest><vServ>1500.00</vServ></vServPrest><trib><tribMun>"
           "<tribISSQN>1</tribISSQN><tpRetISSQN>1</tpRetISSQN></tribMun><totTrib><indTotTrib>0</indTotTrib>"
           "</totTrib></trib></valores></infDPS></DPS></infNFSe></NFSe>";
}

// A summary document: one flat level of fields, no XML declaration and no signature. It is tiny
// beside a complete NF-e, so fixed costs per document weigh more here than costs per byte.
std::string res_nfe(std::mt19937& g) {
    return "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>" + chave(g, "55") +
           "</chNFe><CNPJ>" + digitos(g, 14) + "</CNPJ><xNome>Fornecedor Exemplo Ltda</xNome><IE>" +
           digitos(g, 12) + "</IE><dhEmi>2024-05-17T10:22:33-03:00</dhEmi><tpNF>1</tpNF><vNF>99.90</vNF>"
           "<digVal>" + std::string(28, 'x') + "</digVal><dhRecbto>2024-05-17T10:23:00-03:00</dhRecbto>"
           "<nProt>" + digitos(g, 15) + "</nProt><cSitNFe>1</cSitNFe></resNFe>";
}

// The CT-e counterpart of res_nfe, also flat and without a declaration; its key carries 57 where
// the NF-e one carries 55.
std::string res_cte(std::mt19937& g) {
    return "<resCTe xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"1.00\"><chCTe>" + chave(g, "57") +
           "</chCTe><CNPJ>" + digitos(g, 14) + "</CNPJ><xNome>Transportadora</xNome><dhEmi>2024-05-18T08:00:00"
           "-03:00</dhEmi><vTPrest>350.00</vTPrest><dhRecbto>2024-05-18T08:01:00-03:00</dhRecbto></resCTe>";
}

// A fixed mix like a busy download: mostly complete NF-e and NFS-e.
const std::vector<Documento>& documentos() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for all callers. The constant seed repeats the same workload from run to run.
    // One engine feeds all the generators in turn, so adding or removing a single draw changes
    // every later document, including the item counts of later NF-e.
    static const std::vector<Documento> docs = [] {
        std::mt19937 g(20240517);
        std::vector<Documento> v;
        for (int i = 0; i < 400; ++i) {
            // Each group of 20 holds 8 NF-e, 2 NF-e summaries, 4 CT-e, 1 CT-e summary and 5 NFS-e.
            // Over 400 documents that makes 160, 40, 80, 20 and 100. Cycling by remainder also
            // spreads the kinds out instead of running each in one block.
            switch (i % 20) {
                case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: v.push_back({Tipo::nfe, nfe(g)}); break;
                case 8: case 9: v.push_back({Tipo::res_nfe, res_nfe(g)}); break;
                case 10: case 11: case 12: case 13: v.push_back({Tipo::cte, cte(g)}); break;
                case 14: v.push_back({Tipo::res_cte, res_cte(g)}); break;
                default: v.push_back({Tipo::nfse, nfse(g)}); break;
            }
        }
        return v;
    }();
    return docs;
}

// Adds up the sizes again on each call; its callers use it outside the timed loops. The 64-bit
// total leaves room for the multiplication by the iteration count in contar().
std::int64_t bytes_totais() {
    std::int64_t n = 0;
    for (const auto& d : documentos()) n += static_cast<std::int64_t>(d.xml.size());
    return n;
}

// One iteration is a pass over the whole set, so both totals scale by it: 10 iterations count as
// 4,000 items. Call it after the timing loop, when state.iterations() holds the number of passes
// actually made.
void contar(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(documentos().size()));
    state.SetBytesProcessed(state.iterations() * bytes_totais());
}

void BM_ParseLibxml2(benchmark::State& state) {
    // Runs before the loop, so this setup is not part of the measured time.
    dorvalen::xml::endurecer_libxml2();
    for (auto _ : state) {
        for (const auto& d : documentos()) {
            xmlDocPtr doc = xmlReadMemory(d.xml.data(), static_cast<int>(d.xml.size()), nullptr, "UTF-8",
                                          dorvalen::xml::opcoes_seguras());
            benchmark::DoNotOptimize(doc);
            // Freeing the tree is part of the measured cost, as it is for the reader below, whose
            // result is destroyed within the loop. xmlFreeDoc accepts null, so a parse that
            // returns no tree needs no separate branch.
            xmlFreeDoc(doc);
        }
    }
    contar(state);
}
BENCHMARK(BM_ParseLibxml2)->Unit(benchmark::kMillisecond);

// The project's reader alone: the parse that recognition starts with.
void BM_LeitorSeguro(benchmark::State& state) {
    for (auto _ : state) {
        // The temporary lives only until the end of the statement, so its destruction is timed and
        // no results pile up across the pass. DoNotOptimize keeps the compiler from dropping a
        // result nobody reads.
        for (const auto& d : documentos()) benchmark::DoNotOptimize(dorvalen::xml::Documento::ler(d.xml));
    }
    contar(state);
}
BENCHMARK(BM_LeitorSeguro)->Unit(benchmark::kMillisecond);

void BM_Reconhecimento(benchmark::State& state) {
    // Accumulates over all iterations, not per pass, which is why the check after the loop
    // multiplies by the iteration count.
    std::size_t reconhecidos = 0;
    for (auto _ : state) {
        for (const auto& d : documentos()) {
            // NFS-e goes to its own parser and the other four kinds share parse_dfe_doc. A new
            // Tipo would take the second path unless this choice is extended.
            const auto m = d.tipo == Tipo::nfse ? nfse_core::parse_nfse(d.xml, "12345678000195")
                                                : nfse_core::parse_dfe_doc(d.xml, "12345678000195");
            reconhecidos += m.has_value();
            benchmark::DoNotOptimize(m);
        }
    }
    // A parser that gives up early would look fast, so one unrecognized document voids the
    // measurement. With 10 iterations the count must be exactly 4,000. The error makes Relator
    // skip the run, and main then prints no ratio.
    if (reconhecidos != state.iterations() * documentos().size()) state.SkipWithError("documento não reconhecido");
    contar(state);
}
BENCHMARK(BM_Reconhecimento)->Unit(benchmark::kMillisecond);

// Prints the table as usual and keeps each benchmark's time for the ratio.
class Relator : public benchmark::ConsoleReporter {
public:
    // The base call prints the table; without it this override would silence the console output.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark.
        for (const auto& r : runs) {
            // A failed run leaves no entry in tempos, which main treats the same as a benchmark
            // that was filtered out.
            if (r.error_occurred) continue;
            const std::string& nome = r.run_name.function_name;
            // Other aggregates, such as mean and standard deviation, match neither branch. Plain
            // iteration runs count only while no median is known, so with a single repetition,
            // which yields no aggregates, the table still gets a time.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                tempos[nome] = r.GetAdjustedRealTime();
                medianas.insert(nome);
            } else if (r.run_type == Run::RT_Iteration && !medianas.count(nome)) {
                tempos[nome] = r.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> tempos;
    std::set<std::string> medianas;
};

}  // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions by default, so a busy machine weighs on both
    // sides of the ratio alike; flags given on the command line come later
    // and win.
    std::vector<char*> args{argv[0]};
    // Writable arrays rather than literals, because Initialize takes char**. They must outlive
    // that call, since args stores only pointers to them.
    char repeticoes[] = "--benchmark_repetitions=5";
    char intercalar[] = "--benchmark_enable_random_interleaving=true";
    char agregados[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.end(), {repeticoes, intercalar, agregados});
    args.insert(args.end(), argv + 1, argv + argc);
    int n_args = static_cast<int>(args.size());
    // The terminating null mirrors argv's own convention. It is added after n_args is taken, so it
    // is not counted as an argument.
    args.push_back(nullptr);
    benchmark::Initialize(&n_args, args.data());
    // Initialize has removed the flags it knows and lowered n_args; whatever remains is a mistake
    // on the command line and stops the program before anything is timed.
    if (benchmark::ReportUnrecognizedArguments(n_args, args.data())) return 1;
    Relator relator;
    benchmark::RunSpecifiedBenchmarks(&relator);
    benchmark::Shutdown();

    const auto parse = relator.tempos.find("BM_ParseLibxml2");
    const auto rec = relator.tempos.find("BM_Reconhecimento");
    // Happens when a filter leaves one of the two out or when its run failed. There is nothing to
    // divide, and the exit code is still 0.
    if (parse == relator.tempos.end() || rec == relator.tempos.end()) return 0;
    const double n = static_cast<double>(documentos().size());
    const double mb = static_cast<double>(bytes_totais()) / 1e6;
    // Times arrive in milliseconds because all three benchmarks are registered with that unit;
    // changing one registration would break these figures. At 50 ms per pass, 400 documents give
    // 8,000 documentos/s.
    const auto linha = [&](const char* nome, double ms) {
        std::printf("%-22s %10.0f documentos/s %8.1f MB/s\n", nome, n / (ms / 1e3), mb / (ms / 1e3));
    };
    std::printf("\n%zu documentos, %.2f MB\n", documentos().size(), mb);
    linha("parse libxml2", parse->second);
    // Optional, unlike the other two: the ratio does not depend on it, so filtering it out just
    // drops its line.
    if (const auto leitor = relator.tempos.find("BM_LeitorSeguro"); leitor != relator.tempos.end()) {
        linha("leitor seguro", leitor->second);
    }
    linha("reconhecimento", rec->second);
    const double razao = rec->second / parse->second;
    // Exactly 1.5 still counts as OK. The verdict is only printed; the exit code stays 0 when the
    // target is missed.
    std::printf("razão reconhecimento / parse: %.2f (meta: até 1,50) %s\n", razao, razao <= 1.5 ? "OK" : "ACIMA DA META");
    return 0;
}
