// Parts of the kit that need no display: colours, floor division, the
// manual clock, the message queue and its 150 ms drain.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "ui_kit/cabecalho.hpp"
#include "ui_kit/fila.hpp"
#include "ui_kit/sim_nao.hpp"
#include "ui_kit/tema.hpp"
#include "ui_kit/temporizador.hpp"
#include "ui_kit/tk.hpp"

using namespace visual;

// Checks colour mixing, hexadecimal parsing, floor division, the outline of a rounded rectangle,
// the manual clock and the message queue. Time moves only when a test calls avancar, so timers
// fire at exact instants and nothing sleeps. In the queue tests a message goes from postar into
// the queue, waits for the next tick of the drain and reaches the handler in posting order. The
// last test needs a process in which no Tk has been created.
TEST(Cores, MisturaTruncaETemCaixaBaixa) {
    struct Caso {
        const char* a;
        const char* b;
        double t;
        const char* esperado;
    } casos[] = {
        {"#22d3ee", "#3b82f6", 0.5, "#2eaaf2"},
        {"#ffffff", "#000000", 0.5, "#7f7f7f"},  // 127.5 -> 127, never rounded
        {"#000000", "#ffffff", 0.999, "#fefefe"},
        {"#22d3ee", "#3b82f6", 0.0, "#22d3ee"},
        {"#22d3ee", "#3B82F6", 1.0, "#3b82f6"},
        {"#3B82F6", "#3B82F6", 0.3, "#3b82f6"},
    };
    // Each channel is mixed alone and its fraction dropped. For the first case red is 34 and 59,
    // giving 46.5 and so 46 (2e); green is 211 and 130, giving 170.5 and so 170 (aa); blue is 238
    // and 246, giving 242 (f2).
    for (const auto& c : casos) {
        EXPECT_EQ(_mix(c.a, c.b, c.t), c.esperado) << c.a << " " << c.b << " " << c.t;
    }
}

TEST(Cores, HexIgnoraCerquilhasEOResto) {
    // However many leading hashes there are, the six digits after them count and the rest is
    // ignored: 3b, 82 and f6 are 59, 130 and 246.
    for (const char* c : {"##3b82f6", "3b82f6", "#3b82f6ff", "#3B82F6"}) {
        EXPECT_EQ(_hex(c), (Rgb{59, 130, 246})) << c;
    }
}

TEST(Geometria, DivisaoParaBaixo) {
    // Plain C++ division truncates toward zero and would give -2 here; the two differ only for
    // negative quotients that are not exact, so -6 by 3 is -2 either way.
    EXPECT_EQ(divf(-5, 2), -3);
    EXPECT_EQ(divf(5, 2), 2);
    EXPECT_EQ(divf(-6, 3), -2);
    EXPECT_EQ(divf(-1, 3), -1);
    EXPECT_EQ(divf(0, 3), 0);
}

TEST(Geometria, VerticesDoRetanguloArredondado) {
    // Twelve x, y pairs run clockwise from the top edge. Each corner comes with a point 10 before
    // it and one 10 after it, such as (90, 0), (100, 0), (100, 10) at the top right.
    EXPECT_EQ(Cabecalho::vertices_arredondados(0, 0, 100, 50, 10),
              (std::vector<int>{10, 0, 90, 0, 100, 0, 100, 10, 100, 40, 100, 50, 90, 50, 10, 50, 0, 50, 0, 40, 0, 10,
                                0, 0}));
}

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
    // Only the timer due at 200 that pushes "b" is removed; cancelling an unknown or an empty id
    // must leave the others alone.
    t.cancelar(b);
    t.cancelar("manual#999");
    t.cancelar("");
    // This brings the clock to 300, so the last timer is just due. The nested one counts from the
    // instant its parent fired, 100 + 50 = 150, and therefore runs before the timers at 200 within
    // this same advance.
    t.avancar(201);
    EXPECT_EQ(ordem, (std::vector<std::string>{"a", "a2", "b2", "c"}));
    EXPECT_EQ(t.pendentes(), 0u);
    // With nothing armed there is no next due time, and -1 stands for that.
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
    // Joining before the clock moves puts all 101 messages in the queue ahead of the tick, so one
    // drain must deliver them all and the count does not depend on thread timing.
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
    // After parar the message is neither delivered nor discarded; it stays in the queue.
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
    // The handler's exception leaves through avancar. By then "a" was handled and "ruim" was taken
    // out, while "b" still waits for the next tick.
    EXPECT_THROW(relogio.avancar(150), std::runtime_error);
    EXPECT_EQ(vistas, (std::vector<std::string>{"a"}));
    relogio.avancar(150);  // still armed; "b" was kept
    EXPECT_EQ(vistas, (std::vector<std::string>{"a", "b"}));
}

TEST(SemTela, NadaIniciaOToolkit) {
    // The headless run uses the kit's plain parts and never starts Tk.
    EXPECT_EQ(Tk::atual(), nullptr);
    EXPECT_EQ(_mix(CIANO, AZUL, 0.5), "#2eaaf2");
    EXPECT_EQ(Tk::atual(), nullptr);
    // The yes/no redirect waits for a Tk; asking for it starts none.
    portugues_nas_perguntas();
    EXPECT_EQ(Tk::atual(), nullptr);
    // A hand-off with no Tk is dropped, not queued.
    Tk::postar([] {});
    // The counter covers accepted hand-offs, so a dropped one leaves it at zero.
    EXPECT_EQ(Tk::postagens_feitas(), 0u);
}
