/*
 * Checks the exact text that the print formatters return for escaped HTML, numbers, money,
 * percentages, dates, masked identifiers, access keys and municipality names. Most tests walk a
 * table of inputs and expected outputs, and stream the input into the failure message so a broken
 * row names itself. Two fallbacks run through the tables: a missing or unreadable value prints as
 * "-", while text of an unexpected length or shape usually comes back unmasked. The tests share no
 * state, so their order does not matter.
 */
#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace danfse;

TEST(Formatadores, EscapeHtml) {
    EXPECT_EQ(_e(""), "");
    EXPECT_EQ(_e("&<"), "&amp;&lt;");
    EXPECT_EQ(_e("a'b\"c>d"), "a&#x27;b&quot;c&gt;d");
    // An ampersand is escaped even where it already starts an entity, so text must pass through
    // here once only.
    EXPECT_EQ(_e("&amp;"), "&amp;amp;");
    EXPECT_EQ(_v(std::optional<std::string>{}), "-");
    EXPECT_EQ(_v(""), "-");
    // The bytes C2 A0 are a UTF-8 no-break space, which counts as blank just like a space or tab.
    EXPECT_EQ(_v(" \t\xC2\xA0"), "-");
    EXPECT_EQ(_v(" a&b "), " a&amp;b ");
}

