/*
 * Checks, table by table, how amounts, dates, document numbers and access keys are read from loose
 * text and written in Brazilian form. The readers and the writers treat bad input differently:
 * valor_para_float gives no value and data_para_iso gives an empty string, while the fmt_
 * functions hand back text they cannot format. A missing argument gives no value or an empty
 * string. The tests share no state except the process locale, which one of them changes and puts
 * back.
 */
#include "store/formatadores.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace nfse_core;

namespace {

// An empty esperado means the text must be refused, which is a different result from being read as
// 0.0.
struct CasoValor {
    const char* entrada;
    std::optional<double> esperado;
};

}  // namespace

TEST(Formatadores, ValorParaFloatTabela) {
    // A comma decides the reading: with one present, points are grouping marks and are dropped,
    // then the comma becomes the decimal mark. So "1,234.56" turns into 1.23456, not 1234.56. With
    // no comma a point is the decimal mark, so "1.234" is 1.234 and "1.234.567", with two of them,
    // is refused.
    const CasoValor casos[] = {
        {"1.234,56", 1234.56},
        {"1.234.567,89", 1234567.89},
        {"1234,56", 1234.56},
        {"1234.56", 1234.56},
        {"1.234", 1.234},  // a point alone is the decimal mark
        {"1,234", 1.234},
        {"1,234.56", 1.23456},  // both marks: read as Brazilian
        {"-1.234,56", -1234.56},
        {" 10 ", 10.0},
        {"1e3", 1000.0},
        {"\xC2\xA0" "12,5\t", 12.5},  // Unicode white space around it
        {"+3", 3.0},
        {"5.", 5.0},
        {",5", 0.5},
        {"1E-2", 0.01},
        {"1e-400", 0.0},  // underflow reads as zero
        {"1.234.567", std::nullopt},
        {"R$ 10,00", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1e999", std::nullopt},  // too large for a double: not an amount
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"1_000", std::nullopt},
        {"0x10", std::nullopt},
        {"1 000", std::nullopt},
        {"\xD9\xA3", std::nullopt},  // Arabic-Indic three
    };
    for (const auto& c : casos) {
        const auto r = valor_para_float(c.entrada);
        // This has to be an ASSERT and come before the value check: if only one side held a value,
        // the dereferences below could read an empty optional. The brackets in the message make
        // blank entries visible.
        ASSERT_EQ(r.has_value(), c.esperado.has_value()) << "[" << c.entrada << "]";
        if (r) {
            EXPECT_DOUBLE_EQ(*r, *c.esperado) << "[" << c.entrada << "]";
        }
    }
    // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(*valor_para_float("-0")));
    // EXPECT_FALSE on an optional asks whether it is empty, so a returned 0.0 would fail here.
    EXPECT_FALSE(valor_para_float(std::nullopt));
    EXPECT_FALSE(valor_para_float(std::optional<std::string>()));
    EXPECT_FALSE(valor_para_float(std::optional<double>()));
}

