// The status beacon: the summary lines, and the background reports.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "download/farol_global.hpp"
#include "download/farol_global_costura.hpp"
#include "download/relatos_gravados.hpp"

namespace {

using nlohmann::ordered_json;
using Relatos = std::vector<std::pair<std::string, std::string>>;

const std::string SEM_DADOS = "Todos os clientes Dorvalen: sem dados recentes";

std::string fora(int f, int t) {
    return "Todos os clientes Dorvalen: fora do ar (" + std::to_string(f) + " de " + std::to_string(t) +
           " com falha nos últimos 30 min)";
}
std::string instavel(int f, int t) {
    return "Todos os clientes Dorvalen: instabilidade (" + std::to_string(f) + " de " + std::to_string(t) +
           " com falha nos últimos 30 min)";
}
std::string normal(int k, int t) {
    return "Todos os clientes Dorvalen: funcionando normalmente (" + std::to_string(k) + " de " + std::to_string(t) +
           " sem falha nos últimos 30 min)";
}

ordered_json com(const ordered_json& servico) {
    return ordered_json{{"ok", true}, {"servicos", {{"nfse", servico}}}};
}

TEST(ResumoTexto, UmaLinhaPorCaso) {
    struct C {
        std::optional<ordered_json> d;
        std::string servico, linha;
    };
    const std::vector<C> casos = {
        // No summary, or nothing for the service.
        {std::nullopt, "nfse", SEM_DADOS},
        {ordered_json::object(), "nfse", SEM_DADOS},
        {ordered_json(nullptr), "nfse", SEM_DADOS},
        {ordered_json{{"ok", true}}, "nfse", SEM_DADOS},
        {ordered_json{{"ok", true}, {"servicos", nullptr}}, "nfse", SEM_DADOS},
        {com({{"estado", "fora"}, {"total", 10}, {"fora", 1}}), "dfe", SEM_DADOS},
        {com(ordered_json::object()), "nfse", SEM_DADOS},
        // sem_dados, or no installation counted.
        {com({{"estado", "sem_dados"}, {"total", 10}, {"ok", 10}}), "nfse", SEM_DADOS},
        {com({{"estado", "ok"}, {"total", 0}, {"ok", 7}}), "nfse", SEM_DADOS},
        {com({{"estado", "fora"}, {"total", -3}, {"fora", 2}}), "nfse", SEM_DADOS},
        {com({{"total", 10}, {"ok", 7}}), "nfse", SEM_DADOS},
        {com({{"estado", ""}, {"total", 10}, {"ok", 7}}), "nfse", SEM_DADOS},
        {com({{"estado", nullptr}, {"total", 10}, {"ok", 7}}), "nfse", SEM_DADOS},
        // The three lines.
        {com({{"estado", "fora"}, {"total", 10}, {"ok", 7}, {"fora", 2}, {"atencao", 1}}), "nfse", fora(3, 10)},
        {com({{"estado", "atencao"}, {"total", 10}, {"ok", 7}, {"fora", 2}, {"atencao", 1}}), "nfse",
         instavel(3, 10)},
        {com({{"estado", "ok"}, {"total", 10}, {"ok", 7}, {"fora", 2}, {"atencao", 1}}), "nfse", normal(7, 10)},
        {com({{"estado", "verde"}, {"total", 10}, {"ok", 7}}), "nfse", normal(7, 10)},
        {com({{"estado", 5}, {"total", 10}, {"ok", 7}}), "nfse", normal(7, 10)},
        {com({{"estado", "fora"}, {"total", 4}}), "nfse", fora(0, 4)},
        // How counts read: fractions truncated, true as 1, digit texts, empties as 0.
        {com({{"estado", "ok"}, {"total", 3.9}, {"ok", 2.99}}), "nfse", normal(2, 3)},
        {com({{"estado", "fora"}, {"total", "  12 "}, {"fora", "+2"}, {"atencao", true}}), "nfse", fora(3, 12)},
        {com({{"estado", "atencao"}, {"total", 5}, {"fora", false}, {"atencao", ""}, {"ok", nullptr}}), "nfse",
         instavel(0, 5)},
        {com({{"estado", "fora"}, {"total", 5}, {"fora", -1}, {"atencao", 3}}), "nfse", fora(2, 5)},
        // One unreadable count gives the no-data line whatever the state.
        {com({{"estado", "fora"}, {"total", 10}, {"ok", "muitos"}, {"fora", 3}}), "nfse", SEM_DADOS},
        {com({{"estado", "fora"}, {"total", 10}, {"fora", "1.5"}}), "nfse", SEM_DADOS},
        {com({{"estado", "ok"}, {"total", 10}, {"ok", ordered_json::array({1})}}), "nfse", SEM_DADOS},
        {com({{"estado", "ok"}, {"total", "  "}, {"ok", 1}}), "nfse", SEM_DADOS},
        // Shapes that cannot be read.
        {ordered_json{{"ok", true}, {"servicos", ordered_json::array({1, 2})}}, "nfse", SEM_DADOS},
        {ordered_json{{"ok", true}, {"servicos", {{"nfse", "fora"}}}}, "nfse", SEM_DADOS},
        {ordered_json::array({1}), "nfse", SEM_DADOS},
        {ordered_json("texto"), "nfse", SEM_DADOS},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.d ? c.d->dump() : "nada");
        EXPECT_EQ(farol_global::resumo_texto(c.d, c.servico), c.linha);
    }
    // Both services of one summary.
    const ordered_json d = {{"ok", true},
                            {"servicos",
                             {{"nfse", {{"estado", "fora"}, {"total", 10}, {"ok", 7}, {"fora", 2}, {"atencao", 1}}},
                              {"dfe", {{"estado", "sem_dados"}, {"total", 0}}}}}};
    EXPECT_EQ(farol_global::resumo_texto(d, "nfse"), fora(3, 10));
    EXPECT_EQ(farol_global::resumo_texto(d, "dfe"), SEM_DADOS);
}

