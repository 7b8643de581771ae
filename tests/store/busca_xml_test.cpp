#include "store/busca_xml.hpp"
#include "store/busca_xml_interno.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace nfse_core;
using dorvalen::xml::Documento;

namespace {

Documento ler(const std::string& xml) {
    auto d = Documento::ler(xml);
    EXPECT_TRUE(d) << xml;
    return std::move(*d);
}

const std::string NS_NFE = "http://www.portalfiscal.inf.br/nfe";

}  // namespace

TEST(BuscaXml, SemNs) {
    EXPECT_EQ(_sem_ns("{" + NS_NFE + "}NFe"), "NFe");
    EXPECT_EQ(_sem_ns("NFe"), "NFe");
    EXPECT_EQ(_sem_ns("{a}b}c"), "b}c");
    EXPECT_EQ(_sem_ns(""), "");
}

TEST(BuscaXml, AchaTextoIgnoraNamespaces) {
    // The same local name in the NF-e namespace, another one and none.
    for (const std::string& ns : {" xmlns=\"" + NS_NFE + "\"", std::string(" xmlns=\"urn:outro\""), std::string()}) {
        const auto d = ler("<p:raiz xmlns:p=\"urn:p\"><ide" + ns + "><nNF>12</nNF></ide></p:raiz>");
        EXPECT_EQ(_acha_texto(d.raiz(), "nNF"), "12") << ns;
        EXPECT_EQ(_acha_texto(d.raiz(), "nnf"), std::nullopt);  // case-sensitive
        EXPECT_EQ(_acha_texto(d.raiz(), "p:raiz"), std::nullopt);  // prefixes are never part of the name
    }
}

TEST(BuscaXml, AchaTextoOrdemEBrancos) {
    const auto d = ler(
        "<x>primeiro<a>\n   \n</a>"
        "<b><a>\xC2\xA0</a></b>"                // no-break space is white space
        "<a><c>filho</c>depois do filho</a>"    // text only after the first child: blank
        "<a>  achado\n </a><a>segundo</a></x>");
    // The start element itself is tested first.
    EXPECT_EQ(_acha_texto(d.raiz(), "x"), "primeiro");
    EXPECT_EQ(_acha_texto(d.raiz(), "a"), "achado");
    EXPECT_EQ(_acha_texto(d.raiz(), "c"), "filho");
    EXPECT_EQ(_acha_texto(d.raiz(), "nada"), std::nullopt);
    // A walk from a child stays in its subtree.
    const Elemento b = d.raiz().achar("b");
    EXPECT_EQ(_acha_texto(b, "a"), std::nullopt);
    // Comments do not split the leading text; CDATA is text.
    const auto d2 = ler("<r><a>um<!-- c -->dois<?pi x?></a><b><![CDATA[ <x> ]]></b></r>");
    EXPECT_EQ(_acha_texto(d2.raiz(), "a"), "umdois");
    EXPECT_EQ(_acha_texto(d2.raiz(), "b"), "<x>");
    EXPECT_EQ(_acha_texto(Elemento(), "a"), std::nullopt);
}

TEST(BuscaXml, AchaAttr) {
    const auto d = ler(
        "<r xmlns:q=\"urn:q\">"
        "<inf q:Id=\"prefixado\"/>"         // a prefixed attribute is another name
        "<inf Id=\"\" id=\"minusculo\"/>"   // empty Id falls back to id
        "<inf Id=\"\" id=\"\"/>"
        "<inf Id=\" NFe1 \"/></r>");
    EXPECT_EQ(_acha_attr(d.raiz(), "inf", "Id"), "minusculo");
    const auto d2 = ler("<r><inf Id=\"\" id=\"\"/><x><inf Id=\" NFe1 \"/></x></r>");
    EXPECT_EQ(_acha_attr(d2.raiz(), "inf", "Id"), " NFe1 ");  // not stripped
    const auto d3 = ler("<r><inf id=\"so_id\"/></r>");
    EXPECT_EQ(_acha_attr(d3.raiz(), "inf", "Id"), "so_id");
    EXPECT_EQ(_acha_attr(d3.raiz(), "inf", "versao"), std::nullopt);
    EXPECT_EQ(_acha_attr(d3.raiz(), "outro", "Id"), std::nullopt);
    const auto d4 = ler("<r><inf Id=\"a&amp;b&#233;\"/></r>");
    EXPECT_EQ(_acha_attr(d4.raiz(), "inf", "Id"), "a&b\xC3\xA9");
}

