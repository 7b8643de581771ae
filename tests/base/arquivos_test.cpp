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
