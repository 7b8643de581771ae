/*
 * Checks that em_paralelo calls its task once for each index below the count, returns 0 or the
 * error a task gave, and uses at most eight threads. The first test varies the count and the
 * failing indexes; the second repeats calls, then makes them from four threads at once. Tasks may
 * overlap, so the counters are atomic and the set of thread ids is filled under a mutex.
 */
#include "base/arquivos.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Every task runs once, whatever the others return, and a failure is reported.
TEST(EmParalelo, CadaTarefaUmaVezEAFalhaVolta) {
    struct Caso {
        std::size_t n;
        std::set<std::size_t> falham;  // with EIO
        int esperado;
    };
    // With no tasks the result is 0. When 0 and 49 of 50 fail, the indexes between them must still
    // run.
    for (const Caso& c : std::vector<Caso>{{0, {}, 0}, {1, {}, 0}, {1, {0}, EIO}, {50, {}, 0}, {50, {0, 49}, EIO}, {3, {1}, EIO}}) {
        std::vector<std::atomic<int>> vezes(c.n);
        std::mutex m;
        std::set<std::thread::id> threads;
        const int r = dorvalen::em_paralelo(c.n, [&](std::size_t i) {
            ++vezes[i];
            {
                const std::lock_guard trava(m);
                threads.insert(std::this_thread::get_id());
            }
            return c.falham.count(i) ? EIO : 0;
        });
        EXPECT_EQ(r, c.esperado) << c.n;
        for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(vezes[i].load(), 1) << c.n << " " << i;
        EXPECT_LE(threads.size(), 8u);
    }
}

// Calls one after the other reuse the same helpers; calls from several
// threads at once each still run every task once.
TEST(EmParalelo, AjudantesReaproveitadosEChamadasSimultaneas) {
    std::mutex m;
    std::set<std::thread::id> threads;
    for (int vez = 0; vez < 20; ++vez) {
        EXPECT_EQ(dorvalen::em_paralelo(40, [&](std::size_t) {
                      const std::lock_guard trava(m);
                      threads.insert(std::this_thread::get_id());
                      return 0;
                  }),
                  0);
    }
    // The set spans all twenty calls, so new threads with new ids for each call would push it past
    // eight.
    EXPECT_LE(threads.size(), 8u);

    std::vector<std::thread> chamadores;
    std::vector<std::vector<std::atomic<int>>> vezes(4);
    for (auto& v : vezes) v = std::vector<std::atomic<int>>(100);
    for (std::size_t c = 0; c < vezes.size(); ++c) {
        chamadores.emplace_back([&, c] {
            for (int rodada = 0; rodada < 25; ++rodada) {
                const int r = dorvalen::em_paralelo(4, [&](std::size_t i) {
                    // Each round owns four slots: round 24 with i = 3 reaches slot 99, the last of
                    // the 100.
                    ++vezes[c][static_cast<std::size_t>(rodada) * 4 + i];
                    return i == 3 ? EIO : 0;
                });
                EXPECT_EQ(r, EIO);
            }
        });
    }
    for (std::thread& t : chamadores) t.join();
    for (const auto& v : vezes) {
        for (const auto& n : v) EXPECT_EQ(n.load(), 1);
    }
}
