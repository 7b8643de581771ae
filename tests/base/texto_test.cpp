#include "base/texto.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace dorvalen::texto;

TEST(Texto, DigitosEEspacos) {
    EXPECT_EQ(so_digitos("12.345.678/0001-95"), "12345678000195");
    EXPECT_EQ(so_digitos("CNPJ ٣"), "");  // only ASCII digits count
    EXPECT_EQ(strip("\xC2\xA0 abc \t\r\n\xE3\x80\x80"), "abc");
    EXPECT_EQ(strip("  "), "");
    EXPECT_TRUE(em_branco(" \n\xC2\xA0"));
    EXPECT_FALSE(em_branco(" x "));
    // An invalid byte is never white space.
    EXPECT_EQ(strip(" \xFF "), "\xFF");
}

TEST(Texto, Utf8) {
    EXPECT_TRUE(utf8_valido("ação €𝄞"));
    for (std::string ruim : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "abc\xE3\x80"}) {
        EXPECT_FALSE(utf8_valido(ruim)) << ruim;
    }
    EXPECT_EQ(utf8_reparar("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_tamanho("ação"), 4u);
}

TEST(Texto, CaixaEHex) {
    // ASCII folding leaves every other byte alone; the Unicode one maps the
    // whole repertoire and needs no locale.
    EXPECT_EQ(minusculas_ascii("ÁGUA Ltda"), "Água ltda");
    EXPECT_EQ(minusculas("ÁGUA Ltda"), "água ltda");
    EXPECT_EQ(minusculas("İ"), "i\xCC\x87");  // full mapping, not the Turkish one
    EXPECT_EQ(minusculas("\xFF" "A"), minusculas("\xEF\xBF\xBD" "A"));  // invalid bytes read as U+FFFD
    EXPECT_EQ(maiusculas("São Paulo"), "SÃO PAULO");
    EXPECT_EQ(maiusculas("Straße"), "STRASSE");  // full mapping
    EXPECT_EQ(maiusculas("abc"), "ABC");
    const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(hex(bytes), "000fa5ff");
    EXPECT_EQ(hex(bytes, true), "000FA5FF");
    EXPECT_EQ(hex({}), "");
}

TEST(Texto, CodificarPercentual) {
    struct Caso {
        std::string entrada;
        const char* livres;
        const char* saida;
    };
    const std::vector<Caso> casos = {
        {"Nota 1.xml", ".-_", "Nota%201.xml"},
        {"/tmp/a b/ç~.html", "-._~/", "/tmp/a%20b/%C3%A7~.html"},
        {"a/b~c", "-_.~", "a%2Fb~c"},
        {"a~b", ".-_", "a%7Eb"},
        {std::string("x\0y", 3), "", "x%00y"},
        {"%\xFF", "", "%25%FF"},
        {"", "-", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(codificar_percentual(c.entrada, c.livres), c.saida) << c.entrada;
}

// strerror's texts: the known ones (which GNU strerror_r returns from its own
// table) and an unknown number (which it spells into the caller's buffer).
TEST(Texto, TextoDoErrno) {
    EXPECT_EQ(texto_do_errno(ENOENT), "No such file or directory");
    EXPECT_EQ(texto_do_errno(EACCES), "Permission denied");
    EXPECT_EQ(texto_do_errno(98765), "Unknown error 98765");
}
