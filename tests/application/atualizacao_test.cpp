// The updates' rules on their own: the saved copy's time stamp as the way
// back names it.
#include <gtest/gtest.h>

#include "application/atualizacao.hpp"

TEST(QuandoLegivel, CarimboDaCopia) {
    const std::pair<const char*, const char*> casos[] = {
        {"20260512_143005", "12/05/2026 14:30"},
        {"20251231_235959", "31/12/2025 23:59"},
        {"20260101_000000", "01/01/2026 00:00"},
        {"20260512_1430", "12/05/2026 14:30"},  // no seconds
        {"20260512_143", "20260512_143"},       // too short: as it is
        {"", ""},
    };
    for (const auto& [quando, texto] : casos) EXPECT_EQ(aplicacao::quando_legivel(quando), texto) << quando;
}
