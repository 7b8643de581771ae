#include "base/afirmacao.hpp"

#include <gtest/gtest.h>

TEST(Afirmacao, ParaComOndeEOQueFalhou) {
    int avaliada = 0;
    DORVALEN_ASSERT(++avaliada == 1);  // a condition that holds goes on
#if defined(DORVALEN_ASSERTS)
    EXPECT_EQ(avaliada, 1);
    EXPECT_DEATH(DORVALEN_ASSERT(avaliada == 2 && "lote aberto"),
                 "afirmacao_test.cpp:[0-9]+: .*assertion failed: avaliada == 2 && \"lote aberto\"");
#else
    // Compiled out: the condition is not even evaluated.
    EXPECT_EQ(avaliada, 0);
#endif
}
