// The one runner of work off the asking thread: the stop request, the
// bounded wait, a job let go that outlives its handle, and a job whose
// failure ends only itself.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "base/trabalhador.hpp"

using dorvalen::Trabalhador;
using namespace std::chrono_literals;

TEST(Trabalhador, PararPeloTokenEEsperaLimitada) {
    Trabalhador vazio;
    EXPECT_FALSE(vazio.em_curso());
    EXPECT_TRUE(vazio.aguardar(0ms));

    std::promise<void> comecou;
    Trabalhador t = Trabalhador::iniciar([&](std::stop_token parar) {
        comecou.set_value();
        while (!parar.stop_requested()) std::this_thread::yield();
    });
    comecou.get_future().wait();
    EXPECT_TRUE(t.em_curso());
    EXPECT_FALSE(t.aguardar(0ms));  // the wait is bounded
    EXPECT_FALSE(t.parada_pedida());
    t.parar();
    EXPECT_TRUE(t.parada_pedida());
    EXPECT_TRUE(t.aguardar(60s));
    EXPECT_FALSE(t.em_curso());
    // Replacing an ended job joins its thread.
    t = Trabalhador::iniciar([](std::stop_token) {});
    EXPECT_TRUE(t.aguardar(60s));
}

TEST(Trabalhador, FalhaDoTrabalhoEncerraSoEle) {
    for (int tipo : {0, 1}) {
        SCOPED_TRACE(tipo);
        Trabalhador t = Trabalhador::iniciar([tipo](std::stop_token) {
            if (tipo == 0) throw std::runtime_error("falha");
            throw 42;  // nothing of the common family
        });
        EXPECT_TRUE(t.aguardar(60s));
        EXPECT_FALSE(t.em_curso());
    }
}

TEST(Trabalhador, SoltoSegueComASuaParteDoEstado) {
    auto feito = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> liberar;
    auto liberado = liberar.get_future().share();
    {
        Trabalhador t = Trabalhador::iniciar([feito, liberado](std::stop_token) {
            liberado.wait();  // ignores any stop request, as a blocked request would
            *feito = true;
        });
        EXPECT_FALSE(t.aguardar(0ms));
        t.parar();
        // The handle goes without waiting: the job runs on alone.
    }
    liberar.set_value();
    while (!feito->load()) std::this_thread::yield();
    Trabalhador s = Trabalhador::iniciar([](std::stop_token) {});
    s.soltar();
    EXPECT_FALSE(s.em_curso());  // a handle let go holds no job
}

// What runs after the job is how its end is told (the window's "fim"):
// whoever hears it finds the runner free, also after a job that threw.
TEST(Trabalhador, QuemOuveOFimEncontraOTrabalhadorLivre) {
    for (bool falha : {false, true}) {
        SCOPED_TRACE(falha);
        std::promise<void> contado;
        Trabalhador t = Trabalhador::iniciar(
            [falha](std::stop_token) {
                if (falha) throw std::runtime_error("falha");
            },
            [&contado] { contado.set_value(); });
        contado.get_future().wait();
        EXPECT_FALSE(t.em_curso());
        EXPECT_TRUE(t.aguardar(60s));
    }
}

// Whoever waits for the end also finds what `depois` tells already told:
// a test or a closing window that waits and then reads the queue sees the
// end's message.
TEST(Trabalhador, AguardarIncluiODepois) {
    std::promise<void> no_depois, solto;
    std::shared_future<void> soltar = solto.get_future().share();
    std::atomic<bool> contou{false};
    Trabalhador t = Trabalhador::iniciar([](std::stop_token) {},
                                         [&] {
                                             no_depois.set_value();
                                             soltar.wait();
                                             contou = true;
                                         });
    no_depois.get_future().wait();
    EXPECT_FALSE(t.em_curso());  // free for the next job
    EXPECT_FALSE(t.aguardar(0ms));
    solto.set_value();
    ASSERT_TRUE(t.aguardar(60s));
    EXPECT_TRUE(contou);
}
