// The one tracked operation: refusal while busy, the stop token, the end
// message in every case, and closing with a worker that does not end.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "application/operacao.hpp"

using namespace aplicacao;
using namespace std::chrono_literals;

namespace {

// Waits (yielding, bounded) until the queue holds the end message.
std::vector<MensagemFila> ate_o_fim(FilaMensagens& fila) {
    std::vector<MensagemFila> vistas;
    for (long i = 0; i < 50'000'000; ++i) {
        if (auto m = fila.retirar()) {
            vistas.push_back(*m);
            if (m->tipo == MensagemFila::Tipo::fim) break;
        } else {
            std::this_thread::yield();
        }
    }
    return vistas;
}

}  // namespace

TEST(Operacao, UmaDeCadaVezComMensagemDeFim) {
    OperacaoRastreada op;
    std::promise<void> liberar;
    auto liberado = liberar.get_future().share();
    ASSERT_TRUE(op.iniciar("Baixando…", [liberado](std::stop_token, const auto& postar) {
        postar(MensagemFila::log("página 1"));
        liberado.wait();
    }));
    EXPECT_TRUE(op.em_curso());
    EXPECT_EQ(op.nome(), "Baixando…");
    bool segunda_rodou = false;
    EXPECT_FALSE(op.iniciar("Importando…", [&](std::stop_token, const auto&) { segunda_rodou = true; }));
    liberar.set_value();
    auto vistas = ate_o_fim(op.fila());
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[0], MensagemFila::log("página 1"));
    EXPECT_EQ(vistas[1], MensagemFila::fim());
    EXPECT_TRUE(op.aguardar(60s));
    EXPECT_FALSE(op.em_curso());
    EXPECT_FALSE(segunda_rodou);
    // Once it has ended, the next one starts.
    EXPECT_TRUE(op.iniciar("Importando…", [](std::stop_token, const auto&) {}));
    EXPECT_EQ(ate_o_fim(op.fila()).back(), MensagemFila::fim());
    EXPECT_TRUE(op.encerrar(60s));
}

TEST(Operacao, PararChegaPeloStopTokenEFalhaViraLinhaDeErro) {
    OperacaoRastreada op;
    std::promise<void> comecou;
    ASSERT_TRUE(op.iniciar("Baixando…", [&](std::stop_token parar, const auto& postar) {
        comecou.set_value();
        while (!parar.stop_requested()) std::this_thread::yield();
        postar(MensagemFila::log("parado a pedido"));
    }));
    comecou.get_future().wait();
    op.parar();
    auto vistas = ate_o_fim(op.fila());
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[0].texto, "parado a pedido");

    ASSERT_TRUE(op.iniciar("x", [](std::stop_token, const auto&) { throw std::runtime_error("certificado vencido"); }));
    vistas = ate_o_fim(op.fila());
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[0], MensagemFila::log("[ERRO] certificado vencido"));
    EXPECT_EQ(vistas[1], MensagemFila::fim());
}

TEST(Operacao, FecharNaoEsperaUmTrabalhadorPresoNemOExpoeAEstadoLiberado) {
    std::shared_ptr<FilaMensagens> fila;
    std::promise<void> liberar;
    auto liberado = liberar.get_future().share();
    {
        OperacaoRastreada op;
        fila = op.fila_compartilhada();
        ASSERT_TRUE(op.iniciar("Baixando…", [liberado](std::stop_token, const auto& postar) {
            liberado.wait();  // ignores the stop request, as a blocked request would
            postar(MensagemFila::log("depois do fechamento"));
        }));
        EXPECT_FALSE(op.encerrar(0ms));
    }  // the window's share is gone; the worker keeps its own
    liberar.set_value();
    auto vistas = ate_o_fim(*fila);
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[0].texto, "depois do fechamento");
}

TEST(Operacao, EstadosNomeados) {
    using E = OperacaoRastreada::Estado;
    OperacaoRastreada op;
    EXPECT_EQ(op.estado(), E::ociosa);
    op.parar();  // nothing to stop: still idle
    EXPECT_EQ(op.estado(), E::ociosa);
    std::promise<void> liberar;
    auto liberado = liberar.get_future().share();
    ASSERT_TRUE(op.iniciar("Baixando…", [liberado](std::stop_token, const auto&) { liberado.wait(); }));
    EXPECT_EQ(op.estado(), E::rodando);
    op.parar();
    EXPECT_EQ(op.estado(), E::parando);
    EXPECT_FALSE(op.iniciar("x", [](std::stop_token, const auto&) {}));  // refused while it stops
    EXPECT_EQ(op.nome(), "Baixando…");
    liberar.set_value();
    ASSERT_TRUE(op.aguardar(60s));
    EXPECT_EQ(op.estado(), E::ociosa);
    EXPECT_EQ(op.nome(), "");
    EXPECT_TRUE(op.encerrar(0ms));
    EXPECT_EQ(op.estado(), E::encerrada);
}

#if defined(DORVALEN_ASSERTS)
TEST(OperacaoDeathTest, SoADonaIniciaEnadaDepoisDeEncerrar) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto nada = [](std::stop_token, const auto&) {};
    // Started from a thread that is not its owner's.
    EXPECT_DEATH(
        {
            OperacaoRastreada op;
            std::thread([&] { op.iniciar("x", nada); }).join();
        },
        "only the owner's thread starts the tracked operation");
    // The owner told apart by its own check (the window passes the Tk thread's).
    EXPECT_DEATH(
        {
            OperacaoRastreada op([] { return false; });
            op.parar();
        },
        "only the owner's thread stops the tracked operation");
    EXPECT_DEATH(
        {
            OperacaoRastreada op;
            op.encerrar(0ms);
            op.iniciar("x", nada);
        },
        "started after the window closed");
}
#endif
