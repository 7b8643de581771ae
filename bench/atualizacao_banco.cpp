// The window opened on a large store that the oldest version wrote, against
// the same window on the same rows already up to date (--linhas rows,
// default 1,000,000, 50 companies):
// - the time from the window's construction until it is mapped on screen,
//   on the old store (a fresh copy each time) and on the up-to-date one
//   (goal: within 2 times);
// - the upgrade's progress as the window shows it: the status line's texts
//   while the upgrade and the text index's catch-up run off the window's
//   thread, the log pane's lines, how long until the rows are listed and
//   until the index is whole;
// - the first search after it (a text found in few rows, the window's
//   reload with that text: list, total, redraw; goal: at most 0.5 s), also on
//   a store of this version whose text index is far behind (the index
//   emptied), and on the up-to-date store for reference.
// Each kind of store is opened --repeticoes times (default 3), interleaved;
// medians are printed. Needs a display (run it under xvfb-run -a).
//
//   atualizacao_banco [--linhas=N] [--repeticoes=R]
#include "main_window/app.hpp"
#include "main_window/navegador.hpp"
#include "main_window/widgets_janela_interno.hpp"

#include "application/fila.hpp"
#include "base/temporizador.hpp"
#include "config/arquivo_config.hpp"
#include "store/armazenamento.hpp"
#include "ui_kit/temporizador_tk.hpp"

#include "dados_gerados.hpp"
#include "janela_bench.hpp"
#include "relator.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

long g_linhas = 1000000;
long g_repeticoes = 3;

using Relogio = std::chrono::steady_clock;
double ms_desde(Relogio::time_point t0) {
    return std::chrono::duration<double, std::milli>(Relogio::now() - t0).count();
}

double mediana(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const std::vector<std::string>& EMPRESAS = bench::empresas();
using bench::digitos;
using bench::numero_fixo;

void executar(sqlite3* db, const char* sql) {
    char* erro = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &erro) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, erro ? erro : "?");
        std::exit(1);
    }
}

