// Wide outside inputs must cost time linear in their size: a JSON object of N
// members (our reader against nlohmann's own ordered parse, whose per-key
// search makes it quadratic) and XML of N attributes (spread over start tags
// at the reader's limit, against one start tag that the reader refuses before
// libxml2's quadratic duplicate check). Time per member/attribute should stay
// flat as N grows from 5,000 to 40,000.
#include "base/json_limitado.hpp"
#include "base/xml_leitor.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string objeto(std::int64_t n) {
    std::string t = "{";
    for (std::int64_t i = 0; i < n; ++i) t += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return t + "}";
}

void JsonLimitado(benchmark::State& st) {
    const std::string t = objeto(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(dorvalen::json::ler(t));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void JsonOrdenadoDaBiblioteca(benchmark::State& st) {
    const std::string t = objeto(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(t));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

std::string atributos(std::int64_t n, std::size_t por_elemento) {
    std::string x = "<r>";
    for (std::int64_t i = 0; i < n; i += static_cast<std::int64_t>(por_elemento)) {
        x += "<e";
        for (std::size_t k = 0; k < por_elemento; ++k) x += " a" + std::to_string(k) + "=\"v\"";
        x += "/>";
    }
    return x + "</r>";
}

void XmlAtributosNoLimite(benchmark::State& st) {
    const std::string x = atributos(st.range(0), dorvalen::xml::MAX_ATRIBUTOS);
    for (auto _ : st) benchmark::DoNotOptimize(dorvalen::xml::Documento::ler(x));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

void XmlUmElementoRecusado(benchmark::State& st) {
    const std::string x = atributos(st.range(0), static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(dorvalen::xml::Documento::ler(x));
    st.SetItemsProcessed(st.iterations() * st.range(0));
}

}  // namespace

BENCHMARK(JsonLimitado)->RangeMultiplier(2)->Range(5000, 40000)->Unit(benchmark::kMillisecond);
BENCHMARK(JsonOrdenadoDaBiblioteca)->RangeMultiplier(2)->Range(5000, 40000)->Unit(benchmark::kMillisecond);
BENCHMARK(XmlAtributosNoLimite)->RangeMultiplier(2)->Range(5000, 40000)->Unit(benchmark::kMillisecond);
BENCHMARK(XmlUmElementoRecusado)->RangeMultiplier(2)->Range(5000, 40000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