TEST(Formatadores, Numero) {
    struct Caso {
        const char* x;
        std::optional<double> v;
    };
    // A comma or a point may mark the decimals, but not both: "1.234,56" is refused instead of
    // being read as 1234.56. A value too small for a double becomes 0, while one too large is
    // refused.
    const Caso casos[] = {
        {"12,5", 12.5}, {"12.5", 12.5}, {" 7 ", 7.0}, {"-3", -3.0}, {"+3", 3.0}, {"1e3", 1000.0},
        {".5", 0.5},    {"5.", 5.0},    {"1e-999", 0.0},
        {"1.234,56", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {"abc", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"-Infinity", std::nullopt}, {"1e999", std::nullopt},
        {"1_000", std::nullopt}, {"0x10", std::nullopt}, {"1 2", std::nullopt}, {"e5", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(_num(std::string_view(c.x)), c.v) << c.x;
    EXPECT_EQ(_num(std::optional<double>(2.5)), 2.5);
    EXPECT_EQ(_num(std::optional<double>{}), std::nullopt);
    EXPECT_EQ(_num(std::optional<double>(NAN)), std::nullopt);
}

TEST(Formatadores, DinheiroEPercentual) {
    struct Caso {
        const char* x;
        const char* rs;
        const char* pct;
    };
    // Rounding follows the stored binary value: 0.125 is an exact tie and goes to the even digit,
    // 0,12, while 2.675 is stored slightly low and gives 2,67. A negative that rounds to zero
    // loses its sign. Only money groups thousands.
    const Caso casos[] = {
        {"1234.5", "R$ 1.234,50", "1234,50%"},
        {"1234567.891", "R$ 1.234.567,89", "1234567,89%"},
        {"0", "R$ 0,00", "0,00%"},
        {"5", "R$ 5,00", "5,00%"},
        {"-1234.5", "R$ -1.234,50", "-1234,50%"},
        {"-0.001", "R$ 0,00", "0,00%"},
        {"-0.006", "R$ -0,01", "-0,01%"},
        {"0.125", "R$ 0,12", "0,12%"},
        {"2.675", "R$ 2,67", "2,67%"},
        {"999.995", "R$ 1.000,00", "1000,00%"},
        {"", "-", "-"},
        {"1.234,56", "-", "-"},
        {"nan", "-", "-"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(_rs(std::string_view(c.x)), c.rs) << c.x;
        EXPECT_EQ(_pct(std::string_view(c.x)), c.pct) << c.x;
    }
    EXPECT_EQ(_rs("", "R$ 0,00"), "R$ 0,00");
    EXPECT_EQ(_rs("1.234,56", "R$ 0,00"), "R$ 0,00");
    // Zero is a real amount, so the fallback text is not used.
    EXPECT_EQ(_rs(0.0, "zero"), "R$ 0,00");
    EXPECT_EQ(_rs(std::optional<double>{}), "-");
}

TEST(Formatadores, Datas) {
    struct Caso {
        const char* iso;
        const char* data;
        const char* datahora;
    };
    // The clock time is kept as written: the -03:00 offset and the fraction are dropped without
    // any conversion.
    const Caso casos[] = {
        {"2024-05-31T10:20:30.123-03:00", "31/05/2024", "31/05/2024 10:20:30"},
        {"2024-05-31T10:20:30", "31/05/2024", "31/05/2024 10:20:30"},
        {"2024-05-31", "31/05/2024", "31/05/2024"},
        {"20240531", "20240531", "20240531"},
        {"31/05/2024 10:00:00", "31/05/2024", "31/05/2024"},
        {"", "-", "-"},
        {"açaí-", "açaí-", "açaí-"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(_data(c.iso), c.data) << c.iso;
        EXPECT_EQ(_datahora(c.iso), c.datahora) << c.iso;
    }
}

TEST(Formatadores, Mascaras) {
    struct Caso {
        // A plain function pointer: a second parameter on a mask, even a defaulted one, would stop
        // this table compiling.
        std::string (*f)(std::string_view);
        const char* entrada;
        const char* saida;
    };
    // The count of digits left after stripping picks the mask. For telephones, a leading 0 is
    // dropped before the area code, so 011987654321 becomes (11) 98765-4321, but 0800 numbers stay
    // as written.
    const Caso casos[] = {
        {_doc, "12.345.678/0001-95", "12.345.678/0001-95"},
        {_doc, "12345678000195", "12.345.678/0001-95"},
        {_doc, "12345678909", "123.456.789-09"},
        {_doc, "1234567800019", "1234567800019"},
        {_doc, "AB-123/X", "123"},
        {_doc, "", "-"},
        {_fone, "1130001234", "(11) 3000-1234"},
        {_fone, "11930001234", "(11) 93000-1234"},
        {_fone, "930001234", "93000-1234"},
        {_fone, "34567890", "3456-7890"},
        {_fone, "(11) 98765-4321", "(11) 98765-4321"},
        {_fone, "5511987654321", "+55 (11) 98765-4321"},
        {_fone, "+55 11 3456-7890", "+55 (11) 3456-7890"},
        {_fone, "011987654321", "(11) 98765-4321"},
        {_fone, "01134567890", "(11) 3456-7890"},
        {_fone, "0800 123 4567", "0800 123 4567"},
        {_fone, "+1 (212) 555-0100", "+12125550100"},
        {_fone, "1234567", "1234567"},
        {_fone, "ramal", "-"},
        {_fone, "", "-"},
        {_cep, "01001-000", "01001-000"},
        {_cep, "01001000", "01001-000"},
        {_cep, "12345", "12345"},
        {_ibge, "3550308", "35.50308"},
        {_ibge, "355030", "355030"},
        {_ctrib, "010701", "01.07.01"},
        {_ctrib, "0107", "0107"},
        {_nbs, "115022000", "1.1502.20.00"},
        {_nbs, "-", "-"},
    };
    for (const auto& c : casos) EXPECT_EQ(c.f(c.entrada), c.saida) << c.entrada;
}

TEST(Formatadores, CnpjEChaveComLetras) {
    // Letters may fill the first twelve places and are raised to upper case; the last two must be
    // digits.
    const std::pair<const char*, const char*> docs[] = {
        {"12ABC34501DE35", "12.ABC.345/01DE-35"},
        {"12.abc.345/01de-35", "12.ABC.345/01DE-35"},
        {" A1B2C3D4E5F668 ", "A1.B2C.3D4/E5F6-68"},
        // A check digit that is a letter is no CNPJ: its digits, as for any other text.
        {"12ABC34501DE3X", "12345013"},
    };
    for (const auto& [entrada, saida] : docs) EXPECT_EQ(_doc(entrada), saida) << entrada;

    // The CNPJ 12ABC34501DE35 starts at the seventh of 44 characters here, and at the tenth of 50
    // in the NFS-e key.
    const std::string nfe = "26180812ABC34501DE35550010000016871922133317";
    const std::string nfse = "35503082212ABC34501DE35000000000000124010000000008";
    // Prefix, spaces and letter case do not matter. With no digits to keep, the result is empty,
    // not "-".
    const std::pair<std::string, std::string> chaves[] = {
        {nfe, nfe},
        {"NFe26180812abc34501de35550010000016871922133317", nfe},
        {"2618 0812 ABC3 4501 DE35 5500 1000 0016 8719 2213 3317", nfe},
        {"NFS" + nfse, nfse},
        {"35240512345678000195550010000012341000012345", "35240512345678000195550010000012341000012345"},
        // Not a key's shape: its digits, as the sheets have always shown it.
        {nfe.substr(0, 43), "26180812345013555001000001687192213331"},
        {"12 34.56-78x9", "123456789"},
        {"abc", ""},
    };
    for (const auto& [entrada, saida] : chaves) EXPECT_EQ(_chave(entrada), saida) << entrada;
}

TEST(Formatadores, NomeDoMunicipio) {
    // "Sampa" must lose to the built-in name; the supplied names serve only codes that table
    // lacks.
    const NomesMunicipios nomes = {{"3550308", "Sampa"}, {"3304557", "Rio De Janeiro"}, {"9900001", "Lugar"}};
    EXPECT_EQ(_nome_mun("3550308", nomes), "São Paulo / SP");
    EXPECT_EQ(_nome_mun("3304557", nomes), "Rio De Janeiro / RJ");
    EXPECT_EQ(_nome_mun("4106902"), "4106902 / PR");
    EXPECT_EQ(_nome_mun("9900001", nomes), "Lugar");
    // No state has the prefix 20 and no name is known, so the code stands alone.
    EXPECT_EQ(_nome_mun("2000001"), "2000001");
    EXPECT_EQ(_nome_mun(""), "-");
}

TEST(Formatadores, Tabelas) {
    EXPECT_EQ(UF_IBGE.size(), 27u);
    EXPECT_EQ(UF_IBGE.at("35"), "SP");
    EXPECT_EQ(UF_IBGE.at("53"), "DF");
    EXPECT_EQ(UF_IBGE.at("11"), "RO");
    EXPECT_FALSE(UF_IBGE.count("20"));
    EXPECT_FALSE(UF_IBGE.count("99"));
    // Adding a municipality to the table means raising this count too.
    EXPECT_EQ(MUNICIPIOS.size(), 12u);
    EXPECT_EQ(MUNICIPIOS.at("3510500"), "Caraguatatuba");
}
