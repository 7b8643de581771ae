/*
 * Pins the exact text of the table cells and the bars of the Code 128 symbols that go on printed
 * pages. The cell cases compare whole HTML strings, so a changed space or class name fails them.
 * The barcode cases go from the pattern table to symbol values, then to the drawn path, and
 * finally to a scan of the rasterised drawing, which needs rsvg-convert and zbarimg and is skipped
 * without them.
 */
#include "print/celulas_danfe.hpp"
#include "print/celulas_danfe_interno.hpp"
#include "print/codigo128.hpp"
#include "print/codigo128_interno.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ferramentas.hpp"

using namespace danfe;
using namespace teste_impressao;

TEST(CelulasDanfe, CaixaLinhaTitulo) {
    // The label is escaped but the value goes in as markup, so whoever builds a value from
    // document text must escape it first.
    EXPECT_EQ(_cx("A&B", "<b>x</b>"),
              "<div class=\"cx \" style=\"flex:1 1 0\"><div class=\"r\" role=\"none\">A&amp;B</div><div class=\"v\" "
              "role=\"none\"><b>x</b></div></div>");
    // An empty value becomes a no-break space. The width turns into a min-width and the final true
    // adds class w to the label.
    EXPECT_EQ(_cx("R", "", 1, "cen", "22mm", true),
              "<div class=\"cx cen\" style=\"flex:1 1 0;min-width:22mm\"><div class=\"r w\" role=\"none\">R</div><div "
              "class=\"v\" role=\"none\">&nbsp;</div></div>");
    // A zero is a value, not an empty cell, so it prints as 0.
    EXPECT_EQ(_cx("R", "0", 1.15, "num"),
              "<div class=\"cx num\" style=\"flex:1.15 1 0\"><div class=\"r\" role=\"none\">R</div><div class=\"v\" "
              "role=\"none\">0</div></div>");
    EXPECT_NE(_cx("R", "v", 0.35).texto.find("flex:0.35 1 0\""), std::string::npos);
    EXPECT_EQ(_linha({}), "<div class=\"ln \"></div>");
    EXPECT_EQ(_linha({"a", "b"}), "<div class=\"ln \">ab</div>");
    EXPECT_EQ(_tit("Cálculo <do> imposto"), "<div class=\"st\">Cálculo &lt;do&gt; imposto</div>");
}

TEST(CelulasDanfe, Numeros) {
    struct Caso {
        const char* x;
        int casas;
        const char* vazio;
        const char* r;
    };
    // One fallback serves both empty and unreadable input: 1.234,56 mixes both separators and
    // gives V. A lone comma is read as the decimal point. Exact ties go to the even digit, so
    // 0.125 gives 0,12 and 1234.5 gives 1.234. The double nearest to 2.675 lies just below it,
    // hence 2,67.
    const Caso casos[] = {
        {"1234567.891", 2, "", "1.234.567,89"}, {"0,5", 2, "", "0,50"},   {"-1234.5", 3, "", "-1.234,500"},
        {"12.6", 0, "", "13"},                  {"1e3", 2, "", "1.000,00"}, {"2.675", 2, "", "2,67"},
        {"0.125", 2, "", "0,12"},               {"-0.001", 2, "", "0,00"}, {"1.234,56", 2, "V", "V"},
        {"abc", 2, "", ""},                     {"", 2, "0,00", "0,00"},    {"1234.5", 0, "", "1.234"},
        // An amount that rounds to zero is zero, without a sign, as _rs writes it.
        {"-0.4", 0, "", "0"},                   {"-0.0004", 3, "", "0,000"}, {"-0.006", 2, "", "-0,01"},
    };
    for (const auto& c : casos) EXPECT_EQ(_n(std::string_view(c.x), c.casas, c.vazio), c.r) << c.x;
    EXPECT_EQ(_n(std::optional<double>{}), "");

    // Two decimals are shown if the value needs no more, otherwise four: 2.5000 gives 2,50 but
    // 2.125 gives 2,1250. The choice is made before rounding, so 0.00001 still prints four places,
    // as 0,0000.
    const std::pair<const char*, const char*> qtds[] = {
        {"10", "10,00"},         {"1.5", "1,50"},       {"2,5", "2,50"},     {"2.125", "2,1250"},
        {"1234.56789", "1.234,5679"}, {"0.3333", "0,3333"}, {"0.00001", "0,0000"}, {"1.005", "1,0050"},
        {"", ""},                {"2.5000", "2,50"},    {"1234567.891", "1.234.567,8910"}, {"10.1234567890", "10,1235"},
        {"0", "0,00"},
    };
    for (const auto& [x, r] : qtds) EXPECT_EQ(_qtd(x), r) << x;

    // Non-digits are dropped, short numbers are padded with zeros to nine digits, and a tenth
    // digit is cut from the end.
    const std::pair<const char*, const char*> nums[] = {
        {"1234", "000.001.234"}, {"123456789", "123.456.789"}, {"12a3", "000.000.123"}, {"", ""}, {"1234567890", "123.456.789"}};
    for (const auto& [x, r] : nums) EXPECT_EQ(_fmt_num(x), r) << x;

    EXPECT_EQ(_chave_fmt("1234567890"), "1234 5678 90");
    // The x in this short number is dropped, whereas the full key below loses its NFe prefix but
    // keeps its letters, in capitals.
    EXPECT_EQ(_chave_fmt("12 34.56-78x9"), "1234 5678 9");
    EXPECT_EQ(_chave_fmt(""), "");
    // 44 characters make eleven groups of four, with ten spaces between them.
    EXPECT_EQ(_chave_fmt(std::string(44, '7')).size(), 44u + 10u);
    EXPECT_EQ(_chave_fmt("NFe26180812abc34501de35550010000016871922133317"),
              "2618 0812 ABC3 4501 DE35 5500 1000 0016 8719 2213 3317");
    EXPECT_EQ(_hora("2024-03-05T14:07:09-03:00"), "14:07:09");
    EXPECT_EQ(_hora("2024-03-05 14:07:09"), "14:07:09");
    EXPECT_EQ(_hora("2024-03-05"), "");
    EXPECT_EQ(_hora(""), "");
}

