// The distribution request text and the reading of the service's reply.
#include <gtest/gtest.h>

#include "download/distribuicao.hpp"
#include "download/distribuicao_interno.hpp"
#include "store/armazenamento.hpp"

using namespace nfse_core;

// Checks both halves of a distribution query: the text and headers sent out, and the numbers,
// status and documents read back from the reply. Building is strict, so a bad environment, state
// code or position throws, while the taxpayer document is reduced to its usable characters.
// Reading is lenient about single fields, which fall back to zero or empty, but throws when the
// reply element itself is absent. The tests share no state and can run in any order.
TEST(EnvelopeDist, TextoExatoDoPedido) {
    EXPECT_EQ(_envelope_dist("1", "35", "12.345.678/0001-95", 0),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
              "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body><nfeDistDFeInteresse "
              "xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe\"><nfeDadosMsg><distDFeInt "
              "xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
              "versao=\"1.35\"><tpAmb>1</tpAmb><cUFAutor>35</cUFAutor><CNPJ>12345678000195</CNPJ><distNSU><ultNSU>"
              "000000000000000</ultNSU></distNSU></distDFeInt></nfeDadosMsg></nfeDistDFeInteresse></soap12:Body>"
              "</soap12:Envelope>");
    // The tag follows from the length once the mask is gone: 11 digits give CPF, where the 14
    // above gave CNPJ. The position is padded with zeros to 15 places, so 1234 gets eleven in
    // front.
    std::string cpf = _envelope_dist("2", "41", "123.456.789-09", 1234);
    EXPECT_NE(cpf.find("<tpAmb>2</tpAmb><cUFAutor>41</cUFAutor><CPF>12345678909</CPF><distNSU><ultNSU>"
                       "000000000001234</ultNSU>"),
              std::string::npos);
    // Thirteen digits still go out as CPF: only the full CNPJ length selects the other tag, and a
    // wrong length does not throw.
    EXPECT_NE(_envelope_dist("1", "35", "1234567890123", 5).find("<CPF>1234567890123</CPF>"), std::string::npos);
    // Fifteen nines fill the field exactly, so no padding is added.
    EXPECT_NE(_envelope_dist("1", "35", "12345678000195", 999999999999999).find("<ultNSU>999999999999999</ultNSU>"),
              std::string::npos);
}

TEST(EnvelopeDist, SoDigitosEntramNoTexto) {
    // Unlike the document, the first two arguments are not filtered: one foreign character, even
    // the space in "3 5", or an empty text throws. This keeps markup out of the request.
    EXPECT_THROW(_envelope_dist("1</tpAmb><x>", "35", "12345678000195", 0), ErroValor);
    EXPECT_THROW(_envelope_dist("1", "3 5", "12345678000195", 0), ErroValor);
    EXPECT_THROW(_envelope_dist("", "35", "12345678000195", 0), ErroValor);
    EXPECT_THROW(_envelope_dist("1", "35", "12345678000195", -1), ErroValor);
    // Anything but digits in the document is dropped.
    EXPECT_NE(_envelope_dist("1", "35", "<a>12345678000195</a>", 0).find("<CNPJ>12345678000195</CNPJ>"),
              std::string::npos);
    // A CNPJ with letters goes as it is, in upper case and without its mask;
    // letters reach the text only from a text of a CNPJ's shape.
    EXPECT_NE(_envelope_dist("1", "35", "12.abc.345/01de-35", 0).find("<CNPJ>12ABC34501DE35</CNPJ>"),
              std::string::npos);
    // The tag in the middle breaks the CNPJ shape, so the letters go as well as the markup. The
    // digits 12, 34501 and 35 remain, and these nine make a CPF.
    const std::string forjado = _envelope_dist("1", "35", "12ABC<x/>34501DE35", 0);
    EXPECT_EQ(forjado.find("<x/>"), std::string::npos);
    EXPECT_NE(forjado.find("<CPF>123450135</CPF>"), std::string::npos) << forjado;
}

TEST(HeadersDist, OrdemEValores) {
    const auto& h = HEADERS_DIST();
    // A fatal check, because the iterator below is dereferenced and advanced without comparing it
    // to the end.
    ASSERT_EQ(h.size(), 4u);
    auto it = h.begin();
    EXPECT_EQ(it->first, "Content-Type");
    EXPECT_EQ(it->second, "application/soap+xml; charset=utf-8; "
                          "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse\"");
    ++it;
    EXPECT_EQ(it->first, "SOAPAction");
    // The same URI is also the action parameter of Content-Type above, so the two must change
    // together.
    EXPECT_EQ(it->second, "http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe/nfeDistDFeInteresse");
    ++it;
    EXPECT_EQ(*it, (std::pair<std::string, std::string>{"Accept", "application/soap+xml, text/xml, */*"}));
    ++it;
    EXPECT_EQ(*it, (std::pair<std::string, std::string>{"User-Agent", "Mozilla/5.0"}));
}

