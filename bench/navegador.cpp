// The document browser at the store's list limit: the window's reload
// (filter record, listing of 10,000 rows, cell texts, redraw of the table,
// count and total) against a bare Tk loop that inserts the same rows,
// already formatted, into the same treeview. Target: at most 1.5 times the
// bare loop. The bare loop gets its rows from C++ on every run, as a reload
// must (a Tcl value made once and inserted again costs Tk nothing to
// check), and with the window's two threads: a helper writes the rows'
// texts while Tk deletes the rows drawn before. The same loop on one thread
// and over rows kept in Tcl between runs is printed too.
// The parts (the store's list query, the total, the cell texts, the rows'
// identifiers and their index, the redraw alone) are measured too, to show
// where the time goes. Repetitions are interleaved, so a busy machine weighs
// on both sides alike. Needs a display (run it under xvfb-run).
//
//   navegador [--linhas=N] [--benchmark_repetitions=…]
#include "main_window/app.hpp"
#include "main_window/navegador.hpp"
#include "main_window/widgets_janela_interno.hpp"

#include "application/tabela_notas.hpp"
#include "base/temporizador.hpp"
#include "config/arquivo_config.hpp"
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"

#include "janela_bench.hpp"
#include "relator.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

long g_linhas = 10000;

struct Ambiente {
    fs::path raiz;
    std::optional<visual::Tk> tk;
    bench::DialogosMudos dialogos;
    aplicacao::TemporizadorManual relogio;
    janela::PlataformaJanela plataforma;
    std::unique_ptr<janela::App> app;
    std::string arvore;  // the bare loop's treeview
    std::string script;  // the bare loop

    Ambiente() {
        raiz = bench::pasta_da_janela();
        const fs::path dados = raiz / "dados";
        bench::em_processo_filho([&] { povoar(dados); }, "povoar");
        configuracao::Json cfg = configuracao::Json::object();
        cfg["pasta_dados"] = dados.string();
        cfg["tutorial_visto"] = true;
        cfg["empresas"] = configuracao::Json::array(
            {configuracao::Json{{"nome", "Empresa A"}, {"cnpj", "12345678000195"}},
             configuracao::Json{{"nome", "Empresa B"}, {"cnpj", "98765432000110"}}});
        fs::create_directories(configuracao::PASTA_CONFIG());
        std::ofstream(configuracao::ARQ_CONFIG(), std::ios::binary) << configuracao::formatar(cfg);

        tk.emplace("bench_navegador", janela::NOME_X);
        janela::DependenciasApp d;
        d.dialogos = &dialogos;
        d.plataforma = &plataforma;
        d.relogio = &relogio;
        app = std::make_unique<janela::App>(*tk, d);
        app->var_f_papel->definir("Todas");

        // The bare loop works on the window's own table (same columns, same
        // place on screen) with the rows' final texts, inserted by a Tcl
        // foreach: handed over from C++ in one call as the window hands them
        // (ids, tags, the cells of each row), or kept in one Tcl list.
        arvore = app->widgets().tabela;
        app->_recarregar();
        visual::Lista linhas, ids, tags;
        visual::Tabela celulas;
        for (std::size_t i = 0; i < app->estado.notas.size(); ++i) {
            visual::Lista v = aplicacao::celulas_linha(app->estado.notas[i], app->estado.config.empresas);
            v.insert(v.begin(), "☐");
            linhas.push_back(tk->juntar({app->estado.iids[i], tk->juntar(v), i % 2 ? "par" : ""}));
            ids.push_back(app->estado.iids[i]);
            tags.push_back(i % 2 ? "par" : "");
            celulas.push_back(std::move(v));
        }
        inserir_do_cpp = {"apply",
                          "{t ids tags linhas} {$t delete [$t children {}]; foreach id $ids tg $tags v $linhas {"
                          "$t insert {} end -id $id -tags $tg -values $v}}",
                          arvore, ids, tags, celulas};
        ids_cpp = std::move(ids);
        tags_cpp = std::move(tags);
        celulas_cpp = std::move(celulas);
        (*tk)("set", "::bench_linhas", std::move(linhas));
        script = "apply {{t} {$t delete [$t children {}]; foreach l $::bench_linhas {lassign $l id v tg; "
                 "$t insert {} end -id $id -values $v -tags $tg}}} " + arvore;
    }
    std::vector<visual::Arg> inserir_do_cpp;  // the bare loop on one thread, its rows from C++
    visual::Lista ids_cpp, tags_cpp;           // the rows of the bare loop with a helper thread
    visual::Tabela celulas_cpp;
    ~Ambiente() {
        app.reset();
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }

