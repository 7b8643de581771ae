/*
 * Checks the conversions that report rows are built from, with literal inputs and no fixture or
 * output file: finding the single type of a selection, refusing a mixed one with an explanation,
 * and turning stored text into dates, numbers, masked documents, status codes and parsed XML. The
 * conversion tests walk tables of input and expected result and print the input on failure, so a
 * broken case names itself. Unusable text is expected to give no value or an empty text, whereas
 * mixed types raise an exception.
 */
#include "apoio_export.hpp"
#include "print/acessores.hpp"
#include "export/relatorios_interno.hpp"

namespace teste_export {
namespace {

using namespace relatorios;

Nota modelo(std::optional<std::string> m) {
    Nota n;
    n.modelo = std::move(m);
    return n;
}

// Models compare without regard to case, and an absent or empty model counts as NFSE, which is why
// the third selection has a single type.
TEST(TipoDasNotas, UmTipoSo) {
    EXPECT_EQ(tipo_das_notas({modelo("NFE"), modelo("NFE"), modelo("NFE")}), "NFE");
    EXPECT_EQ(tipo_das_notas({modelo("nfe"), modelo("NFE")}), "NFE");
    EXPECT_EQ(tipo_das_notas({modelo(std::nullopt), modelo(""), modelo("NFSE")}), "NFSE");
    EXPECT_EQ(tipo_das_notas({modelo("CTE")}), "CTE");
}

TEST(TipoDasNotas, MisturaRecusadaComAExplicacao) {
    // Names come out sorted and once each, whatever the input order: NFSE, NFE, CTE gives "CT-e,
    // NF-e, NFS-e". An unknown model appears as it is, and an empty selection is refused too, with
    // no names.
    const std::pair<std::vector<Nota>, std::string> casos[] = {
        {{modelo("NFE"), modelo(std::nullopt)}, "NF-e, NFS-e"},
        {{modelo("NFSE"), modelo("NFE"), modelo("CTE")}, "CT-e, NF-e, NFS-e"},
        {{modelo("XYZ"), modelo("CTE")}, "CT-e, XYZ"},
        {{}, ""},
    };
    for (const auto& [notas, nomes] : casos) {
        try {
            (void)tipo_das_notas(notas);
            ADD_FAILURE() << nomes;
        } catch (const std::invalid_argument& e) {  // TiposMisturados is an invalid argument
            EXPECT_NE(dynamic_cast<const TiposMisturados*>(&e), nullptr);
            EXPECT_EQ(e.what(), "A seleção tem tipos diferentes (" + nomes + ").\n\n" + EXPLICACAO);
        }
    }
}

TEST(Explicacao, OnzeLinhas) {
    std::vector<std::string> linhas;
    std::istringstream in(EXPLICACAO);
    for (std::string l; std::getline(in, l);) linhas.push_back(l);
    ASSERT_EQ(linhas.size(), 11u);
    // getline gives eleven lines with or without a final line break, so the last character needs
    // its own check.
    EXPECT_NE(EXPLICACAO.back(), '\n');
    for (std::size_t i : {1u, 3u, 7u, 9u}) EXPECT_EQ(linhas[i], "") << i;
    EXPECT_EQ(linhas[2],
              "Como fazer: no filtro \"Modelo\", escolha NF-e, CT-e ou NFS-e, marque (\u2611) as notas desejadas "
              "\u2014 ou não marque nenhuma para usar todas as da lista \u2014 e clique em \"\U0001F4CA Relatório "
              "Excel\".");
    EXPECT_EQ(linhas[4].rfind("\u2022 NF-e: ", 0), 0u);
    EXPECT_EQ(linhas[10], "NF-e que estão só em RESUMO (sem Ciência) entram com os dados do cabeçalho e sem itens.");
}

TEST(CelulasRelatorio, Datas) {
    // Two layouts are read, year first with hyphens and day first with slashes; swapping the
    // separators gives no date. The day must exist in the calendar: 2024-02-29 passes, 2023-02-29
    // does not.
    const std::pair<std::optional<std::string>, std::string> casos[] = {
        {"2024-01-15T10:20:30-03:00", "d:2024-01-15"},
        {"2024-05-02T23:30:00-03:00", "d:2024-05-02"},  // the offset is never applied
        {"15/01/2024 10:00", "d:2024-01-15"},
        {"  2024-01-15", "d:2024-01-15"},
        {"2024-02-29", "d:2024-02-29"},
        {"2023-02-29", "nada"},
        {"2024-02-30", "nada"},
        {"2024-13-01", "nada"},
        {"0000-01-01", "nada"},
        {"15-01-2024", "nada"},
        {"2024/01/15", "nada"},
        {"31/04/2024", "nada"},
        {"", "nada"},
        {std::nullopt, "nada"},
    };
    for (const auto& [entrada, esperado] : casos) {
        auto d = _dt(entrada);
        EXPECT_EQ(d ? rep(Valor(*d)) : "nada", esperado) << entrada.value_or("<nada>");
    }
}

TEST(CelulasRelatorio, NumerosDocumentosESituacao) {
    // Comma or point may mark the decimals, but a text with both, such as "1.234,56", gives no
    // value.
    const std::pair<std::string, std::optional<double>> numeros[] = {
        {"1234,56", 1234.56}, {"1234.56", 1234.56}, {" 7 ", 7.0},      {"-2,5", -2.5},
        {"1.234,56", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {"abc", std::nullopt},
    };
    for (const auto& [t, v] : numeros) EXPECT_EQ(_f(t), v) << t;
    EXPECT_EQ(_f(std::optional<double>(7)), 7.0);
    EXPECT_EQ(_f(std::optional<double>()), std::nullopt);

    // Fourteen digits take the CNPJ mask and eleven the CPF mask; ten digits stay as they are, and
    // text without digits becomes empty.
    const std::pair<std::optional<std::string>, std::string> docs[] = {
        {"12345678000195", "12.345.678/0001-95"}, {"12.345.678/0001-95", "12.345.678/0001-95"},
        {"12345678909", "123.456.789-09"},        {"1234567890", "1234567890"},
        {"sem dígitos", ""},                      {std::nullopt, ""},
    };
    for (const auto& [d, esperado] : docs) EXPECT_EQ(_docfmt(d), esperado) << d.value_or("<nada>");

    const std::pair<std::string, std::string> sits[] = {
        {"100", "AU"}, {"150", "AU"}, {"110", "DE"}, {"205", "DE"}, {"301", "DE"}, {"302", "DE"}, {"303", "DE"},
        {"101", "CA"}, {"151", "CA"}, {"135", "CA"}, {"155", "CA"}, {"204", "204"}, {"", ""},
    };
    for (const auto& [c, esperado] : sits) EXPECT_EQ(_sit(c), esperado) << c;
}

TEST(CelulasRelatorio, Raiz) {
    EXPECT_FALSE(_raiz(""));
    EXPECT_FALSE(_raiz("isto não é XML"));
    EXPECT_FALSE(_raiz("<a><b></a>"));
    auto doc = _raiz("<nota><xNome>Açaí São João</xNome></nota>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(danfse::_t(doc->raiz(), "xNome"), "Açaí São João");
}

}  // namespace
}  // namespace teste_export