TEST(Relatar, SoServicosEEstadosConhecidos) {
    teste::RelatosGravados gravados;
    farol_global::relatar("nfse", "rede");
    farol_global::relatar("NFSE", "ok");
    farol_global::relatar("nfse", "OK");
    farol_global::relatar("dorvalen", "ok");
    farol_global::relatar("", "");
    farol_global::relatar("dfe", "atencao");
    farol_global::relatar("nfse", "fora");
    ASSERT_TRUE(gravados.aguardar(2));
    farol_global::relatar("nfse", "ok");
    ASSERT_TRUE(gravados.aguardar(3));
    EXPECT_EQ(gravados.relatos(), (Relatos{{"dfe", "atencao"}, {"nfse", "fora"}, {"nfse", "ok"}}));
}

// A sender that holds every report until the test lets it go.
class EnviadorPreso {
public:
    EnviadorPreso() {
        farol_global::_definir_enviador([this](const std::string& s, const std::string& e) {
            std::unique_lock l(m_);
            enviados_.emplace_back(s, e);
            cv_.notify_all();
            cv_.wait(l, [&] { return solto_; });
        });
    }
    ~EnviadorPreso() {
        soltar();
        farol_global::_definir_enviador({});
    }
    void soltar() {
        std::lock_guard l(m_);
        solto_ = true;
        cv_.notify_all();
    }
    bool aguardar(std::size_t n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return enviados_.size() >= n; });
    }
    Relatos enviados() {
        std::lock_guard l(m_);
        return enviados_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool solto_ = false;
    Relatos enviados_;
};

