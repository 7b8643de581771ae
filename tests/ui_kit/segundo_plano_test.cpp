// The background runner: the job off the Tk thread, its outcome back on it,
// after the calling handler, never once the window is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "ambiente_tk.hpp"
#include "ui_kit/segundo_plano.hpp"

using namespace visual;

namespace {

// Checks that a job runs on a worker thread and that its value or exception returns through a Tk
// hand-off to a completion on the test thread. That thread also runs the Tk loop, so nothing
// arrives until it processes events with esperar. Promises hold a worker back where order matters,
// and atomics carry flags the test polls while a worker may still be running. Variables written
// only by completions need no lock, but captured locals must outlive the work.
class SegundoPlano : public teste_ui::TesteTk {
protected:
    // Every hand-off queued so far has been served.
    bool tudo_entregue() { return Tk::postagens_atendidas() == Tk::postagens_feitas(); }
};

// What a completion saw, written and read on the test thread. The count exposes a second call, and
// the thread id shows where the completion ran.
struct Conclusao {
    int vezes = 0;
    std::optional<int> resultado;
    std::string erro;
    std::thread::id thread;
};

}  // namespace

TEST_F(SegundoPlano, ValorVoltaUmaVezNaThreadDoTk) {
    Conclusao c;
    std::thread::id thread_do_trabalho;
    em_segundo_plano(
        ".",
        [&] {
            thread_do_trabalho = std::this_thread::get_id();
            return 42;
        },
        [&](std::optional<int> r, std::exception_ptr e) {
            ++c.vezes;
            c.resultado = r;
            c.erro = mensagem_do_erro(e);
            c.thread = std::this_thread::get_id();
        });
    ASSERT_TRUE(esperar([&] { return c.vezes > 0; }));
    // Serves whatever is still queued, so that a duplicate completion would be counted before the
    // check for exactly one.
    esperar([&] { return tudo_entregue(); });
    EXPECT_EQ(c.vezes, 1);
    EXPECT_EQ(c.resultado, 42);
    EXPECT_EQ(c.erro, "");
    EXPECT_EQ(c.thread, std::this_thread::get_id());
    EXPECT_NE(thread_do_trabalho, std::this_thread::get_id());
}

TEST_F(SegundoPlano, ErroDoTrabalhoChegaComSuaMensagem) {
    Conclusao c;
    std::exception_ptr recebido;
    // The job states its return type because a lambda that only throws would be deduced as void,
    // which does not fit a completion that takes an optional value.
    em_segundo_plano(
        ".", []() -> int { throw std::runtime_error("Não foi possível apagar o backup."); },
        [&](std::optional<int> r, std::exception_ptr e) {
            ++c.vezes;
            c.resultado = r;
            // Holding the pointer keeps the exception object alive after the completion returns,
            // so it can be rethrown below.
            recebido = e;
        });
    ASSERT_TRUE(esperar([&] { return c.vezes > 0; }));
    EXPECT_FALSE(c.resultado.has_value());
    ASSERT_TRUE(recebido);
    EXPECT_EQ(mensagem_do_erro(recebido), "Não foi possível apagar o backup.");
    EXPECT_THROW(std::rethrow_exception(recebido), std::runtime_error);  // the job's own error object
}

TEST_F(SegundoPlano, TrabalhoSemValorDaSucessoComErroVazio) {
    int vezes = 0;
    bool sem_erro = false;
    // A job that returns nothing gets a completion with the error alone, and a null pointer there
    // means success.
    em_segundo_plano(".", [] {}, [&](std::exception_ptr e) {
        ++vezes;
        sem_erro = !e;
    });
    ASSERT_TRUE(esperar([&] { return vezes > 0; }));
    EXPECT_TRUE(sem_erro);
}

TEST_F(SegundoPlano, ConclusaoSoDepoisQueOTratadorQueChamouRetorna) {
    std::atomic<bool> trabalho_acabou{false};
    bool concluiu = false;
    bool concluiu_dentro = true;
    Comando tratador = tk_.registrar([&] {
        // Read before the job starts; otherwise the worker could post first and the wait below
        // would run to its limit.
        const auto feitas = Tk::postagens_feitas();
        em_segundo_plano(".", [&] { trabalho_acabou = true; }, [&](std::exception_ptr) { concluiu = true; });
        // Wait (bounded) until the worker has handed its outcome over...
        for (int i = 0; i < 2000000 && Tk::postagens_feitas() == feitas; ++i) std::this_thread::yield();
        // ...then let the loop run idle work: the completion must not come here.
        tk_.atualizar_ociosos();
        // Records the state while the handler is still running, since the completion is due only
        // after it returns.
        concluiu_dentro = concluiu;
    });
    // Calls the registered handler through Tcl, so it runs inside a real Tk callback and has
    // finished when this returns.
    tk_("::dv::cb", tratador.id());
    EXPECT_TRUE(trabalho_acabou);
    EXPECT_FALSE(concluiu_dentro);
    EXPECT_TRUE(esperar([&] { return concluiu; }));
}