TEST(CelulasDanfe, CelulasRepetidas) {
    EXPECT_EQ(_juntar_partes({"", "", "Centro"}), "Centro");
    EXPECT_EQ(_juntar_partes({"", ""}), "");
    EXPECT_EQ(_juntar_partes({"Rua A", "10", "Centro"}), "Rua A, 10, Centro");

    // The weights add up to 180 and each width is its share of that: 13 / 180 gives 7.22% and 47 /
    // 180 gives 26.11%. Changing one weight therefore moves every column.
    const std::vector<Coluna> cols = {{"Código produto", 13}, {"Descrição do produto / serviço", 47}, {"NCM/SH", 11},
                                      {"O/CST", 7}, {"CFOP", 7}, {"UN", 6}, {"Quant.", 11}, {"Valor unit.", 12},
                                      {"Valor total", 12}, {"Valor desc.", 10}, {"B.cálc. ICMS", 11}, {"Valor ICMS", 10},
                                      {"Valor IPI", 9}, {"Alíq. ICMS", 7}, {"Alíq. IPI", 7}};
    const std::string th = _cabecalho_itens(cols).texto;
    std::string larguras;
    const std::regex w("width:([0-9.]+)%");
    for (auto it = std::sregex_iterator(th.begin(), th.end(), w); it != std::sregex_iterator(); ++it)
        larguras += (*it)[1].str() + " ";
    EXPECT_EQ(larguras, "7.22 26.11 6.11 3.89 3.89 3.33 6.11 6.67 6.67 5.56 6.11 5.56 5.00 3.89 3.89 ");
    // Searching backwards from position 0 can match only at the start, so it works as a
    // starts-with test.
    EXPECT_EQ(th.rfind("<th style=\"width:7.22%\">Código produto</th>", 0), 0u);

    EXPECT_EQ(_caixas_duplicatas({}), "");
    // The expected text is built with _cx, whose own markup is pinned in CaixaLinhaTitulo, so this
    // checks the content and the arguments.
    EXPECT_EQ(_caixas_duplicatas({{"001", "2024-03-15", "1500.00"}}),
              _cx("Número / vencimento / valor", "001<br>15/03/2024<br>R$ 1.500,00", 1, "cen", "22mm"));
    // Each part keeps its line when missing: the number is left blank, while an empty date and an
    // unreadable amount become dashes.
    EXPECT_NE(_caixas_duplicatas({{"", "", "x"}}).texto.find("<div class=\"v\" role=\"none\"><br>-<br>-</div>"),
              std::string::npos);
    // A date already written day first is kept as it is, without the text after it.
    EXPECT_NE(_caixas_duplicatas({{"1", "15/03/2024 10", "1"}}).texto.find("<br>15/03/2024<br>"), std::string::npos);
    EXPECT_EQ(_caixas_pagamento({{"PIX", "89.9"}}),
              _cx("Forma de pagamento / valor", "PIX<br>R$ 89,90", 1, "cen", "30mm"));
    // An unreadable amount leaves this box empty, unlike the dash of the instalment boxes.
    EXPECT_EQ(_caixas_componentes({{"Pedágio", "abc"}}), _cx("Pedágio", "", 1, "num", "30mm"));
    EXPECT_NE(_caixas_componentes({{"Frete", "1000"}}).texto.find(">1.000,00</div>"), std::string::npos);
    EXPECT_EQ(_linhas_documentos({{"NF", "", "1/<4&>"}}),
              "<tr><td>NF</td><td class=\"c\"></td><td>1/&lt;4&amp;&gt;</td></tr>");
    // Totals that are missing or unreadable print as 0,00, and a negative one keeps its sign.
    const Registro tot = {{"vNF", "12345.6"}, {"vDesc", "abc"}, {"vST", "-1234.5"}};
    EXPECT_EQ(_total(tot, "vNF"), "12.345,60");
    EXPECT_EQ(_total(tot, "vDesc"), "0,00");
    EXPECT_EQ(_total(tot, "vFrete"), "0,00");
    EXPECT_EQ(_total(tot, "vST"), "-1.234,50");
}

