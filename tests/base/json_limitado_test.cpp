#include "base/json_limitado.hpp"

#include <gtest/gtest.h>

#include <string>

using Ordenado = nlohmann::ordered_json;

// Every valid text reads as the library's own parser reads it (key order,
// repeated keys, numbers, escapes); anything it refuses, the reader refuses.
TEST(JsonLimitado, LeComoAProprioBiblioteca) {
    const char* casos[] = {
        R"({"b":1,"a":[true,false,null,-3,18446744073709551615,1.5e3,"x\u00e9\n"],"c":{}})",
        R"({"a":1,"b":2,"a":3})",  // repeated: first place, last value
        R"({"a":{"x":1},"a":[2]})",
        R"([[],{},[{"k":[]}]])",
        R"("só texto")",
        "  42  ",
        "",
        "{",
        R"({"a":1}x)",
        R"({"a" 1})",
        "[1,]",
        "1e999",
        "\"\xC3\"",
        "[1] [2]",
    };
    for (const char* t : casos) {
        const Ordenado esperado = Ordenado::parse(t, nullptr, false);
        const Ordenado lido = dorvalen::json::ler(t);
        ASSERT_EQ(lido.is_discarded(), esperado.is_discarded()) << t;
        if (!esperado.is_discarded()) {
            EXPECT_EQ(lido.dump(), esperado.dump()) << t;
        }
        const nlohmann::json simples = dorvalen::json::ler<nlohmann::json>(t);
        EXPECT_EQ(simples.is_discarded(), esperado.is_discarded()) << t;
    }
}

TEST(JsonLimitado, ProfundidadeAlemDoLimiteEInvalida) {
    const auto aninhado = [](std::size_t n, bool objeto) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += objeto ? "{\"a\":" : "[";
        s += "1";
        for (std::size_t i = 0; i < n; ++i) s += objeto ? "}" : "]";
        return s;
    };
    const std::size_t max = dorvalen::json::PROFUNDIDADE_MAXIMA;
    for (bool objeto : {false, true}) {
        EXPECT_FALSE(dorvalen::json::ler(aninhado(max, objeto)).is_discarded());
        EXPECT_TRUE(dorvalen::json::ler(aninhado(max + 1, objeto)).is_discarded());
        EXPECT_TRUE(dorvalen::json::ler(aninhado(100000, objeto)).is_discarded());
        EXPECT_TRUE(dorvalen::json::ler<nlohmann::json>(aninhado(100000, objeto)).is_discarded());
    }
    // Unclosed nesting is as invalid as closed.
    EXPECT_TRUE(dorvalen::json::ler(std::string(100000, '[')).is_discarded());
}

// A large object keeps every member in order (the library's own ordered
// parse needs seconds for this; here each key is hashed once).
TEST(JsonLimitado, ObjetoGrandeMantemOrdem) {
    std::string t = "{";
    for (int i = 40000; i > 0; --i) t += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    t += "\"k7\":\"fim\"}";
    const Ordenado j = dorvalen::json::ler(t);
    ASSERT_TRUE(j.is_object());
    ASSERT_EQ(j.size(), 40000u);
    EXPECT_EQ(j.begin().key(), "k40000");
    EXPECT_EQ((--j.end()).key(), "k1");
    EXPECT_EQ(j["k7"], "fim");
}