TEST_F(SegundoPlano, OPrimeiroMaisLongoChegaDepois) {
    std::promise<void> libera_primeiro;
    // A shared future can be copied along with the job that captures it; a plain one can only be
    // moved.
    auto primeiro_pode = libera_primeiro.get_future().share();
    std::vector<std::string> ordem;
    em_segundo_plano(
        ".",
        [primeiro_pode] {
            primeiro_pode.wait();
            return 1;
        },
        [&](std::optional<int>, std::exception_ptr) { ordem.push_back("primeiro"); });
    em_segundo_plano(".", [] { return 2; }, [&](std::optional<int>, std::exception_ptr) { ordem.push_back("segundo"); });
    ASSERT_TRUE(esperar([&] { return ordem.size() == 1; }));
    // The first job is released only after the second has been delivered, which fixes the order
    // without sleeping.
    libera_primeiro.set_value();
    ASSERT_TRUE(esperar([&] { return ordem.size() == 2; }));
    EXPECT_EQ(ordem, (std::vector<std::string>{"segundo", "primeiro"}));
}

TEST_F(SegundoPlano, JanelaDestruidaNaoRecebeNadaENadaFalha) {
    tk_("toplevel", ".janela");
    std::promise<void> libera;
    auto pode = libera.get_future().share();
    std::atomic<bool> acabou{false};
    bool concluiu = false;
    em_segundo_plano(
        ".janela",
        [pode, &acabou] {
            pode.wait();
            acabou = true;
            return 7;
        },
        [&](std::optional<int>, std::exception_ptr) { concluiu = true; });
    // Destroyed while the job is still held, so its outcome can only arrive once the window is
    // gone.
    tk_("destroy", ".janela");
    libera.set_value();
    ASSERT_TRUE(esperar([&] { return acabou.load(); }));
    esperar([&] { return tudo_entregue(); });
    tk_.atualizar();
    EXPECT_FALSE(concluiu);
    EXPECT_TRUE(teste_ui::erros_de_fundo().empty());
}

TEST_F(SegundoPlano, ErroForaDaFamiliaComumEncerraSoOTrabalhador) {
    std::atomic<bool> lancou{false};
    bool concluiu = false;
    em_segundo_plano(
        ".",
        [&lancou]() -> int {
            lancou = true;
            throw 99;  // not a std::exception: like an exit request inside the job
        },
        [&](std::optional<int>, std::exception_ptr) { concluiu = true; });
    ASSERT_TRUE(esperar([&] { return lancou.load(); }));
    // No completion is expected, so there is no event to wait for; the condition is never true and
    // the loop runs until its limit.
    tk_.processar_ate([] { return false; }, 5);
    EXPECT_FALSE(concluiu);
    // The process and the Tk thread go on.
    EXPECT_EQ(tk_("expr", "1+1"), "2");
}

TEST_F(SegundoPlano, ErroDaConclusaoViraErroDeFundo) {
    em_segundo_plano(".", [] { return 1; },
                     [](std::optional<int>, std::exception_ptr) { throw std::runtime_error("falha na conclusão"); });
    // The exception is raised inside the Tk loop, where no caller can catch it, so it has to
    // appear among the background errors with its own text.
    ASSERT_TRUE(esperar([] { return !teste_ui::erros_de_fundo().empty(); }));
    EXPECT_EQ(teste_ui::erros_de_fundo().front(), "falha na conclusão");
}

TEST(SegundoPlanoSaida, FecharOProgramaNaoEsperaOTrabalho) {
    // This style runs the test program afresh for the child instead of continuing from a fork,
    // which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The job waits on a promise that is never set, so exit code 0 is reached only if leaving the
    // program does not wait for the worker. The promise is never deleted, so it stays valid for
    // that thread during exit.
    EXPECT_EXIT(
        {
            static auto* nunca = new std::promise<void>;
            em_segundo_plano(
                ".", [] { nunca->get_future().wait(); }, [](std::exception_ptr) {});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