TEST(Codigo128, TabelaDePadroes) {
    std::set<std::string_view> vistos;
    // Each digit is the width in modules of a bar or a space, in turn. Symbols have six widths
    // adding up to 11, except the stop pattern at 106, which has a seventh that closes it with a
    // bar and makes 13.
    for (std::size_t i = 0; i < CODE128.size(); ++i) {
        int soma = 0;
        for (char c : CODE128[i]) soma += c - '0';
        EXPECT_EQ(soma, i == 106 ? 13 : 11) << i;
        EXPECT_EQ(CODE128[i].size(), i == 106 ? 7u : 6u) << i;
        vistos.insert(CODE128[i]);
    }
    // Two equal patterns would shrink the set, so 107 entries mean that no two values share a
    // drawing.
    EXPECT_EQ(vistos.size(), 107u);
    EXPECT_EQ(CODE128[105], "211232");
    EXPECT_EQ(CODE128[106], "2331112");
}

TEST(Codigo128, DesenhoExato) {
    // The start symbol has weight zero here: 12 * 1 + 34 * 2 = 80. The check value then adds the
    // start itself, (105 + 80) mod 103 = 82, which is the 82 on the next line.
    EXPECT_EQ(_soma_ponderada({105, 12, 34}), 80);
    EXPECT_EQ(valores_128c("1234"), (std::vector<int>{105, 12, 34, 82, 106}));
    EXPECT_EQ(valores_128c("12"), (std::vector<int>{105, 12, 14, 106}));
    // An odd count of digits gets a leading zero, so 123 is encoded as 01 23.
    EXPECT_EQ(valores_128c("123"), (std::vector<int>{105, 1, 23, 49, 106}));

    const std::string svg = barcode128c("12");
    std::string barras;
    // The back-reference demands that each bar return by the width it went out, so only closed
    // rectangles are counted.
    const std::regex r("M(\\d+) 0h(\\d+)v10h-\\2z");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), r); it != std::sregex_iterator(); ++it)
        barras += (*it)[1].str() + ":" + (*it)[2].str() + " ";
    // Entries are position and width. Start, 12 and check take 11 modules each and the stop 13, so
    // the bars end at 46; ten blank modules on each side give the viewBox width of 66.
    EXPECT_EQ(barras, "0:2 3:1 6:3 11:1 13:2 17:3 22:1 25:2 29:3 33:2 38:3 42:1 44:2 ");
    EXPECT_EQ(svg.rfind("<svg class=\"bc\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-10 0 66 10\" "
                        "preserveAspectRatio=\"none\" style=\"height:11mm\"><path d=\"M0 0h2v10h-2zM3 0h1v10h-1z",
                        0),
              0u);
    EXPECT_NE(barcode128c("123").find("viewBox=\"-10 0 77 10\""), std::string::npos);
    EXPECT_NE(barcode128c("1", 10).find("style=\"height:10mm\""), std::string::npos);
    const std::string chave = "35240512345678000195550010000012341000012345";
    const std::string longo = barcode128c(chave);
    EXPECT_NE(longo.find("viewBox=\"-10 0 297 10\""), std::string::npos);
    std::size_t n = 0;
    // Each bar opens with its own M. A key of 44 digits makes 25 symbols: 24 with three bars and
    // the stop with four, 76 in all.
    for (auto p = longo.find('M'); p != std::string::npos; p = longo.find('M', p + 1)) ++n;
    EXPECT_EQ(n, 76u);  // one rectangle per bar, in one path
    EXPECT_EQ(longo.find("<rect"), std::string::npos);
    EXPECT_EQ(barcode128c("3524 0512.3456-7800 0195 5500 1000 0012 3410 0001 2345"), longo);
    EXPECT_EQ(barcode128c(""), "");
    EXPECT_EQ(barcode128c("abc"), "");
}