TEST(UfCodigo, TabelaCompleta) {
    // Stops the test here if the table is empty, since front and back need at least one entry.
    ASSERT_EQ(UF_CODIGO().size(), 27u);
    EXPECT_EQ(UF_CODIGO().front(), (std::pair<std::string, std::string>{"RO", "11"}));
    EXPECT_EQ(UF_CODIGO().back(), (std::pair<std::string, std::string>{"DF", "53"}));
    EXPECT_EQ(codigo_uf("SP"), "35");
    // The lookup is case-sensitive, and an unknown code gives an empty optional instead of
    // throwing.
    EXPECT_EQ(codigo_uf("sp"), std::nullopt);
    EXPECT_EQ(codigo_uf("XX"), std::nullopt);
}

TEST(ParseRetDist, RespostaComEnvelope) {
    auto r = _parse_ret_dist(
        R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body>)"
        R"(<nfeDistDFeInteresseResponse xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe"><nfeDistDFeInteresseResult>)"
        R"(<retDistDFeInt xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.01"><tpAmb>1</tpAmb><cStat>138</cStat>)"
        R"(<xMotivo>Documento localizado</xMotivo><ultNSU>000000000000002</ultNSU><maxNSU>000000000000003</maxNSU>)"
        R"(<loteDistDFeInt><docZip NSU="000000000000001" schema="resNFe_v1.01.xsd"> H4sI </docZip>)"
        R"(<docZip schema="">x</docZip><docZip NSU="abc"/></loteDistDFeInt></retDistDFeInt>)"
        R"(</nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse></soap:Body></soap:Envelope>)");
    EXPECT_EQ(r.cStat, "138");
    EXPECT_EQ(r.xMotivo, "Documento localizado");
    EXPECT_EQ(r.ultNSU, 2);
    // Tells a position that was really read from the zero used as a fallback.
    EXPECT_TRUE(r.ult_nsu_lido);
    EXPECT_EQ(r.maxNSU, 3);
    ASSERT_EQ(r.docs.size(), 3u);
    // The blanks around the content are trimmed, and the padded NSU becomes the number 1.
    EXPECT_EQ(r.docs[0], (DocumentoZip{1, "resNFe_v1.01.xsd", "H4sI"}));
    EXPECT_EQ(r.docs[1], (DocumentoZip{0, "", "x"}));
    // An entry with an unreadable NSU and no content is still kept, so the count of documents
    // matches the reply.
    EXPECT_EQ(r.docs[2], (DocumentoZip{0, "", ""}));
}

TEST(ParseRetDist, FormasDaResposta) {
    // The root itself, with a prefix, the first of two, the first cStat with text.
    auto raiz = _parse_ret_dist("<retDistDFeInt><cStat>137</cStat><ultNSU> 12 </ultNSU></retDistDFeInt>");
    EXPECT_EQ(raiz.cStat, "137");
    EXPECT_EQ(raiz.ultNSU, 12);
    EXPECT_EQ(raiz.maxNSU, 0);
    EXPECT_TRUE(raiz.docs.empty());
    auto prefixo = _parse_ret_dist(
        "<a:x xmlns:a=\"urn:a\"><b:retDistDFeInt xmlns:b=\"urn:b\"><b:cStat> </b:cStat><b:y><b:cStat>656</b:cStat>"
        "</b:y></b:retDistDFeInt><retDistDFeInt><cStat>138</cStat></retDistDFeInt></a:x>");
    // Elements are matched by local name, whatever the prefix. The blank cStat is skipped, the
    // search goes down into the nested element and finds 656, and the 138 of the second reply is
    // not reached.
    EXPECT_EQ(prefixo.cStat, "656");
    EXPECT_EQ(prefixo.xMotivo, "");
    auto letras = _parse_ret_dist("<retDistDFeInt><ultNSU>abc</ultNSU><maxNSU>1.5</maxNSU></retDistDFeInt>");
    EXPECT_EQ(letras.ultNSU, 0);
    // The zero above comes from unreadable text, so the flag stays false, just as it does when the
    // element is missing.
    EXPECT_FALSE(letras.ult_nsu_lido);
    EXPECT_EQ(letras.maxNSU, 0);
    EXPECT_FALSE(_parse_ret_dist("<retDistDFeInt/>").ult_nsu_lido);

    try {
        _parse_ret_dist("<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault/>"
                        "</soap:Body></soap:Envelope>");
        // Without this, a call that returned normally would let the test pass.
        ADD_FAILURE();
    } catch (const ErroRespostaDist& e) {
        EXPECT_STREQ(e.what(), "resposta sem retDistDFeInt");
    }
    // Broken markup and an empty body raise the same exception type as a well-formed reply without
    // the element, so one handler covers all three.
    EXPECT_THROW(_parse_ret_dist("<html><body>Erro"), ErroRespostaDist);
    EXPECT_THROW(_parse_ret_dist(""), ErroRespostaDist);
}

TEST(Num, Inteiros) {
    EXPECT_EQ(_num(std::string(" 12 ")), 12);
    EXPECT_EQ(_num(std::string("-3")), -3);
    EXPECT_EQ(_num(std::string("+7")), 7);
    // Leading zeros do not mean octal, which would give 34 here.
    EXPECT_EQ(_num(std::string("000000000000042")), 42);
    // The whole text must be an integer: the leading 1 is not kept when the rest does not fit.
    EXPECT_EQ(_num(std::string("1e3")), 0);
    EXPECT_EQ(_num(std::string("")), 0);
    EXPECT_EQ(_num(std::nullopt), 0);
}