// The oldest layout: thirteen columns, no index but the key's, no version,
// every row an NFS-e with its national key.
void criar_antiga(const fs::path& pasta) {
    fs::create_directories(pasta / "xml");
    sqlite3* db = nullptr;
    sqlite3_open((pasta / "nfse.db").c_str(), &db);
    executar(db, "PRAGMA journal_mode=WAL");
    executar(db,
             "CREATE TABLE controle_nsu (chave TEXT PRIMARY KEY, nsu INTEGER NOT NULL);"
             "CREATE TABLE notas (id_doc TEXT PRIMARY KEY, nsu INTEGER, papel TEXT, tipo TEXT, numero TEXT, "
             "data_emissao TEXT, valor TEXT, cnpj_prestador TEXT, nome_prestador TEXT, cnpj_tomador TEXT, "
             "chave TEXT, arquivo TEXT, baixado_em TEXT);");
    executar(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO notas VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    static const char* NOMES[] = {"Distribuidora Exemplo Ltda", "Padaria Central ME", "Transportes Águia S.A.",
                                  "Ótica Sol Eireli", "Ferragens Paulista Ltda"};
    std::mt19937 g(20240517);
    for (long i = 0; i < g_linhas; ++i) {
        const std::string prestador = g() % 3 ? digitos(g, 14) : EMPRESAS[g() % EMPRESAS.size()];
        const std::string tomador = EMPRESAS[g() % EMPRESAS.size()];
        const std::string chave = "3550308" + std::string("12") + prestador + numero_fixo(i + 1, 13) + "2405" +
                                  digitos(g, 9) + "7";
        char data[40];
        std::snprintf(data, sizeof data, "202%lu-%02lu-%02luT10:00:00-03:00", 3 + g() % 2, 1 + g() % 12, 1 + g() % 28);
        const std::string valor = std::to_string(g() % 100000) + "." + numero_fixo(static_cast<long>(g() % 100), 2);
        const std::string arquivo = (pasta / "xml" / tomador / (chave + ".xml")).string();
        const std::string textos[] = {chave, g() % 4 ? "RECEBIDA" : "EMITIDA", "NFSe", std::to_string(i + 1), data,
                                      valor, prestador, NOMES[g() % 5], tomador, chave, arquivo,
                                      "2024-06-01T12:00:00"};
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, textos[0].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, i + 1);
        for (int c = 1; c < 12; ++c) sqlite3_bind_text(st, c + 2, textos[c].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
    }
    sqlite3_finalize(st);
    executar(db, "COMMIT");
    sqlite3_close(db);
}

void copiar_banco(const fs::path& de, const fs::path& para) {
    std::error_code ec;
    fs::remove_all(para, ec);
    fs::create_directories(para / "xml");
    fs::copy_file(de / "nfse.db", para / "nfse.db");
}

// Only the message queue's drain runs: the window's other timers (the
// beacons' query, the update check, the monthly e-mail) never fire here.
class SoAFila : public aplicacao::Temporizador {
public:
    explicit SoAFila(visual::Tk& tk) : tk_(tk) {}
    std::string depois(int ms, std::function<void()> fn) override {
        if (ms <= aplicacao::DrenoFila::INTERVALO_MS) return tk_.depois(ms, std::move(fn));
        return "parado#" + std::to_string(++parados_);
    }
    void cancelar(const std::string& id) override {
        if (id.rfind("parado#", 0) != 0) tk_.cancelar(id);
    }

private:
    visual::TemporizadorTk tk_;
    long parados_ = 0;
};

// One opening of the window on a data folder, and what it showed.
struct Abertura {
    double mapear_ms = 0;         // construction to mapped
    double linhas_ms = -1;        // construction to the rows listed
    double em_dia_ms = -1;        // construction to no operation left running
    double busca_ms = -1;         // the first search after that
    double busca_durante_ms = -1; // a search while the index's catch-up still ran (the first one)
    std::size_t linhas_busca = 0;
    std::string status_ao_mapear;
    std::vector<std::string> status_vistos;  // each status text, in order, once
    std::vector<std::string> log;            // the log pane's lines
};

const char* TEXTO_RARO = "987654";

struct Ambiente {
    fs::path raiz;
    std::optional<visual::Tk> tk;
    std::optional<SoAFila> relogio;
    bench::DialogosMudos dialogos;
    janela::PlataformaJanela plataforma;

    Ambiente() {
        raiz = bench::pasta_da_janela();
        ::setenv("DORVALEN_API", "https://127.0.0.1:9/api/", 1);
        bench::em_processo_filho([this] { preparar(); }, "preparar");
        tk.emplace("bench_atualizacao", janela::NOME_X);
        relogio.emplace(*tk);
    }
    ~Ambiente() {
        std::error_code ec;
        fs::remove_all(raiz, ec);
    }

    // The oldest layout's rows; the same brought up to date (by the store
    // itself, index and totals whole); the same again with the index emptied.
    void preparar() {
        auto t0 = Relogio::now();
        criar_antiga(raiz / "antiga");
        std::printf("loja antiga de %ld linhas criada em %.1f s\n", g_linhas, ms_desde(t0) / 1e3);
        copiar_banco(raiz / "antiga", raiz / "atual");
        t0 = Relogio::now();
        {
            nfse_core::Armazenamento arm(raiz / "atual");
            arm.por_em_dia();
            arm.checkpoint();
        }
        std::printf("a mesma atualizada e indexada, sem janela, em %.1f s\n", ms_desde(t0) / 1e3);
        copiar_banco(raiz / "atual", raiz / "atrasada");
        sqlite3* db = nullptr;
        sqlite3_open((raiz / "atrasada" / "nfse.db").c_str(), &db);
        executar(db, "INSERT INTO notas_busca (notas_busca) VALUES ('delete-all'); UPDATE notas_busca_marca SET ate = 0;");
        sqlite3_close(db);
        std::fflush(stdout);
    }

    void gravar_config(const fs::path& dados) {
        configuracao::Json cfg = configuracao::Json::object();
        cfg["pasta_dados"] = dados.string();
        cfg["tutorial_visto"] = true;
        cfg["dicas"] = false;
        cfg["empresas"] = configuracao::Json::array();
        for (int i = 0; i < 3; ++i)
            cfg["empresas"].push_back(configuracao::Json{{"nome", "Empresa " + std::to_string(i)}, {"cnpj", EMPRESAS[i]}});
        fs::create_directories(configuracao::PASTA_CONFIG());
        std::ofstream(configuracao::ARQ_CONFIG(), std::ios::binary) << configuracao::formatar(cfg);
    }

    std::string status(const janela::App& app) {
        const std::string& l = app.widgets().lbl_status;
        return l.empty() || !tk->existe(l) ? std::string() : (*tk)(l, "cget", "-text");
    }

    // The window built on `dados` and timed until it shows, its upgrade and
    // catch-up followed to their end, then the first search.
    Abertura abrir(const fs::path& dados) {
        gravar_config(dados);
        Abertura r;
        visual::Tk& t = *tk;
        t("wm", "withdraw", ".");
        t.atualizar();
        janela::DependenciasApp d;
        d.dialogos = &dialogos;
        d.plataforma = &plataforma;
        d.relogio = &*relogio;
        d.consulta_farol = [] { return std::optional<nlohmann::ordered_json>(); };
        const auto t0 = Relogio::now();
        auto app = std::make_unique<janela::App>(t, d);
        t("wm", "geometry", ".", "+0+0");
        t("wm", "deiconify", ".");
        t.processar_ate([&] { return t.booleano("winfo", "ismapped", "."); }, 1000);
        r.mapear_ms = ms_desde(t0);
        r.status_ao_mapear = status(*app);
        std::set<std::string> vistos;
        auto ver = [&] {
            const std::string s = status(*app);
            if (!s.empty() && vistos.insert(s).second) r.status_vistos.push_back(s);
        };
        ver();
        if (!app->estado.notas.empty()) r.linhas_ms = r.mapear_ms;
        // Followed until no operation runs and the rows are listed.
        for (;;) {
            t.processar_ate([] { return false; }, 1);
            ver();
            if (r.linhas_ms < 0 && !app->estado.notas.empty()) r.linhas_ms = ms_desde(t0);
            if (r.linhas_ms >= 0 && r.busca_durante_ms < 0 && app->operacao.em_curso()) {
                // A search while the catch-up still runs, then back to no text.
                const auto tb = Relogio::now();
                app->var_f_busca->definir(TEXTO_RARO);
                app->_recarregar();
                t.atualizar_ociosos();
                r.busca_durante_ms = ms_desde(tb);
                app->var_f_busca->definir("");
                app->_recarregar();
            }
            if (!app->operacao.em_curso() && app->fila.vazia() && r.linhas_ms >= 0) break;
            if (ms_desde(t0) > 600000) {
                std::fprintf(stderr, "a atualização não terminou em 10 minutos\n");
                break;
            }
        }
        // The end message is handled at the next drain.
        t.processar_ate([] { return false; }, 30);
        ver();
        r.em_dia_ms = ms_desde(t0);
        const auto tb = Relogio::now();
        app->var_f_busca->definir(TEXTO_RARO);
        app->_recarregar();
        t.atualizar_ociosos();
        r.busca_ms = ms_desde(tb);
        r.linhas_busca = app->estado.notas.size();
        const std::string& txt = app->widgets().txt_log;
        std::string log = t(txt, "get", "1.0", "end");
        for (std::size_t i = 0; i < log.size();) {
            const std::size_t f = std::min(log.find('\n', i), log.size());
            if (f > i) r.log.push_back(log.substr(i, f - i));
            i = f + 1;
        }
        // The next window gets the root bare.
        t("wm", "protocol", ".", "WM_DELETE_WINDOW", "");
        t("eval", "foreach w [winfo children .] {catch {destroy $w}}; . configure -menu {}");
        app.reset();
        t.atualizar();
        return r;
    }
};

void imprimir_progresso(const char* nome, const Abertura& a) {
    std::printf("  %s: status ao mapear: \"%s\"; %zu texto(s) de status durante a abertura:\n", nome,
                a.status_ao_mapear.c_str(), a.status_vistos.size());
    const std::size_t n = a.status_vistos.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The first and last few, and one in ten of the rest.
        if (i < 4 || i + 4 >= n || i % 10 == 0) std::printf("    %s\n", a.status_vistos[i].c_str());
        else if (i == 4) std::printf("    …\n");
    }
    std::printf("  linhas do log:\n");
    for (const auto& l : a.log) std::printf("    %s\n", l.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    g_linhas = bench::opcao(argc, argv, "linhas", g_linhas);
    g_repeticoes = bench::opcao(argc, argv, "repeticoes", g_repeticoes);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "atualizacao_banco: precisa de uma tela (rode com xvfb-run -a)\n");
        return 1;
    }
    Ambiente amb;
    std::map<std::string, std::vector<Abertura>> aberturas;
    for (long rep = 0; rep < g_repeticoes; ++rep) {
        aberturas["atual"].push_back(amb.abrir(amb.raiz / "atual"));
        copiar_banco(amb.raiz / "antiga", amb.raiz / "copia");
        aberturas["antiga"].push_back(amb.abrir(amb.raiz / "copia"));
        copiar_banco(amb.raiz / "atrasada", amb.raiz / "copia");
        aberturas["atrasada"].push_back(amb.abrir(amb.raiz / "copia"));
    }
    auto med = [&](const std::string& tipo, double Abertura::*campo) {
        std::vector<double> v;
        for (const auto& a : aberturas[tipo]) v.push_back(a.*campo);
        return mediana(v);
    };
    const auto meta = [](bool ok) { return ok ? "OK" : "ACIMA DA META"; };
    std::printf("\n%ld linhas, %ld abertura(s) de cada loja (medianas):\n", g_linhas, g_repeticoes);
    for (const char* tipo : {"atual", "antiga", "atrasada"}) {
        std::printf("  loja %-8s: janela mapeada em %7.0f ms; linhas listadas em %7.0f ms; nada mais rodando em "
                    "%7.0f ms; primeira busca depois %6.0f ms (%zu linha(s)); busca durante a indexação %6.0f ms\n",
                    tipo, med(tipo, &Abertura::mapear_ms), med(tipo, &Abertura::linhas_ms),
                    med(tipo, &Abertura::em_dia_ms), med(tipo, &Abertura::busca_ms),
                    aberturas[tipo].front().linhas_busca, med(tipo, &Abertura::busca_durante_ms));
    }
    const double atual = med("atual", &Abertura::mapear_ms);
    for (const char* tipo : {"antiga", "atrasada"}) {
        const double t = med(tipo, &Abertura::mapear_ms);
        std::printf("razão janela mapeada, loja %s / loja atual: %.2f (meta: até 2,00) %s\n", tipo, t / atual,
                    meta(t / atual <= 2.0));
        const double b = med(tipo, &Abertura::busca_ms);
        std::printf("primeira busca depois da atualização, loja %s: %.0f ms (meta: até 500 ms) %s\n", tipo, b,
                    meta(b <= 500));
    }
    std::printf("\nprogresso mostrado (a primeira abertura de cada):\n");
    imprimir_progresso("loja antiga", aberturas["antiga"].front());
    imprimir_progresso("loja atrasada", aberturas["atrasada"].front());
    bool progresso = true;
    for (const char* tipo : {"antiga", "atrasada"})
        for (const auto& a : aberturas[tipo]) progresso = progresso && a.status_vistos.size() >= 2;
    std::printf("progresso da atualização mostrado na janela em todas as aberturas: %s\n", progresso ? "OK" : "NÃO");
    std::ifstream status("/proc/self/status");
    for (std::string linha; std::getline(status, linha);) {
        for (const char* campo : {"VmHWM:", "RssAnon:"})
            if (linha.rfind(campo, 0) == 0) std::printf("%s\n", linha.c_str());
    }
    return 0;
}