TEST(Codigo128, LeituraDeVoltaDeTodosOsPares) {
    // Every digit pair 00-99 in one symbol, and a real key.
    std::string todos;
    for (int i = 0; i < 100; ++i) todos += std::to_string(i / 10) + std::to_string(i % 10);
    for (const std::string& numero : {todos, std::string("35240512345678000195550010000012341000012345")}) {
        std::string svg = barcode128c(numero);
        // The style sets a height of its own, so it is removed before explicit sizes are put on
        // the root below.
        svg = std::regex_replace(svg, std::regex(" style=\"[^\"]*\"| class=\"bc\"| xmlns=\"[^\"]*\""), "");
        const auto vb = valores_128c(numero);
        // Each symbol takes 11 modules except the stop with 13, plus 20 for the two quiet zones.
        // The numeric key gives 11 * 24 + 13 + 20 = 297, equal to its viewBox width, so one unit
        // stays one module.
        const double largura = 11.0 * (vb.size() - 1) + 13 + 20;
        svg = trocar_tudo(svg, "viewBox=\"-10 0", "width=\"" + std::to_string(largura) + "\" height=\"40\" viewBox=\"-10 0");
        const auto lido = decodificar_svg(svg, largura, 40, 10, 3, "code128");
        // Has to come before the assert, so that a machine without the tools reports a skip and
        // not a failure.
        if (!leitores_disponiveis()) GTEST_SKIP() << "rsvg-convert/zbarimg ausentes";
        ASSERT_TRUE(lido) << numero;
        EXPECT_EQ(*lido, numero);
    }
}

TEST(Codigo128, ConjuntosBeCOndeHaLetras) {
    // Start (104 B, 105 C), data, check, stop; 99 switches to code set C,
    // 100 to B; a letter or digit in B is its ASCII code minus 32.
    const std::pair<std::string, std::vector<int>> casos[] = {
        {"1234A", {105, 12, 34, 100, 33, 102, 106}},      // four digits first: start C
        {"12A", {104, 17, 18, 33, 50, 106}},              // two digits first: B is as short
        {"12345A", {105, 12, 34, 100, 21, 33, 13, 106}},  // odd run first: its last digit in B
        {"A12345", {104, 33, 17, 99, 23, 45, 64, 106}},   // odd run last: its first digit in B
        {"A123B", {104, 33, 17, 18, 19, 34, 59, 106}},    // three digits between letters stay in B
        {"AB1234CD", {104, 33, 34, 99, 12, 34, 100, 35, 36, 102, 106}},
    };
    for (const auto& [dados, valores] : casos) EXPECT_EQ(_valores_128(dados), valores) << dados;
    // Input must already be clean capitals and digits; anything else, or nothing at all, gives an
    // empty list.
    for (const char* fora : {"", "12a4", "12-34", "ÁB12"}) EXPECT_TRUE(_valores_128(fora).empty()) << fora;

    // Keys with letters at different places and runs of either parity take
    // the fewest symbols (worked out over every way to switch sets); the
    // numeric key keeps its 25 symbols of code set C.
    const std::pair<std::string, std::size_t> chaves[] = {
        {CHAVE_NFE_LETRAS, 32},
        {CHAVE_CTE_LETRAS, 28},
        {"352405A1B2C3D4E5F668550010000000771000000770", 33},
        {"352405AB123CD4567811550010000000781000000786", 31},
        {"35240598765432000Q07550010000000791000000798", 28},
        {CHAVE_NFSE_LETRAS, 36},
        {"35240512345678000195550010000012341000012345", 25},
    };
    for (const auto& [chave, simbolos] : chaves) EXPECT_EQ(valores_128c(chave).size(), simbolos) << chave;
    std::string minusculas = CHAVE_NFE_LETRAS;
    // The cast to unsigned char matters because tolower is undefined for negative char values.
    for (char& c : minusculas) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // valores_128c drops the prefix and raises the case before encoding, which _valores_128 does
    // not do.
    EXPECT_EQ(valores_128c("NFe" + minusculas), valores_128c(CHAVE_NFE_LETRAS));
}