    static void povoar(const fs::path& dados) {
        nfse_core::Armazenamento arm(dados);
        nfse_core::Armazenamento::Lote lote(arm);
        static const char* NOMES[] = {"Ágil Serviços", "Zebra Comércio", "Beta Ltda", "", "Éxito SA"};
        for (long i = 0; i < g_linhas; ++i) {
            nfse_core::MetaDocumento m;
            if (i % 3) m.modelo = i % 3 == 1 ? "NFE" : "CTE";
            m.tipo = "NFe";
            m.chave = "352405112223330001815500100000" + std::to_string(1000000000000 + i);
            m.numero = std::to_string(100000 + i);
            char data[16];
            std::snprintf(data, sizeof data, "2024-%02ld-%02ld", 1 + i % 12, 1 + i % 28);
            m.data_emissao = data;
            m.valor = std::to_string(i % 5000) + ".25";
            m.cnpj_prestador = std::to_string(11222333000100 + i % 97);
            m.nome_prestador = NOMES[i % 5];
            m.papel = i % 4 ? nfse_core::Papel::recebida : nfse_core::Papel::emitida;
            arm.inserir_nota(i + 1, m, "<x/>", i % 2 ? "12345678000195" : "98765432000110");
        }
        lote.confirmar();
        arm.fechar();
    }
};

Ambiente* g_amb = nullptr;

// The rows a reload lists: the table's, up to the store's list limit.
long linhas_listadas() { return std::min<long>(g_linhas, 10000); }

void BM_RecarregarERender(benchmark::State& st) {
    for (auto _ : st) {
        g_amb->app->_recarregar();
        g_amb->tk->atualizar_ociosos();
    }
    if (static_cast<long>(g_amb->app->estado.notas.size()) != linhas_listadas())
        st.SkipWithError("a lista não tem todas as linhas");
    st.SetItemsProcessed(st.iterations() * linhas_listadas());
}

// The parts of the reload, to see where its time goes.
void BM_SoListar(benchmark::State& st) {
    // Written over the previous listing's rows, as a reload does.
    nfse_core::FiltroNotas f;
    std::vector<nfse_core::Nota> notas;
    for (auto _ : st) {
        g_amb->app->arm->listar_notas(f, 10000, notas);
        benchmark::DoNotOptimize(notas.data());
    }
}
void BM_SoResumo(benchmark::State& st) {
    nfse_core::FiltroNotas f;
    for (auto _ : st) benchmark::DoNotOptimize(g_amb->app->arm->resumo(f));
}
void BM_SoCelulas(benchmark::State& st) {
    const auto& e = g_amb->app->estado;
    for (auto _ : st)
        for (const auto& n : e.notas) benchmark::DoNotOptimize(aplicacao::celulas_linha(n, e.config.empresas));
}
void BM_SoIndexar(benchmark::State& st) {
    auto& e = g_amb->app->estado;
    for (auto _ : st) aplicacao::indexar_linhas(e);
}
void BM_SoRender(benchmark::State& st) {
    for (auto _ : st) {
        g_amb->app->navegador->_render_tabela();
        g_amb->tk->atualizar_ociosos();
    }
}

