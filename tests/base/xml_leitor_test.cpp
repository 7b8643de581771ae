#include "base/xml_leitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using dorvalen::xml::Documento;
using dorvalen::xml::Elemento;

TEST(LeitorXml, ArvoreComNamespacesTextoECauda) {
    auto d = Documento::ler(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><!-- c -->lead<?pi x?>ing"
        "<NFe><infNFe Id=\"NFe1\" id=\"x\"><ide><nNF>12</nNF></ide></infNFe></NFe>tail"
        "<outro xmlns=\"\"><![CDATA[a<b]]></outro></nfeProc>");
    ASSERT_TRUE(d);
    const Elemento r = d->raiz();
    EXPECT_EQ(r.nome_local(), "nfeProc");
    EXPECT_EQ(r.tag(), "{http://www.portalfiscal.inf.br/nfe}nfeProc");
    EXPECT_EQ(r.texto().value(), "leading");
    const Elemento nfe = r.primeiro_filho();
    EXPECT_EQ(nfe.cauda().value(), "tail");
    EXPECT_EQ(r.achar("infNFe").atributo("Id").value(), "NFe1");
    EXPECT_EQ(r.achar("nNF").texto().value(), "12");
    EXPECT_EQ(r.achar("outro").tag(), "outro");
    EXPECT_EQ(r.achar("outro").texto().value(), "a<b");
    EXPECT_FALSE(r.achar("ide").texto().has_value());

    std::string ordem;
    r.percorrer([&](const Elemento& e) {
        ordem += std::string(e.nome_local()) + ",";
        return true;
    });
    EXPECT_EQ(ordem, "nfeProc,NFe,infNFe,ide,nNF,outro,");
    // A walk started below the root never leaves its subtree.
    ordem.clear();
    nfe.percorrer([&](const Elemento& e) {
        ordem += std::string(e.nome_local()) + ",";
        return true;
    });
    EXPECT_EQ(ordem, "NFe,infNFe,ide,nNF,");
}

TEST(LeitorXml, TextoIgnoraDeclaracaoBytesNao) {
    // "ç" as UTF-8 bytes: as text it stays "ç" despite the Latin-1 declaration.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA7</a>";
    EXPECT_EQ(Documento::ler(doc)->raiz().texto().value(), "\xC3\xA7");
    EXPECT_EQ(Documento::ler_bytes(doc)->raiz().texto().value(), "\xC3\x83\xC2\xA7");
    EXPECT_EQ(Documento::ler_bytes("<a>\xC3\xA7</a>")->raiz().texto().value(), "\xC3\xA7");
}

TEST(LeitorXml, RecusaEntradasRuins) {
    const std::string bomba =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
        "<l>&i;</l>";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(Documento::ler(bomba));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // An external entity is never read, and the document is rejected.
    const std::string segredo = testing::TempDir() + "/segredo_xml.txt";
    std::ofstream(segredo) << "SEGREDO";
    std::string erro;
    EXPECT_FALSE(Documento::ler("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + segredo + "\">]><a>&e;</a>", &erro));
    // An external DTD is not loaded: the document itself stands.
    EXPECT_EQ(Documento::ler("<!DOCTYPE a SYSTEM \"file://" + segredo + "\"><a>x</a>")->raiz().texto().value(), "x");
    std::remove(segredo.c_str());

    // Internal entities expand.
    EXPECT_EQ(Documento::ler("<!DOCTYPE a [<!ENTITY e \"xy\">]><a>&e;&amp;</a>")->raiz().texto().value(), "xy&");

    for (const char* ruim : {"", "não é xml", "<a><b></a>", "<a>", "<a/><b/>"}) {
        EXPECT_FALSE(Documento::ler(ruim)) << ruim;
    }
}

namespace {

std::string elemento_com_atributos(std::size_t n, const char* aspas = "\"") {
    std::string x = "<r><e";
    for (std::size_t i = 0; i < n; ++i) x += " a" + std::to_string(i) + "=" + aspas + "v=" + aspas;
    return x + "/></r>";
}

std::string utf16le(std::string_view ascii) {
    std::string s = "\xFF\xFE";
    for (char c : ascii) {
        s.push_back(c);
        s.push_back('\0');
    }
    return s;
}

}  // namespace

// libxml2's duplicate check is quadratic in the attributes of one start tag,
// so an element past the limit is refused before it is parsed; the count
// ignores '=' inside values, comments, CDATA and processing instructions.
TEST(LeitorXml, ElementoComAtributosDemaisRecusadoAntesDoParse) {
    const std::size_t max = dorvalen::xml::MAX_ATRIBUTOS;
    std::string erro;
    EXPECT_TRUE(Documento::ler(elemento_com_atributos(max)));
    EXPECT_TRUE(Documento::ler(elemento_com_atributos(max, "'")));
    EXPECT_FALSE(Documento::ler(elemento_com_atributos(max + 1), &erro));
    EXPECT_EQ(erro, "elemento com mais de 256 atributos");
    EXPECT_FALSE(Documento::ler(elemento_com_atributos(50000)));
    EXPECT_FALSE(Documento::ler_bytes(utf16le(elemento_com_atributos(max + 1))));
    EXPECT_TRUE(Documento::ler_bytes(utf16le(elemento_com_atributos(max))));

    const std::string iguais(5000, '=');
    const std::string muitos_em_texto = "<r a=\"" + iguais + "\"><!--" + iguais + "--><![CDATA[" + iguais +
                                        "]]><?pi " + iguais + "?>" + iguais + "</r>";
    EXPECT_TRUE(Documento::ler(muitos_em_texto));

    // An entity can expand into a start tag: its attributes count in the DOCTYPE,
    // also when written as character references.
    std::string refs;
    for (std::size_t i = 0; i <= max; ++i) refs += " b" + std::to_string(i) + "&#61;'1'";
    EXPECT_FALSE(Documento::ler("<!DOCTYPE r [<!ENTITY e \"<x" + refs + "/>\">]><r>&e;</r>"));
    EXPECT_TRUE(Documento::ler("<!DOCTYPE r [<!ENTITY e \"<x b='1'/>\"><!-- \" -->]><r>&e;</r>"));
}
