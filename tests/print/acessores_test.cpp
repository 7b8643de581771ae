/*
 * Pins how XML elements are found by local name, whatever their namespace. Cases parse a literal
 * through doc, take the root and compare what the accessors give for children, paths, descendants,
 * text, party documents and addresses. A missing element gives a null element or empty text, so
 * lookups can be chained, while malformed XML throws.
 */
#include "print/acessores.hpp"
#include "print/acessores_interno.hpp"

#include <gtest/gtest.h>

using namespace danfse;

namespace {

Documento doc(const std::string& xml) { return ler_xml(xml); }

}  // namespace

TEST(Acessores, NomeLocal) {
    EXPECT_EQ(_ln("{http://www.sped.fazenda.gov.br/nfse}infNFSe"), "infNFSe");
    EXPECT_EQ(_ln("infNFSe"), "infNFSe");
    // The cut falls after the last closing brace, not the first.
    EXPECT_EQ(_ln("{a}{b}c"), "c");
    EXPECT_EQ(_ln(""), "");
}

TEST(Acessores, NamespacesDiferentesCasamIgual) {
    const auto d = doc("<r xmlns:a='urn:a'><a:x>1</a:x><x xmlns='urn:b'>2</x><x>3</x></r>");
    const Elemento r = d.raiz();
    EXPECT_EQ(_tf(r, "x"), "1");
    // Stepping from the match to the urn:b element shows that the match was a:x, the first of
    // three equal local names.
    EXPECT_EQ(_filho(r, "x").proximo_irmao().namespace_uri(), "urn:b");
    EXPECT_EQ(_t(r, "x"), "1");
}

TEST(Acessores, FilhoPorCaminho) {
    const auto d = doc("<r><a><c><b>neto</b></c></a><a><b>2</b></a></r>");
    const Elemento r = d.raiz();
    // An empty path gives back the starting element, but a null start stays null even then.
    EXPECT_EQ(_filho(r, {}), r);
    EXPECT_FALSE(_filho(Elemento{}, {"a"}));
    EXPECT_FALSE(_filho(Elemento{}, {}));
    // Only the first `a` is followed: its `b` is a grandchild, so no match.
    EXPECT_FALSE(_filho(r, {"a", "b"}));
    EXPECT_EQ(texto_aparado(_filho(r, {"a", "c", "b"})), "neto");
}

TEST(Acessores, DescendenteEmOrdemDeDocumento) {
    const auto d = doc("<r><a><b>1</b></a><b>2</b></r>");
    const Elemento r = d.raiz();
    // The nested b comes first in document order, so the descendant search gets 1; the lookup
    // below it sees direct children only and gets 2.
    EXPECT_EQ(texto_aparado(_desc(r, "b")), "1");
    EXPECT_EQ(_tf(r, "b"), "2");
    EXPECT_EQ(_t(r, "b"), "1");
    EXPECT_EQ(_desc(r, "r"), r);
    EXPECT_FALSE(_desc(Elemento{}, "b"));
    EXPECT_FALSE(_desc(r, "z"));
}

TEST(Acessores, TextoAparadoECaminhoLongo) {
    const auto d = doc(
        "<x> eu <a><b><q><c>\n  42 \n</c></q></b><c>fora</c></a><v>\xC2\xA0 \t</v><f><g>1</g></f>"
        "<p><c>p</c></p></x>");
    const Elemento x = d.raiz();
    EXPECT_EQ(_t(x, "x"), "eu");
    EXPECT_EQ(_t(x, {}), "");
    EXPECT_EQ(_t(Elemento{}, "x"), "");
    // A path may skip levels here: c sits under q inside b and is still found. Its steps must
    // nest, though, so p, which has a c but no b, gives nothing.
    EXPECT_EQ(_t(x, {"a", "b", "c"}), "42");
    EXPECT_EQ(_t(x, {"p", "b", "c"}), "");
    EXPECT_EQ(_t(x, "v"), "");  // no-break space and blanks only
    EXPECT_EQ(_t(x, "f"), "");  // only a child element
    EXPECT_EQ(_tf(Elemento{}, "a"), "");
}

TEST(Acessores, DocumentoDaParte) {
    const auto d = doc("<r><p><CNPJ> </CNPJ><CPF>12345678909</CPF></p><q><NIF>X1</NIF></q><s/></r>");
    const Elemento r = d.raiz();
    // A CNPJ holding only a blank counts as absent, so the CPF is used.
    EXPECT_EQ(_doc_de(_filho(r, "p")), "12345678909");
    EXPECT_EQ(_doc_de(_filho(r, "q")), "X1");
    EXPECT_EQ(_doc_de(_filho(r, "s")), "");
    EXPECT_EQ(_doc_de(Elemento{}), "");
}

TEST(Acessores, Endereco) {
    struct Caso {
        const char* xml;
        Endereco esperado;
    };
    // Expected fields run: address line, cMun, postal code, UF. Empty parts leave no stray comma,
    // a foreign address ends with city then country, and enderNac wins over end when both are
    // present.
    const Caso casos[] = {
        {"<p><end><xLgr>Rua A</xLgr><nro>10</nro><xCpl></xCpl><xBairro>Centro</xBairro>"
         "<endNac><cMun>3550308</cMun><CEP>01001000</CEP></endNac></end></p>",
         {"Rua A, 10, Centro", "3550308", "01001000", ""}},
        {"<p><end><xLgr>Main St</xLgr><endExt><cPais>US</cPais><cEndPost>90210</cEndPost>"
         "<xCidade>Los Angeles</xCidade></endExt></end></p>",
         {"Main St, Los Angeles, US", "", "90210", ""}},
        {"<p><end><xLgr>Main St</xLgr><endExt><cPais>US</cPais><cEndPost/><xCidade>LA</xCidade></endExt></end></p>",
         {"Main St, LA, US", "", "", ""}},
        {"<p><end><xLgr>Usada não</xLgr></end><enderNac><xLgr>Rua N</xLgr><UF>SP</UF></enderNac></p>",
         {"Rua N", "", "", "SP"}},
        {"<p><xNome>sem endereço</xNome></p>", {"", "", "", ""}},
    };
    for (const auto& c : casos) {
        const auto d = doc(c.xml);
        EXPECT_EQ(_endereco(d.raiz()), c.esperado) << c.xml;
    }
    EXPECT_EQ(_endereco(Elemento{}), Endereco{});
}

TEST(Acessores, XmlMalFormadoDaErroDoLeitor) {
    EXPECT_THROW(ler_xml("<a><b></a>"), ErroXml);
    EXPECT_THROW(ler_xml(""), ErroXml);
}
