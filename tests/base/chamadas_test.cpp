// One message, one log line: what could break or forge a line is written
// visibly, and nothing else of the text changes.
#include <gtest/gtest.h>

#include "base/chamadas.hpp"

namespace {

TEST(LinhaDeLog, ControlesFicamVisiveisEOResto) {
    struct Caso {
        std::string msg, linha;
    } casos[] = {
        {"Padaria\n===== Fim — 999 documento(s) no total =====",
         "Padaria\\n===== Fim — 999 documento(s) no total ====="},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[31mvermelho\x1b[0m", "\\x1b[31mvermelho\\x1b[0m"},
        {std::string("nul\0fim", 7) + "\x7f\x01", "nul\\x00fim\\x7f\\x01"},
        // C1 controls and the Unicode line and paragraph separators split
        // lines for readers that follow Unicode's line boundaries.
        {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9", "a\\u0085b\\u2028c\\u2029"},
        {"\x0b\x0c\x1c\x1d\x1e", "\\x0b\\x0c\\x1c\\x1d\\x1e"},
        // Invalid UTF-8 becomes U+FFFD; letters, symbols and backslashes stay.
        {"a\xff" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"ação — C:\\pasta\\nfse ✓ \xEF\xBF\xBD", "ação — C:\\pasta\\nfse ✓ \xEF\xBF\xBD"},
        {"", ""},
    };
    for (const Caso& c : casos) {
        const std::string l = dorvalen::linha_de_log(c.msg);
        EXPECT_EQ(l, c.linha);
        for (unsigned char b : l) EXPECT_FALSE(b < 0x20 || b == 0x7f) << l;
        // Written again, a line stays as it is.
        EXPECT_EQ(dorvalen::linha_de_log(l), l);
    }
}

// The window's pane keeps a message's line feeds (a CR before one goes) and
// still shows every other control.
TEST(LinhaDeLog, PainelDaJanelaMantemAsQuebras) {
    using dorvalen::QuebraDeLinha;
    struct Caso {
        std::string msg, linha;
    } casos[] = {
        {"O Windows recusou criar a tarefa:\r\nERRO: Acesso negado.\n",
         "O Windows recusou criar a tarefa:\nERRO: Acesso negado.\n"},
        {"a\rb\tc\x1b[0m\xE2\x80\xA8", "a\\rb\\tc\\x1b[0m\\u2028"},
        {"\r", "\\r"},
    };
    for (const Caso& c : casos) {
        const std::string l = dorvalen::linha_de_log(c.msg, QuebraDeLinha::mantida);
        EXPECT_EQ(l, c.linha);
        EXPECT_EQ(dorvalen::linha_de_log(l, QuebraDeLinha::mantida), l);
    }
}

}  // namespace
