// Print assembly of a batch of 500 mixed documents (NF-e of 1 to 40 items,
// CT-e, national NFS-e and a few unreadable files) against libxml2's bare
// parse of the same XML texts, with sheets per second and the ratio.
#include "print/lote.hpp"
#include "base/xml_leitor.hpp"

#include "lote_impressao.hpp"
#include "relator.hpp"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Lote {
    std::vector<nfse_core::ItemImpressao> itens;
    std::size_t folhas = 0;
};

// Built on the first call and shared by reference afterwards. Both benchmarks call it before their
// timed loop, so making the documents and counting the sheets stay out of the measured time, and
// both sides work on the same texts.
const Lote& lote() {
    static const Lote l = [] {
        Lote r;
        r.itens = bench::documentos_impressao(500);
        // Sheets are counted by their opening tag in the generated HTML, because the number of
        // documents does not give it. The search matches the tag's exact text, so a change to it
        // in the generator brings the count, and the rates drawn from it, to zero.
        const std::string pagina = nfse_core::gerar_html_lote(r.itens);
        for (auto p = pagina.find("<section class=\"pg\">"); p != std::string::npos;
             p = pagina.find("<section class=\"pg\">", p + 1))
            ++r.folhas;
        return r;
    }();
    return l;
}

void BM_LoteImpressao(benchmark::State& state) {
    const Lote& l = lote();
    for (auto _ : state) benchmark::DoNotOptimize(nfse_core::gerar_html_lote(l.itens));
    state.counters["folhas/s"] =
        benchmark::Counter(static_cast<double>(l.folhas) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoteImpressao)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeituraBase(benchmark::State& state) {
    const Lote& l = lote();
    for (auto _ : state)
        for (const auto& [nota, xml] : l.itens) {
            // Parsing and freeing the tree are both timed. Without a recovery option the truncated
            // documents give a null tree, hence the check before freeing.
            xmlDocPtr d = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
            benchmark::DoNotOptimize(d);
            if (d) xmlFreeDoc(d);
        }
}
BENCHMARK(BM_LeituraBase)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    dorvalen::xml::endurecer_libxml2();  // also silences libxml2's error printer
    bench::Relator relator;
    if (!bench::rodar(argc, argv, relator, "3")) return 1;
    const double t = relator.tempo("BM_LoteImpressao"), b = relator.tempo("BM_LeituraBase");
    if (t > 0 && b > 0) {
        const Lote& l = lote();
        // t is in milliseconds, so t / 1e3 is seconds: 1,000 sheets in 250 ms print as 4,000
        // folhas/s.
        std::printf("\nlote de %zu documentos, %zu folhas: %.0f folhas/s; leitura pura do mesmo XML: %.2f ms; "
                    "razão impressão / leitura: %.2f\n",
                    l.itens.size(), l.folhas, static_cast<double>(l.folhas) / (t / 1e3), b, t / b);
    }
    return 0;
}