TEST(Relatar, RetornaJaEAFilaEPequena) {
    EnviadorPreso preso;
    farol_global::relatar("nfse", "ok");
    ASSERT_TRUE(preso.aguardar(1));
    // The reporter is stuck in its exchange; every further call still
    // returns, and only the newest few wait.
    for (int i = 0; i < 100; ++i) farol_global::relatar("dfe", i % 2 ? "fora" : "atencao");
    farol_global::relatar("nfse", "fora");
    preso.soltar();
    ASSERT_TRUE(preso.aguardar(1 + farol_global::MAX_PENDENTES));
    const auto enviados = preso.enviados();
    ASSERT_EQ(enviados.size(), 1 + farol_global::MAX_PENDENTES);
    EXPECT_EQ(enviados.back(), (std::pair<std::string, std::string>{"nfse", "fora"}));
}

TEST(Relatar, FalhaDoEnvioNaoParaOsSeguintes) {
    Relatos vistos;
    std::mutex m;
    std::condition_variable cv;
    farol_global::_definir_enviador([&](const std::string& s, const std::string& e) {
        std::lock_guard l(m);
        vistos.emplace_back(s, e);
        cv.notify_all();
        if (e == "fora") throw std::runtime_error("servidor fora");
    });
    farol_global::relatar("nfse", "fora");
    farol_global::relatar("dfe", "ok");
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return vistos.size() >= 2; }));
    }
    farol_global::_definir_enviador({});
    EXPECT_EQ(vistos, (Relatos{{"nfse", "fora"}, {"dfe", "ok"}}));
}

// Threads of this process right now.
std::size_t fios_do_processo() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(Relatar, ORelatorParadoTerminaNaSaida) {
    // A fresh process (the death test runs the program again): its only
    // other thread is the reporter, which must be gone once the exit ran the
    // handlers registered after this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                if (fios_do_processo() != 1) std::_Exit(3);
            });
            teste::RelatosGravados gravados;
            farol_global::relatar("nfse", "ok");
            if (!gravados.aguardar(1)) std::_Exit(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Relatar, FilhoDeForkTemORelatorProprio) {
    teste::RelatosGravados gravados;
    farol_global::relatar("nfse", "ok");
    ASSERT_TRUE(gravados.aguardar(1));
    // The parent's reporter thread does not exist in a forked child; the
    // child's reports still go out, through a reporter of its own.
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        farol_global::relatar("dfe", "fora");
        ::_exit(gravados.aguardar(2) && gravados.relatos().back().first == "dfe" ? 0 : 1);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
    // The parent's reporter goes on as before.
    farol_global::relatar("nfse", "atencao");
    ASSERT_TRUE(gravados.aguardar(2));
    EXPECT_EQ(gravados.relatos(), (Relatos{{"nfse", "ok"}, {"nfse", "atencao"}}));
}

TEST(Relatar, TrocaDoEnviadorEsperaOEnvioEmCurso) {
    // The old sender holds its first report until let go; every call it
    // gets must have ended before the swap returns, and what waited for it
    // never reaches the new one.
    std::mutex m;
    std::condition_variable cv;
    bool dentro = false, solto = false, chamado_depois = false;
    std::atomic<bool> trocou{false};
    farol_global::_definir_enviador([&](const std::string&, const std::string&) {
        std::unique_lock l(m);
        dentro = true;
        cv.notify_all();
        cv.wait(l, [&] { return solto; });
        if (trocou) chamado_depois = true;
    });
    farol_global::relatar("nfse", "ok");
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return dentro; }));
    }
    farol_global::relatar("dfe", "fora");  // waits behind the held one
    std::optional<teste::RelatosGravados> novo;
    std::thread troca([&] {
        novo.emplace();
        trocou = true;
    });
    {
        std::lock_guard l(m);
        solto = true;
        cv.notify_all();
    }
    troca.join();
    farol_global::relatar("nfse", "atencao");
    ASSERT_TRUE(novo->aguardar(1));
    EXPECT_EQ(novo->relatos(), (Relatos{{"nfse", "atencao"}}));
    std::lock_guard l(m);
    EXPECT_FALSE(chamado_depois);
}

}  // namespace