// The bare loop with its rows handed over from C++ each time, their texts
// written by a helper thread while Tk deletes the rows drawn before.
void BM_LacoTkPuro(benchmark::State& st) {
    auto& a = *g_amb;
    for (auto _ : st) {
        visual::LinhasEscritas escritas;
        a.tk->apagar_linhas_enquanto(a.arvore, [&] {
            escritas.textos.resize(a.celulas_cpp.size());
            for (std::size_t i = 0; i < a.celulas_cpp.size(); ++i)
                visual::escrever_linha(a.celulas_cpp[i], escritas.textos[i]);
        });
        a.tk->chamar({"apply",
                      "{t ids tags linhas} {foreach id $ids tg $tags v $linhas {"
                      "$t insert {} end -id $id -tags $tg -values $v}}",
                      a.arvore, a.ids_cpp, a.tags_cpp, std::move(escritas)});
        a.tk->atualizar_ociosos();
    }
    st.SetItemsProcessed(st.iterations() * linhas_listadas());
}

// The same on one thread: the rows' texts written as Tcl takes them.
void BM_LacoTkUmaThread(benchmark::State& st) {
    for (auto _ : st) {
        g_amb->tk->chamar(g_amb->inserir_do_cpp);
        g_amb->tk->atualizar_ociosos();
    }
    st.SetItemsProcessed(st.iterations() * linhas_listadas());
}

// The bare loop over the same Tcl values run after run (Tk checks them once).
void BM_LacoTkValoresGuardados(benchmark::State& st) {
    for (auto _ : st) {
        (*g_amb->tk)("eval", g_amb->script);
        g_amb->tk->atualizar_ociosos();
    }
    st.SetItemsProcessed(st.iterations() * linhas_listadas());
}

}  // namespace

BENCHMARK(BM_RecarregarERender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LacoTkPuro)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LacoTkUmaThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LacoTkValoresGuardados)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoListar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoResumo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoCelulas)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoIndexar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoRender)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    g_linhas = bench::opcao(argc, argv, "linhas", 10000);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "navegador: precisa de uma tela (rode com xvfb-run -a)\n");
        return 1;
    }
    Ambiente amb;
    g_amb = &amb;
    bench::Relator relator;
    if (!bench::rodar(argc, argv, relator, "5")) return 1;
    const double nosso = relator.tempo("BM_RecarregarERender"), puro = relator.tempo("BM_LacoTkPuro"),
                 guardado = relator.tempo("BM_LacoTkValoresGuardados"), render = relator.tempo("BM_SoRender"),
                 uma_thread = relator.tempo("BM_LacoTkUmaThread"),
                 listar = relator.tempo("BM_SoListar");
    if (nosso > 0 && puro > 0)
        std::printf("\n%ld linhas na tabela, %ld listadas: recarregar+render %.1f ms, laço Tk puro %.1f ms\n"
                    "razão recarregar+render / laço Tk puro: %.2f (meta: até 1,50) %s\n",
                    g_linhas, linhas_listadas(), nosso, puro, nosso / puro, nosso / puro <= 1.5 ? "OK" : "ACIMA DA META");
    if (render > 0 && puro > 0)
        std::printf("só o render %.1f ms (razão %.2f); a consulta da lista %.1f ms\n", render, render / puro, listar);
    if (nosso > 0 && uma_thread > 0)
        std::printf("laço Tk puro numa thread só %.1f ms: razão recarregar+render %.2f\n", uma_thread,
                    nosso / uma_thread);
    if (nosso > 0 && guardado > 0)
        std::printf("laço Tk sobre valores já guardados no Tcl %.1f ms: razão recarregar+render %.2f, render %.2f\n",
                    guardado, nosso / guardado, render / guardado);
    // The process's memory after the reloads (the table was filled by
    // another process): the anonymous part is the process's own (the store's
    // page cache included); the file-backed part is mostly its libraries.
    std::ifstream status("/proc/self/status");
    for (std::string linha; std::getline(status, linha);) {
        for (const char* campo : {"VmRSS:", "VmHWM:", "RssAnon:", "RssFile:"})
            if (linha.rfind(campo, 0) == 0) std::printf("%s\n", linha.c_str());
    }
    g_amb = nullptr;
    return 0;
}
