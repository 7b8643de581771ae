// The manual clock and the message queue with its 150 ms drain.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "application/fila.hpp"
#include "base/temporizador.hpp"

using namespace aplicacao;

TEST(Temporizador, ManualDisparaEmOrdemECancela) {
    TemporizadorManual t;
    std::vector<std::string> ordem;
    t.depois(300, [&] { ordem.push_back("c"); });
    std::string b = t.depois(200, [&] { ordem.push_back("b"); });
    t.depois(100, [&] {
        ordem.push_back("a");
        t.depois(50, [&] { ordem.push_back("a2"); });  // armed while firing, due at 150
    });
    t.depois(200, [&] { ordem.push_back("b2"); });  // same due time: order of arming
    t.avancar(99);
    EXPECT_TRUE(ordem.empty());
    t.cancelar(b);
    t.cancelar("manual#999");
    t.cancelar("");
    t.avancar(201);
    EXPECT_EQ(ordem, (std::vector<std::string>{"a", "a2", "b2", "c"}));
    EXPECT_EQ(t.pendentes(), 0u);
    EXPECT_EQ(t.proximo(), -1);
}

TEST(Fila, DrenoACada150msEmOrdemSemPerder) {
    TemporizadorManual relogio;
    FilaMensagens fila;
    std::vector<MensagemFila> vistas;
    DrenoFila dreno(relogio, fila, [&](const MensagemFila& m) { vistas.push_back(m); });
    dreno.iniciar();
    EXPECT_EQ(relogio.proximo(), 150);

    std::thread trabalhador([&] {
        for (int i = 0; i < 100; ++i) fila.postar(MensagemFila::log("linha " + std::to_string(i)));
        fila.postar(MensagemFila::fim());
    });
    trabalhador.join();
    relogio.avancar(149);
    EXPECT_TRUE(vistas.empty());  // nothing before the tick
    relogio.avancar(1);
    ASSERT_EQ(vistas.size(), 101u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(vistas[i].texto, "linha " + std::to_string(i));
    EXPECT_EQ(vistas.back(), MensagemFila::fim());

    fila.postar(MensagemFila::log("depois"));
    relogio.avancar(150);  // repeats
    EXPECT_EQ(vistas.size(), 102u);
    dreno.parar();
    fila.postar(MensagemFila::log("parado"));
    relogio.avancar(1000);
    EXPECT_EQ(vistas.size(), 102u);
    EXPECT_FALSE(fila.vazia());
}

TEST(Fila, UmTratadorQueFalhaNaoParaODrenoNemPerdeMensagens) {
    TemporizadorManual relogio;
    FilaMensagens fila;
    std::vector<std::string> vistas;
    DrenoFila dreno(relogio, fila, [&](const MensagemFila& m) {
        if (m.texto == "ruim") throw std::runtime_error("falhou");
        vistas.push_back(m.texto);
    });
    dreno.iniciar();
    fila.postar(MensagemFila::log("a"));
    fila.postar(MensagemFila::log("ruim"));
    fila.postar(MensagemFila::log("b"));
    EXPECT_THROW(relogio.avancar(150), std::runtime_error);
    EXPECT_EQ(vistas, (std::vector<std::string>{"a"}));
    relogio.avancar(150);  // still armed; "b" was kept
    EXPECT_EQ(vistas, (std::vector<std::string>{"a", "b"}));
}