TEST(Codigo128, ChaveComLetrasLidaDeVolta) {
    if (!leitores_disponiveis()) GTEST_SKIP() << "rsvg-convert/zbarimg ausentes";
    for (const std::string& chave : {CHAVE_NFE_LETRAS, CHAVE_CTE_LETRAS, CHAVE_NFSE_LETRAS,
                                     std::string("352405A1B2C3D4E5F668550010000000771000000770"),
                                     std::string("352405AB123CD4567811550010000000781000000786"),
                                     std::string("35240598765432000Q07550010000000791000000798")})
        for (double escala : {1.9, 3.0}) EXPECT_EQ(ler_codigo_de_barras(barcode128c(chave), escala), chave) << escala;
}

TEST(Codigo128, ZonaDeSilencioBastaComAMolduraColadaAoDesenho) {
    // A box rule drawn right at the drawing's edge, rasterised at about
    // 1.9 px a module (the DANFE's key box at 200 dpi): the quiet zone inside
    // the drawing alone must let the scanner find the start and stop patterns.
    if (!leitores_disponiveis()) GTEST_SKIP() << "rsvg-convert/zbarimg ausentes";
    const std::string chave = "35240512345678000195550010000012341000012345";
    std::string svg = barcode128c(chave);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("viewBox=\"(-?\\d+) 0 (\\d+) 10\"")));
    const int x0 = std::stoi(m[1]), w = std::stoi(m[2]);
    EXPECT_EQ(x0, -10);
    // Only the path is kept, so the bars can be placed inside the larger drawing built below.
    const std::string barras = std::regex_replace(svg, std::regex("<svg[^>]*>|</svg>"), "");
    for (double escala : {1.5, 1.9, 2.5}) {
        // The canvas is 4 modules wider than the barcode on each side. The frame's 0.5 stroke is
        // centred 0.25 outside the viewBox, so its inner edge touches the quiet zone without
        // covering it.
        std::ostringstream doc;
        doc << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << static_cast<int>((w + 8) * escala)
            << "\" height=\"100\" viewBox=\"" << x0 - 4 << " -2 " << w + 8 << " 14\" preserveAspectRatio=\"none\">"
            << "<rect x=\"" << x0 - 4 << "\" y=\"-2\" width=\"" << w + 8 << "\" height=\"14\" fill=\"#fff\"/>"
            << "<rect x=\"" << x0 - 0.25 << "\" y=\"-1\" width=\"" << w + 0.5
            << "\" height=\"12\" fill=\"none\" stroke=\"#000\" stroke-width=\"0.5\"/>" << barras << "</svg>";
        PastaTemporaria pasta;
        const auto arq = pasta.caminho() / "c.svg";
        const auto png = pasta.caminho() / "c.png";
        // The unnamed stream is closed here, so the SVG is fully on disk before rsvg-convert opens
        // it.
        std::ofstream(arq) << doc.str();
        ASSERT_EQ(std::system(("rsvg-convert -b white -o '" + png.string() + "' '" + arq.string() + "'").c_str()), 0);
        // All symbologies are turned off except Code 128, so a chance reading as another kind
        // cannot count.
        EXPECT_EQ(saida_de("zbarimg --raw -q -S*.disable -Scode128.enable '" + png.string() + "' 2>/dev/null"), chave)
            << escala;
    }
}
