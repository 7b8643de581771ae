#include "store/nome_arquivo.hpp"

#include "base/texto.hpp"

#include <gtest/gtest.h>

#include <string>

using nfse_core::_sanitiza_nome;

TEST(SanitizaNome, Casos) {
    const std::pair<std::string, std::string> casos[] = {
        {"", "sem_nome"},
        {"   \t ", "_"},  // the tab becomes "_" before the trim
        {" \xC2\xA0\xE3\x80\x80 ", "sem_nome"},
        {" abc\tdef ", "abc_def"},
        {"a\\b/c:d*e?f\"g<h>i|j\rk\nl\tm", "a_b_c_d_e_f_g_h_i_j_k_l_m"},
        {"NFe3524/05:12", "NFe3524_05_12"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {std::string("a\0b", 3), "a_b"},
        {"a\x01" "b\x7F" "c\xC2\x9F" "d", "a_b_c_d"},
        {"\x0B" "abc\x0C", "abc"},  // white space controls at the ends are trimmed
        {"\x01", "_"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"ação é", "ação é"},
    };
    for (const auto& [entrada, esperado] : casos) EXPECT_EQ(_sanitiza_nome(entrada), esperado) << entrada;
    EXPECT_EQ(_sanitiza_nome(std::nullopt), "sem_nome");
    EXPECT_EQ(_sanitiza_nome(std::optional<std::string>()), "sem_nome");
}

TEST(SanitizaNome, Limites) {
    // 130 safe characters: the first 120.
    const std::string longo(130, 'x');
    EXPECT_EQ(_sanitiza_nome(longo), std::string(120, 'x'));
    // 120 three-byte characters would be 360 bytes: cut on a character
    // boundary so that name plus ".xml" fits one 255-byte path component.
    std::string cjk;
    for (int i = 0; i < 130; ++i) cjk += "\xE4\xB8\xAD";
    const std::string r = _sanitiza_nome(cjk);
    EXPECT_EQ(r.size(), 249u);
    EXPECT_LE(r.size() + 4, 255u);
    EXPECT_TRUE(dorvalen::texto::utf8_valido(r));
    // Four-byte characters: 62 of them make 248 bytes.
    std::string emoji;
    for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(_sanitiza_nome(emoji).size(), 248u);
    // A smaller budget for callers that add their own prefix or suffix.
    EXPECT_EQ(_sanitiza_nome(longo, 50), std::string(50, 'x'));
    // The trim happens before the cut: leading blanks do not use the budget.
    EXPECT_EQ(_sanitiza_nome(std::string(10, ' ') + longo), std::string(120, 'x'));
}