TEST(BuscaXml, AchaDocEm) {
    struct Caso {
        const char* xml;
        std::optional<std::string> esperado;
    };
    const Caso casos[] = {
        // A CPF before a nested CNPJ: the CNPJ wins.
        {"<r><emit><CPF>111.222.333-44</CPF><sub><CNPJ>12.345.678/0001-95</CNPJ></sub></emit></r>", "12345678000195"},
        // First block without either: the next block of that name counts.
        {"<r><emit><xNome>A</xNome></emit><emit><CNPJ>12345678000195</CNPJ></emit></r>", "12345678000195"},
        {"<r><emit><CPF> 123.456.789-09 </CPF></emit></r>", "12345678909"},
        // A found text without digits gives the empty text and stops.
        {"<r><emit><CNPJ>isento</CNPJ></emit><emit><CNPJ>12345678000195</CNPJ></emit></r>", ""},
        // A blank CNPJ is not found; the CPF is.
        {"<r><emit><CNPJ> </CNPJ><CPF>12345678909</CPF></emit></r>", "12345678909"},
        {"<r><dest><CNPJ>12345678000195</CNPJ></dest></r>", std::nullopt},
        {"<r><emit/></r>", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(_acha_doc_em(ler(c.xml).raiz(), "emit"), c.esperado) << c.xml;
}

TEST(BuscaXml, NomeDoBloco) {
    EXPECT_EQ(_nome_do_bloco(ler("<r><emit><xNome> Loja </xNome></emit></r>").raiz(), "emit"), "Loja");
    // Only the first block counts.
    EXPECT_EQ(_nome_do_bloco(ler("<r><emit/><emit><xNome>B</xNome></emit></r>").raiz(), "emit"), "");
    EXPECT_EQ(_nome_do_bloco(ler("<r><xNome>fora</xNome></r>").raiz(), "emit"), "");
}

TEST(BuscaXml, NumeroEDataDaChave) {
    const std::string chave = "35240512345678000195550010000012341000012345";
    ASSERT_EQ(chave.size(), 44u);
    const std::pair<std::string, std::string> numeros[] = {
        {chave, "1234"},
        {"NFe" + chave, "1234"},
        {"CTe" + chave, "1234"},
        {"3524051234567800019555001000000000", "0"},
        {chave.substr(0, 33), ""},
        {chave.substr(0, 34), "1234"},
        {"", ""},
    };
    for (const auto& [k, esperado] : numeros) EXPECT_EQ(_numero_da_chave(k), esperado) << k;
    EXPECT_EQ(_numero_da_chave(std::nullopt), "");

    const std::pair<std::string, std::string> datas[] = {
        {chave, "2024-05-01"},
        {"NFe" + chave, "2024-05-01"},
        {"352413", "2024-13-01"},  // no range check on the month
        {"35240", ""},
        {"", ""},
    };
    for (const auto& [k, esperado] : datas) EXPECT_EQ(_data_da_chave(k), esperado) << k;
    EXPECT_EQ(_data_da_chave(std::nullopt), "");
}

TEST(BuscaXml, MetaDocumento) {
    const MetaDocumento m = MetaDocumento::desconhecido();
    EXPECT_EQ(m.tipo, "DESCONHECIDO");
    EXPECT_EQ(texto_papel(m.papel), "OUTRO");
    EXPECT_FALSE(m.modelo);
    std::string chaves;
    for (const auto& c : CAMPOS_META) {
        chaves += std::string(c.nome) + ",";
        if (c.nome != "tipo" && c.nome != "papel") {
            EXPECT_EQ(c.texto(m), "") << c.nome;
        }
    }
    EXPECT_EQ(chaves, "tipo,chave,numero,data_emissao,valor,cnpj_prestador,nome_prestador,cnpj_tomador,papel,");
}