TEST(Formatadores, ValorParaFloatDeNumero) {
    // Compared exactly, not within a tolerance: a number must pass through without a detour that
    // loses bits, even at 5e-324, the smallest positive double.
    for (double v : {0.0, 1234.56, -0.1, 1e300, 5e-324}) EXPECT_EQ(valor_para_float(v), v);
    EXPECT_EQ(valor_para_float(12), 12.0);
    EXPECT_FALSE(valor_para_float(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(valor_para_float(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(valor_para_float(std::optional<double>(2.5)), 2.5);
    EXPECT_EQ(valor_para_float(std::string("7,5")), 7.5);
}

TEST(Formatadores, DataParaIso) {
    // Only the opening of the text counts, after leading blanks, and what follows the date is
    // ignored. The parts are reordered by position without consulting a calendar, which is how
    // 31/02/2024 becomes 2024-02-31. Day and month need two digits and the year four.
    const std::pair<const char*, const char*> casos[] = {
        {"2024-05-17", "2024-05-17"},
        {"2024-05-17T10:22:33-03:00", "2024-05-17"},
        {"  17/05/2024 10:22", "2024-05-17"},
        {"31/02/2024", "2024-02-31"},  // no range check
        {"2024-13-45", "2024-13-45"},
        {"2024-5-7", ""},
        {"17/5/2024", ""},
        {"20240517", ""},
        {"emitida em 2024-05-17", ""},  // the date must open the text
        {"", ""},
        {"2024-05-1", ""},
    };
    for (const auto& [entrada, esperado] : casos) EXPECT_EQ(data_para_iso(entrada), esperado) << entrada;
    EXPECT_EQ(data_para_iso(std::nullopt), "");
}

TEST(Formatadores, FmtDataBr) {
    // Unlike data_para_iso, a leading blank stops the match here, and text that does not match
    // comes back as it was instead of empty.
    const std::pair<const char*, const char*> casos[] = {
        {"2024-05-17", "17/05/2024"},
        {"2024-05-17T10:22:33", "17/05/2024"},
        {"17/05/2024", "17/05/2024"},
        {" 2024-05-17", " 2024-05-17"},  // not trimmed, returned unchanged
        {"qualquer", "qualquer"},
        {"", ""},
    };
    for (const auto& [entrada, esperado] : casos) EXPECT_EQ(fmt_data_br(entrada), esperado) << entrada;
    EXPECT_EQ(fmt_data_br(std::nullopt), "");
}

TEST(Formatadores, FmtValorBrNumeros) {
    // Rounding to hundredths works on the exact binary value and comes before grouping: 999.999
    // rounds to 1000.00 and only then gains its point, giving 1.000,00. The sign survives rounding
    // to zero, so -0.001 gives -0,00.
    const std::pair<double, const char*> casos[] = {
        {1234.5, "1.234,50"},
        {0, "0,00"},
        {12, "12,00"},
        {1234567.891, "1.234.567,89"},
        {-1234.5, "-1.234,50"},
        {999.999, "1.000,00"},
        {0.125, "0,12"},  // exact tie goes to the even hundredth
        {0.375, "0,38"},
        {0.005, "0,01"},  // the double lies just above the tie
        {2.675, "2,67"},  // the double lies just below the tie
        {-0.001, "-0,00"},
        {100, "100,00"},
        {1000, "1.000,00"},
        {123456789012.0, "123.456.789.012,00"},
    };
    for (const auto& [entrada, esperado] : casos) EXPECT_EQ(fmt_valor_br(entrada), esperado) << entrada;
    // A number that is not finite has no text to fall back on, so it gives an empty string; the
    // texts "nan" and "inf" in the next test come back unchanged.
    EXPECT_EQ(fmt_valor_br(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(fmt_valor_br(-std::numeric_limits<double>::infinity()), "");
    EXPECT_EQ(fmt_valor_br(std::optional<double>()), "");
    EXPECT_EQ(fmt_valor_br(std::optional<double>(3.5)), "3,50");
    EXPECT_EQ(fmt_valor_br(std::nullopt), "");
    // The largest double has 309 integer digits, which take 308 / 3 = 102 grouping points; the
    // comma and two decimals add 3. A fixed buffer sized for ordinary amounts would fail here.
    EXPECT_EQ(fmt_valor_br(std::numeric_limits<double>::max()).size(), 309u + 102u + 3u);
}

TEST(Formatadores, FmtValorBrTextos) {
    // Text is formatted only if it reads as a plain number with a decimal point, blanks around it
    // allowed. "1.234,56" does not, so it is returned as it stands.
    const std::pair<const char*, const char*> casos[] = {
        {"1234.5", "1.234,50"},
        {" 1234.5 ", "1.234,50"},
        {"1.234,56", "1.234,56"},  // not a plain number: unchanged
        {"abc", "abc"},
        {"nan", "nan"},
        {"inf", "inf"},
        {"1e999", "1e999"},
        {"", ""},
        {"-0.001", "-0,00"},
    };
    for (const auto& [entrada, esperado] : casos) EXPECT_EQ(fmt_valor_br(entrada), esperado) << entrada;
    EXPECT_EQ(fmt_valor_br(std::optional<std::string>()), "");
    EXPECT_EQ(fmt_valor_br(std::string("10")), "10,00");
}

TEST(Formatadores, FmtValorBrIgnoraLocaleDoProcesso) {
    // A Tk or ICU start-up may set LC_NUMERIC; the marks must not follow it.
    const char* antes = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because a later setlocale call may overwrite the buffer the pointer
    // refers to.
    const std::string salvo = antes ? antes : "C";
    // Either locale will do, since both write the decimal mark as a comma. On a machine with
    // neither installed the checks are skipped and the test still passes.
    if (std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        EXPECT_EQ(fmt_valor_br(1234.5), "1.234,50");
        EXPECT_EQ(valor_para_float("1234.5"), 1234.5);
    }
    // EXPECT failures do not leave the test early, so this line is reached even then and later
    // tests in the process get the locale they started with.
    std::setlocale(LC_NUMERIC, salvo.c_str());
}

TEST(Formatadores, Documentos) {
    struct Caso {
        // The functions in the table share this signature, so one loop can drive them.
        std::string (*f)(TextoOpcional);
        const char* entrada;
        const char* esperado;
    };
    // The fmt_ functions choose the mask by what is left once punctuation is removed: 14
    // characters for a CNPJ, 11 digits for a CPF. Otherwise they return the input, whereas
    // doc_normalizado and chave_normalizada reduce it to its digits, possibly none.
    // chave_nfse_normalizada expects 50 characters and merely trims anything else, so " abc "
    // gives "abc".
    const Caso casos[] = {
        {fmt_cnpj, "12345678000195", "12.345.678/0001-95"},
        {fmt_cnpj, "12.345.678/0001-95", "12.345.678/0001-95"},
        {fmt_cnpj, "CNPJ 12345678000195", "12.345.678/0001-95"},
        {fmt_cnpj, "123", "123"},
        {fmt_cnpj, "00000000000000", "00.000.000/0000-00"},  // no check digits tested
        {fmt_cnpj, "12345678909", "12345678909"},
        {fmt_cpf, "12345678909", "123.456.789-09"},
        {fmt_cpf, "123.456.789-0", "123.456.789-0"},
        {fmt_cpf, "12345678000195", "12345678000195"},  // a CNPJ is not a CPF
        {fmt_doc, "12345678000195", "12.345.678/0001-95"},
        {fmt_doc, "123.456.789-09", "123.456.789-09"},
        {fmt_doc, "12345678909", "123.456.789-09"},
        {fmt_doc, "1234567", "1234567"},
        {fmt_cnpj, "", ""},
        {fmt_cpf, "", ""},
        {fmt_doc, "", ""},
        // CNPJs with letters are masked and kept as they are (upper case, no
        // mask); what is neither CNPJ nor CPF keeps the old digits-only
        // reading, so a numeric identifier reads exactly as before.
        {fmt_cnpj, "12ABC34501DE35", "12.ABC.345/01DE-35"},
        {fmt_cnpj, "12.abc.345/01de-35", "12.ABC.345/01DE-35"},
        {fmt_cnpj, "12ABC34501DEX5", "12ABC34501DEX5"},  // a letter in the check digits: not a CNPJ
        {fmt_doc, "12abc34501de35", "12.ABC.345/01DE-35"},
        {fmt_doc, "ISENTO", "ISENTO"},
        {fmt_cpf, "12ABC34501DE35", "12ABC34501DE35"},
        {doc_normalizado, "12.abc.345/01de-35", "12ABC34501DE35"},
        {doc_normalizado, "123.456.789-09", "12345678909"},
        {doc_normalizado, "CNPJ 12345678000195", "12345678000195"},
        {doc_normalizado, "isento", ""},
        {doc_normalizado, "../12ABC", "12"},  // only 0-9 and A-Z ever come out
        {chave_normalizada, "NFe26180812abc34501de35550010000016871922133317",
         "26180812ABC34501DE35550010000016871922133317"},
        {chave_normalizada, " 2618 0812 ABC3 4501 DE35 5500 1000 0016 8719 2213 3317 ",
         "26180812ABC34501DE35550010000016871922133317"},
        {chave_normalizada, "CTe35240598765432000110570010000007891000007893",
         "35240598765432000110570010000007891000007893"},
        {chave_normalizada, "chave: 3524_05", "352405"},  // anything else: its digits, as before
        {chave_normalizada, "x", ""},
        {chave_nfse_normalizada, " 35503082212abc34501de35000000000012324050000001237 ",
         "35503082212ABC34501DE35000000000012324050000001237"},
        {chave_nfse_normalizada, " abc ", "abc"},
    };
    for (const auto& c : casos) EXPECT_EQ(c.f(c.entrada), c.esperado) << c.entrada;
    for (auto f : {fmt_cnpj, fmt_cpf, fmt_doc}) {
        EXPECT_EQ(f(std::nullopt), "");
        EXPECT_EQ(f(std::optional<std::string>()), "");
    }
}

