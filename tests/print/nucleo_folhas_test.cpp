// The core module's standalone DANFE and DANFSe pages and their bar code.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "print/acessores.hpp"
#include "print/codigo128.hpp"
#include "print/avulsas/nucleo_paginas.hpp"
#include "ferramentas.hpp"

using namespace nfse_core;

namespace {

bool contem(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

struct Barra {
    double x, w;
};

// Reads the bars out of the path in drawing order, so M4.50 0h1.50v50h-1.50z becomes {4.5, 1.5},
// in drawing units rather than modules. The back reference demands that the return stroke equal
// the first one, so a rectangle with unequal sides is not counted and the bar totals below would
// fall short.
std::vector<Barra> barras(const std::string& svg) {
    static const std::regex re("M([0-9.]+) 0h([0-9.]+)v[0-9.]+h-\\2z");
    std::vector<Barra> r;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it)
        r.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    return r;
}

// Bar and space widths in modules, read back from the drawn bars.
std::string padrao(const std::string& svg, double mod) {
    std::string p;
    // fim is where the previous bar ended. For 12345 at 1.5 units a module, the bars at 0, 4.5 and
    // 9 with widths 3, 1.5 and 4.5 read as 2, gap 1, 1, gap 2, 3: the first five widths of start
    // symbol C, 211232.
    double fim = 0;
    for (const Barra& b : barras(svg)) {
        // The 1e-9 keeps rounding noise in x + w from being read as a space. lround then absorbs
        // the two-decimal coordinates, and a width must stay below 10 modules to fit one digit.
        if (b.x > fim + 1e-9) p += static_cast<char>('0' + static_cast<int>(std::lround((b.x - fim) / mod)));
        p += static_cast<char>('0' + static_cast<int>(std::lround(b.w / mod)));
        fim = b.x + b.w;
    }
    return p;
}

// Joins the table entries of the symbol values, start, check and stop included, in the same form
// that padrao returns, so the two strings can be compared directly.
std::string padrao_esperado(const std::string& numero) {
    std::string p;
    for (int v : danfe::valores_128c(numero)) p += danfe::CODE128[static_cast<std::size_t>(v)];
    return p;
}

// The blank required before the name keeps width from matching the tail of a longer attribute. A
// missing attribute yields a text that no expected number equals, so the comparison fails visibly.
std::string atributo_svg(const std::string& svg, const std::string& nome) {
    const std::smatch m = [&] {
        std::smatch mm;
        std::regex_search(svg, mm, std::regex("<svg[^>]* " + nome + "=\"([^\"]*)\""));
        return mm;
    }();
    return m.empty() ? "<ausente>" : m[1].str();
}

}  // namespace

// ---- bar code -------------------------------------------------------------

TEST(NucleoBarras, SemDigitos) {
    // Empty, absent and digitless text all leave nothing to encode. The result is an empty string
    // rather than an empty drawing, so a page without a key has no svg element.
    for (const TextoOpcional t : {TextoOpcional(""), TextoOpcional(std::nullopt), TextoOpcional("abc")})
        EXPECT_EQ(_barcode128c_svg(t), "");
}

TEST(NucleoBarras, Exemplo12345) {
    // The odd count of digits gets a leading zero, giving the pairs 01, 23 and 45 between start C
    // (105) and stop (106). The check value is (105 + 1*1 + 2*23 + 3*45) mod 103 = 287 mod 103 =
    // 81.
    EXPECT_EQ(danfe::valores_128c("12345"), (std::vector<int>{105, 1, 23, 45, 81, 106}));
    const std::string svg = _barcode128c_svg("12345");
    // Six symbols take 5*11 + 13 = 68 modules, the stop being 13 wide, and 68 * 1.5 gives the 102
    // of width and viewBox. Five symbols of three bars and a stop of four make the 19 bars counted
    // below.
    EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"102\" height=\"50\" "
                                "viewBox=\"0 0 102.00 50\" preserveAspectRatio=\"none\"><path d=\"M0.00 0h3.00v50h-3.00z"
                                "M4.50 0h1.50v50h-1.50zM9.00 0h4.50v50h-4.50z"))
        << svg;
    EXPECT_TRUE(svg.ends_with("M99.00 0h3.00v50h-3.00z\"/></svg>"));
    EXPECT_EQ(barras(svg).size(), 19u);
    EXPECT_FALSE(contem(svg, "\n"));
    EXPECT_FALSE(contem(svg, "class"));
    EXPECT_FALSE(contem(svg, "fill"));
}

TEST(NucleoBarras, LarguraArredondadaAoPar) {
    struct Caso {
        std::string numero;
        std::size_t simbolos, barras;
        std::string width, view_box;
    };
    const std::string d44 = "35240512345678000195550010000012341000012345";
    // width is the viewBox width rounded to a whole number, with halves going to the even one:
    // 118.50 gives 118, but 85.50 gives 86 and 415.50 gives 416. The viewBox keeps the exact
    // value, so bar positions do not depend on the rounding. In the last case abc is dropped and
    // 50 digits remain: 25 pairs plus start, check and stop, hence 28 symbols.
    const std::vector<Caso> casos = {
        {"12345678", 7, 22, "118", "0 0 118.50 50"},
        {"1234", 5, 16, "86", "0 0 85.50 50"},
        {d44, 25, 76, "416", "0 0 415.50 50"},
        {"abc" + d44 + "123456", 28, 85, "465", "0 0 465.00 50"},
    };
    for (const Caso& c : casos) {
        const std::string svg = _barcode128c_svg(c.numero);
        EXPECT_EQ(danfe::valores_128c(c.numero).size(), c.simbolos) << c.numero;
        EXPECT_EQ(barras(svg).size(), c.barras) << c.numero;
        EXPECT_EQ(atributo_svg(svg, "width"), c.width) << c.numero;
        EXPECT_EQ(atributo_svg(svg, "viewBox"), c.view_box) << c.numero;
        EXPECT_EQ(padrao(svg, 1.5), padrao_esperado(c.numero)) << c.numero;
    }
    // Index 5 is the check value, after the start and four pairs: 105 + 12 + 2*34 + 3*56 + 4*78 =
    // 665, and 665 mod 103 = 47.
    EXPECT_EQ(danfe::valores_128c("12345678")[5], 47);
}

TEST(NucleoBarras, AlturaEModulo) {
    // The extra arguments are the height and the module width. At one unit a module the 68 modules
    // give a width of 68, and the second bar moves from 4.50 to 3.00.
    const std::string svg = _barcode128c_svg("12345", 40, 1);
    EXPECT_TRUE(contem(svg, "width=\"68\" height=\"40\" viewBox=\"0 0 68.00 40\""));
    EXPECT_TRUE(contem(svg, "M3.00 0h1.00v40h-1.00z"));
    EXPECT_EQ(barras(svg).size(), 19u);
    EXPECT_FALSE(contem(svg, "height=\"50\""));
    EXPECT_EQ(padrao(svg, 1), padrao_esperado("12345"));
}

// Digit pairs stop at 99, so these check values reach table entries that no pair in the data can
// select. For 98 the sum is 105 + 98 = 203, and 203 mod 103 = 100.
TEST(NucleoBarras, DigitosDeVerificacaoAltos) {
    // One pair of 98 or 99 checks to 100 or 101; 00 50 checks to 102.
    const std::vector<std::pair<std::string, int>> casos = {{"98", 100}, {"99", 101}, {"0050", 102}};
    for (const auto& [numero, dv] : casos) {
        const std::vector<int> v = danfe::valores_128c(numero);
        ASSERT_EQ(v[v.size() - 2], dv) << numero;
        const std::string p = padrao(_barcode128c_svg(numero), 1.5);
        // The pattern ends in six check widths and seven stop widths, so the check symbol starts
        // 13 digits from the end.
        EXPECT_EQ(p.substr(p.size() - 13, 6), std::string(danfe::CODE128[static_cast<std::size_t>(dv)])) << numero;
    }
}

TEST(NucleoBarras, MesmasBarrasQueAFolhaDoDanfe) {
    for (const std::string chave : {"35240512345678000195550010000012341000012345", "0", "123", "98765432109876543"}) {
        const std::string nosso = _barcode128c_svg(chave);
        const std::string folha = danfe::barcode128c(chave);
        const std::vector<Barra> a = barras(nosso);
        const std::vector<Barra> b = barras(folha);
        ASSERT_EQ(a.size(), b.size()) << chave;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // The sheet's bar code is drawn at one unit a module and this one at 1.5, so dividing
            // by 1.5 puts both on the same scale.
            EXPECT_DOUBLE_EQ(a[i].x / 1.5, b[i].x) << chave << " barra " << i;
            EXPECT_DOUBLE_EQ(a[i].w / 1.5, b[i].w) << chave << " barra " << i;
        }
    }
}

TEST(NucleoBarras, ChaveComLetras) {
    // The same symbols as the sheets' bar code, code sets switched where the
    // CNPJ's letters stand, and read back as the key.
    const std::string& chave = teste_impressao::CHAVE_NFE_LETRAS;
    const std::string svg = _barcode128c_svg(chave);
    EXPECT_EQ(padrao(svg, 1.5), padrao_esperado(chave));
    // An all-digit key of 44 characters takes 25 symbols. Letters go one to a symbol and need code
    // set switches, which brings this key to 32.
    EXPECT_EQ(danfe::valores_128c(chave).size(), 32u);
    // Blanks are ignored and lower case counts as upper, so the grouped spelling draws the same
    // bars.
    EXPECT_EQ(_barcode128c_svg("2618 0812 abc3 4501 de35 5500 1000 0016 8719 2213 3317"), svg);
    if (!teste_impressao::leitores_disponiveis()) GTEST_SKIP() << "rsvg-convert/zbarimg ausentes";
    const double largura = std::stod(atributo_svg(svg, "width"));
    EXPECT_EQ(teste_impressao::decodificar_svg(svg, largura, 50, 15, 2, "code128"), chave);
}

// ---- standalone DANFE -----------------------------------------------------

namespace {

// An infNFe without root or namespace, so that callers can wrap it as they need. The expectations
// below rely on its escaped text, on item 2's vProd that is not a number and on the absent freight
// mode. It holds no access key, so the key on the sheet comes from the row.
const std::string NFE_CORPO =
    "<infNFe><ide><natOp>Venda &amp; cia</natOp><serie>1</serie><nNF>1234</nNF><tpNF>0</tpNF></ide>"
    "<emit><CNPJ>12345678000195</CNPJ><xNome>Emitente &lt;A&gt;</xNome><enderEmit><xLgr>Rua X</xLgr><nro>10</nro>"
    "<xBairro>Centro</xBairro><xMun>São Paulo</xMun><UF>SP</UF><CEP>01001000</CEP><fone>1130001234</fone>"
    "</enderEmit><IE>111</IE></emit>"
    "<dest><CPF>12345678909</CPF><xNome>Dest</xNome><enderDest><xLgr>Av Y</xLgr><nro>2</nro><xBairro>B</xBairro>"
    "<xMun>Rio</xMun><UF>RJ</UF><CEP>20040002</CEP></enderDest><IE>ISENTO</IE></dest>"
    "<det nItem=\"1\"><prod><cProd>P1</cProd><xProd>Parafuso &amp; &lt;porca&gt;</xProd><NCM>7318</NCM>"
    "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>2.0000</qCom><vUnCom>10.5000000000</vUnCom><vProd>21.00</vProd></prod>"
    "<imposto><ICMS><ICMS00><pICMS>18.00</pICMS><vICMS>3.78</vICMS></ICMS00></ICMS><PIS><PISAliq><vBC>21.00</vBC>"
    "</PISAliq></PIS></imposto></det>"
    "<det nItem=\"2\"><prod><cProd>P2</cProd><xProd>Item 2</xProd><vProd>abc</vProd></prod></det>"
    "<total><ICMSTot><vBC>21.00</vBC><vICMS>3.78</vICMS><vProd>21.00</vProd><vNF>1234.5</vNF></ICMSTot></total>"
    "<transp><transporta><xNome>Transp</xNome></transporta></transp>"
    "<infAdic><infCpl>Linha 1\nLinha 2 &amp;</infCpl></infAdic></infNFe>";

std::string nfe_com_ns() {
    return "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe>" + NFE_CORPO + "</NFe></nfeProc>";
}

Nota nota_chave(std::string chave) {
    Nota n;
    n.chave = std::move(chave);
    return n;
}

}  // namespace

TEST(NucleoDanfe, Registro) {
    const DadosNfeBasicos d = _dados_nfe(nfe_com_ns());
    EXPECT_EQ(d.natOp, "Venda & cia");
    EXPECT_EQ(d.emit_doc, "12345678000195");
    EXPECT_EQ(d.emit_fone, "1130001234");
    EXPECT_EQ(d.dest_doc, "12345678909");
    EXPECT_EQ(d.transp, "Transp");
    EXPECT_EQ(d.infCpl, "Linha 1\nLinha 2 &");
    ASSERT_EQ(d.itens.size(), 2u);
    EXPECT_EQ(d.itens[0].vbc, "21.00");  // the first vBC inside the item, here the PIS one
    // Values stay as the XML writes them; turning 21.00 into 21,00 is left to the page.
    EXPECT_EQ(d.itens[0].picms, "18.00");
    EXPECT_EQ(d.itens[1].cod, "P2");
    // An absent tag reads as an empty string, not as an error.
    EXPECT_EQ(d.itens[1].ncm, "");
    // The bare body gives an equal record, so neither the namespace nor the nfeProc wrapper is
    // required.
    EXPECT_EQ(_dados_nfe(NFE_CORPO), d);
    EXPECT_THROW(_dados_nfe("<nfe"), danfse::ErroXml);
    EXPECT_THROW(_dados_nfe(""), danfse::ErroXml);
}

TEST(NucleoDanfe, Folha) {
    // The row's key is grouped with blanks; the sheet prints it without them, and the bar code
    // ignores them.
    const std::string chave = "3524 0512 3456 7800 0195 5500 1000 0012 3410 0001 2345";
    const std::string c = _corpo_danfe(nota_chave(chave), nfe_com_ns());
    EXPECT_TRUE(c.starts_with("\n<div class=\"doc\">"));
    EXPECT_EQ(c, _corpo_danfe(nota_chave(chave), NFE_CORPO));
    EXPECT_EQ(c, _corpo_danfe(nota_chave(chave), "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + NFE_CORPO +
                                                     "</NFe>"));
    EXPECT_TRUE(contem(c, "<div class=\"cx grow\"><div class=\"v\">Emitente &lt;A&gt;</div><div>Rua X, 10 - Centro"
                          "</div><div>São Paulo/SP - CEP 01001000 - Fone 1130001234</div></div>"));
    EXPECT_TRUE(contem(c, "<div class=\"cx center\" style=\"width:150px\"><div class=\"tt\">DANFE</div><div "
                          "class=\"rot\">Documento Auxiliar da<br>Nota Fiscal Eletrônica</div><div "
                          "style=\"margin-top:4px\">0 - ENTRADA</div><div class=\"v\">Nº 1234<br>Série 1</div></div>"));
    EXPECT_TRUE(contem(c, "<div class=\"cx grow center\"><div class=\"rot\">Chave de acesso</div><div "
                          "style=\"margin:4px 0\">" +
                              _barcode128c_svg(chave) +
                              "</div><div class=\"chv\">35240512345678000195550010000012341000012345</div></div>"));
    EXPECT_TRUE(contem(c, "<div class=\"cx\"><span class=\"rot\">Natureza da operação</span><div class=\"v\">"
                          "Venda &amp; cia</div></div>"));
    EXPECT_TRUE(contem(c, "<div class=\"sechd\">Destinatário / Remetente</div>"));
    EXPECT_TRUE(contem(c, "<div class=\"cx\" style=\"width:180px\"><span class=\"rot\">CNPJ/CPF</span><div "
                          "class=\"v\">123.456.789-09</div></div>"));
    EXPECT_TRUE(contem(c, "<div class=\"cx grow\"><span class=\"rot\">Endereço</span><div>Av Y, 2 - B</div></div>"));
    EXPECT_TRUE(contem(c, "<span class=\"rot\">Município</span><div>Rio/RJ</div>"));
    EXPECT_TRUE(contem(c, "<div class=\"cx grow\" style=\"background:#f2f2f2\"><span class=\"rot\">V. TOTAL DA NOTA"
                          "</span><div class=\"v\">1.234,50</div></div>"));
    EXPECT_TRUE(contem(c, "<span class=\"rot\">Frete</span><div class=\"v\"></div>"));
    EXPECT_TRUE(contem(c, "<div class=\"sechd\">Transportador</div>\n<div class=\"cx\"><span class=\"rot\">Nome"
                          "</span><div>Transp</div></div>"));
    // Money columns are reformatted while quantity and rate keep the XML's text: 10.5000000000
    // becomes 10,50, but 2.0000 and 18.00 stay as they are.
    EXPECT_TRUE(contem(c, "<tr><td>P1</td><td>Parafuso &amp; &lt;porca&gt;</td><td class=\"center\">7318</td><td "
                          "class=\"center\">5102</td><td class=\"center\">UN</td><td class=\"right\">2.0000</td><td "
                          "class=\"right\">10,50</td><td class=\"right\">21,00</td><td class=\"right\">21,00</td>"
                          "<td class=\"right\">3,78</td><td class=\"right\">18.00</td></tr>"));
    // An amount that cannot be read as a number is printed as it stands, here abc, and absent ones
    // leave their cells empty.
    EXPECT_TRUE(contem(c, "<tr><td>P2</td><td>Item 2</td><td class=\"center\"></td><td class=\"center\"></td><td "
                          "class=\"center\"></td><td class=\"right\"></td><td class=\"right\"></td><td "
                          "class=\"right\">abc</td>"));
    EXPECT_LT(c.find("<td>P1</td>"), c.find("<td>P2</td>"));
    EXPECT_FALSE(contem(c, "nItem"));
    EXPECT_TRUE(contem(c, "<div class=\"sechd\">Dados Adicionais</div>\n<div class=\"cx disc\">Linha 1\nLinha 2 "
                          "&amp;</div>\n</div>\n"));
    EXPECT_TRUE(c.ends_with("</div>\n</div>\n"));
}

TEST(NucleoDanfe, ChaveComLetras) {
    const std::string& chave = teste_impressao::CHAVE_NFE_LETRAS;
    const std::string c = _corpo_danfe(nota_chave(chave), teste_impressao::nfe_com_letras());
    EXPECT_TRUE(contem(
        c, "<div style=\"margin:4px 0\">" + _barcode128c_svg(chave) + "</div><div class=\"chv\">" + chave + "</div>"));
}

TEST(NucleoDanfe, DocumentoVazioOuDeOutroTipo) {
    // A well-formed document of another kind does not throw: none of the tags is found, and the
    // sheet is drawn with its blanks.
    const std::string c = _corpo_danfe(Nota{}, "<x/>");
    EXPECT_TRUE(contem(c, "<div style=\"margin-top:4px\">1 - SAÍDA</div>"));
    EXPECT_TRUE(contem(c, "<div class=\"v\"></div><div>,  - </div><div>/ - CEP  - Fone </div>"));
    EXPECT_TRUE(contem(c, "<div style=\"margin:4px 0\"></div><div class=\"chv\"></div>"));
    // The recipient's and carrier's names, the item table and the additional data fall back to a
    // dash, while CNPJ/CPF, the key and the emitter's name stay empty.
    EXPECT_TRUE(contem(c, "<span class=\"rot\">Nome/Razão social</span><div class=\"v\">—</div>"));
    EXPECT_TRUE(contem(c, "<span class=\"rot\">CNPJ/CPF</span><div class=\"v\"></div>"));
    EXPECT_TRUE(contem(c, "<span class=\"rot\">Nome</span><div>—</div>"));
    EXPECT_TRUE(contem(c, "<tbody>\n<tr><td colspan=\"11\" class=\"center\">—</td></tr>\n</tbody>"));
    EXPECT_TRUE(contem(c, "<div class=\"cx disc\">—</div>"));
    EXPECT_TRUE(contem(c, "<th>Cód</th><th>Descrição do Produto/Serviço</th><th>NCM/SH</th><th>CFOP</th><th>Un</th>"
                          "<th>Qtd</th><th>V.Unit</th><th>V.Total</th><th>BC ICMS</th><th>V.ICMS</th><th>Alíq</th>"));
}

TEST(NucleoDanfe, TipoDaOperacaoEDocumentos) {
    const std::vector<std::pair<std::string, std::string>> tp = {
        {"<tpNF>0</tpNF>", "0 - ENTRADA"}, {"<tpNF>1</tpNF>", "1 - SAÍDA"}, {"", "1 - SAÍDA"}, {"<tpNF>00</tpNF>", "1 - SAÍDA"}};
    // Only the exact text 0 means entrada; an absent tag and 00 both count as saída.
    for (const auto& [x, t] : tp)
        EXPECT_TRUE(contem(_corpo_danfe(Nota{}, "<NFe><ide>" + x + "</ide></NFe>"), ">" + t + "</div>")) << x;
    const std::vector<std::pair<std::string, std::string>> docs = {
        {"<CNPJ>12345678000195</CNPJ>", "12.345.678/0001-95"}, {"<CPF>123</CPF>", "123"}, {"", ""}};
    // A document number is punctuated only at its full length, so a CPF of three digits is printed
    // as given.
    for (const auto& [x, t] : docs)
        EXPECT_TRUE(contem(_corpo_danfe(Nota{}, "<NFe><dest>" + x + "</dest></NFe>"),
                           "CNPJ/CPF</span><div class=\"v\">" + t + "</div>"))
            << x;
    // Two emitters: name from the first, document from the first that holds one.
    const DadosNfeBasicos d =
        _dados_nfe("<NFe><emit><xNome>Primeiro</xNome></emit><emit><xNome>Segundo</xNome><CNPJ>11</CNPJ></emit></NFe>");
    EXPECT_EQ(d.emit_nome, "Primeiro");
    EXPECT_EQ(d.emit_doc, "11");
}

TEST(NucleoDanfe, Pagina) {
    const std::string xml = nfe_com_ns();
    const Nota n = nota_chave("352405");
    EXPECT_EQ(_html_danfe(n, xml), _pagina("DANFE", _corpo_danfe(n, xml), xml));
    // The batch prints a mirror for text that is not XML; the standalone page throws instead, so
    // its caller must handle the error.
    EXPECT_THROW(_html_danfe(n, "nada"), danfse::ErroXml);
}

// ---- standalone DANFSe ----------------------------------------------------

namespace {

// Must stand before NFSE_CORPO, which copies it during static initialisation; within one source
// file that runs in order of definition.
const std::string CHAVE_NFSE = "35503082212345678000195000000000001224051234567890";

std::string nfse(const std::string& inf) {
    return "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\"><infNFSe Id=\"NFS" + CHAVE_NFSE +
           "\">" + inf + "</infNFSe></NFSe>";
}

// prest has a CNPJ but no name, emit has both, and vBC and deductions are absent. These gaps drive
// the fallbacks checked below.
const std::string NFSE_CORPO =
    "<xLocIncid>São Paulo</xLocIncid><nNFSe>12&amp;3</nNFSe><chNFSe>" + CHAVE_NFSE +
    "</chNFSe><dhProc>2024-05-31T10:00:00-03:00</dhProc>"
    "<emit><CNPJ>12345678000195</CNPJ><xNome>Prestadora &amp; Cia</xNome></emit>"
    "<DPS><infDPS><dCompet>2024-05-01</dCompet><nDPS>9</nDPS><prest><CNPJ>12345678000195</CNPJ></prest>"
    "<toma><CPF>12345678909</CPF><xNome>Tomador &lt;T&gt;</xNome></toma>"
    "<serv><cServ><xDescServ>Consultoria &amp; suporte\n&lt;mensal&gt;</xDescServ></cServ></serv>"
    "<valores><vServPrest><vServ>1234.5</vServ></vServPrest><trib><tribMun><pAliq>2.00</pAliq></tribMun></trib>"
    "</valores></infDPS></DPS><valores><vISSQN>24.69</vISSQN><vLiq>1210.31</vLiq></valores>";

// Number, key, CNPJs and amount differ from the ones in NFSE_CORPO, so a printed value tells
// whether it came from the XML or from the row.
Nota nota_nfse() {
    Nota n;
    n.chave = "999";
    n.numero = "55";
    n.data_iso = "2024-05-31";
    n.nome_prestador = "Da linha";
    n.cnpj_prestador = "98765432000110";
    n.cnpj_tomador = "98765432000110";
    n.valor = "500,5";
    return n;
}

}  // namespace

TEST(NucleoDanfse, Registro) {
    const DadosNfseBasicos d = _dados_nfse(nfse(NFSE_CORPO));
    EXPECT_EQ(d.num, "12&3");
    EXPECT_EQ(d.chave, CHAVE_NFSE);
    EXPECT_EQ(d.dh, "2024-05-31T10:00:00-03:00");
    EXPECT_EQ(d.compet, "2024-05-01");
    // The first prest has children but no name: the provider's name is empty.
    EXPECT_EQ(d.prest_nome, "");
    EXPECT_EQ(d.prest_doc, "12345678000195");
    EXPECT_EQ(d.toma_nome, "Tomador <T>");
    EXPECT_EQ(d.toma_doc, "12345678909");
    EXPECT_EQ(d.vISS, "24.69");
    EXPECT_EQ(d.pAliq, "2.00");
    // The record leaves vBC empty; replacing it with vServ is done by the page.
    EXPECT_EQ(d.vBC, "");
    EXPECT_THROW(_dados_nfse(""), danfse::ErroXml);
}

TEST(NucleoDanfse, Pagina) {
    const std::string xml = nfse(NFSE_CORPO);
    const std::string p = _html_danfse(nota_nfse(), xml);
    EXPECT_TRUE(contem(p, "<title>DANFSe — NFS-e 12&amp;3</title>"));
    EXPECT_TRUE(contem(p, "<span>DANFSe — NFS-e 12&amp;3</span>"));
    // The check stops at the details element because the listing there escapes the XML source,
    // whose own &amp; properly becomes &amp;amp; when shown as text.
    EXPECT_FALSE(contem(p.substr(0, p.find("<details>")), "&amp;amp;"));
    EXPECT_TRUE(contem(p, "<div class=\"cx grow center\"><div class=\"tt\">DANFSe</div><div class=\"rot\">Documento "
                          "Auxiliar da NFS-e</div><div class=\"v\" style=\"margin-top:3px\">NFS-e Nº 12&amp;3</div>"
                          "<div class=\"rot\">Competência 31/05/2024</div></div>"));
    EXPECT_TRUE(contem(p, "<div class=\"cx grow center\"><div class=\"rot\">Chave de acesso</div><div "
                          "style=\"margin:4px 0\">" +
                              _barcode128c_svg(CHAVE_NFSE) + "</div><div class=\"chv\">" + CHAVE_NFSE +
                              "</div></div>"));
    EXPECT_TRUE(contem(p, "<div class=\"cx\"><span class=\"rot\">Município</span><div class=\"v\">São Paulo</div>"));
    // prest has children but no xNome, so the record's name is empty and the row's Da linha is
    // printed, not the name in emit. The CNPJ does stand in prest and takes precedence over the
    // row's.
    EXPECT_TRUE(contem(p, "<div class=\"sechd\">Prestador de Serviços</div>\n<div class=\"row\">\n<div class=\"cx "
                          "grow\"><span class=\"rot\">Nome/Razão social</span><div class=\"v\">Da linha</div></div>\n"
                          "<div class=\"cx\" style=\"width:220px\"><span class=\"rot\">CNPJ/CPF</span><div "
                          "class=\"v\">12.345.678/0001-95</div></div>"));
    EXPECT_TRUE(contem(p, "<span class=\"rot\">Nome/Razão social</span><div class=\"v\">Tomador &lt;T&gt;</div>"));
    EXPECT_TRUE(contem(p, "<span class=\"rot\">CNPJ/CPF</span><div class=\"v\">123.456.789-09</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"cx disc\">Consultoria &amp; suporte\n&lt;mensal&gt;</div>"));
    // With no vBC the base repeats vServ, 1.234,50. Deductions stay empty, the rate keeps the
    // XML's text 2.00, and the net value is vLiq rather than the row's 500,5.
    const std::string valores = "<div class=\"row center\">\n"
                                "<div class=\"cx grow\"><span class=\"rot\">Valor do serviço</span><div class=\"v\">"
                                "1.234,50</div></div>\n"
                                "<div class=\"cx grow\"><span class=\"rot\">Deduções</span><div class=\"v\"></div>"
                                "</div>\n"
                                "<div class=\"cx grow\"><span class=\"rot\">Base de cálculo</span><div class=\"v\">"
                                "1.234,50</div></div>\n"
                                "<div class=\"cx grow\"><span class=\"rot\">Alíquota (%)</span><div class=\"v\">2.00"
                                "</div></div>\n"
                                "<div class=\"cx grow\"><span class=\"rot\">ISS</span><div class=\"v\">24,69</div>"
                                "</div>\n"
                                "<div class=\"cx grow\" style=\"background:#f2f2f2\"><span class=\"rot\">Valor "
                                "líquido</span><div class=\"v\">1.210,31</div></div>\n</div>\n";
    EXPECT_TRUE(contem(p, "<div class=\"sechd\">Valores</div>\n" + valores)) << p;
    EXPECT_TRUE(contem(p, "<details><summary>Ver XML completo</summary><pre>&lt;NFSe xmlns=&quot;"));
}

TEST(NucleoDanfse, RecaidasDaLinha) {
    Nota n = nota_nfse();
    n.data_iso.reset();
    // The number takes nDPS, 9, before the row's 55. The provider's name comes from emit, because
    // prest is empty this time instead of merely nameless. Key, CNPJ and net value are absent from
    // the XML and come from the row.
    const std::string p = _html_danfse(n, "<NFSe><nDPS>9</nDPS><dCompet>2024-05-01</dCompet><prest/>"
                                          "<emit><xNome>Do emit</xNome></emit><vServ>abc &amp;</vServ></NFSe>");
    EXPECT_TRUE(contem(p, "NFS-e Nº 9</div><div class=\"rot\">Competência 2024-05-01</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"chv\">999</div>"));
    EXPECT_TRUE(contem(p, "<div style=\"margin:4px 0\">" + _barcode128c_svg("999") + "</div>"));
    EXPECT_TRUE(contem(p, "Nome/Razão social</span><div class=\"v\">Do emit</div>"));
    EXPECT_TRUE(contem(p, "CNPJ/CPF</span><div class=\"v\">98.765.432/0001-10</div>"));
    // Text that is not a number goes through unformatted but escaped, and the base copies it in
    // turn.
    EXPECT_TRUE(contem(p, "Valor do serviço</span><div class=\"v\">abc &amp;</div>"));
    EXPECT_TRUE(contem(p, "Base de cálculo</span><div class=\"v\">abc &amp;</div>"));
    // The row writes its amount with a decimal comma, 500,5, which is accepted and filled out to
    // two decimals.
    EXPECT_TRUE(contem(p, "Valor líquido</span><div class=\"v\">500,50</div>"));
    // The taker's name never comes from the row.
    EXPECT_TRUE(contem(p, "<div class=\"sechd\">Tomador de Serviços</div>\n<div class=\"row\">\n<div class=\"cx "
                          "grow\"><span class=\"rot\">Nome/Razão social</span><div class=\"v\">—</div>"));
}

TEST(NucleoDanfse, ChaveECnpjsComLetrasDaLinha) {
    const std::string& chave = teste_impressao::CHAVE_NFSE_LETRAS;
    Nota n = nota_nfse();
    n.cnpj_prestador = teste_impressao::CNPJ_LETRAS;
    n.cnpj_tomador = "A1B2C3D4E5F668";
    const std::string p = _html_danfse(n, "<NFSe><chNFSe>" + chave + "</chNFSe><prest/><toma/></NFSe>");
    EXPECT_TRUE(contem(
        p, "<div style=\"margin:4px 0\">" + _barcode128c_svg(chave) + "</div><div class=\"chv\">" + chave + "</div>"));
    // CNPJ punctuation goes by position, in groups of 2, 3, 3, 4 and 2 characters, whether they
    // are digits or letters. prest and toma are empty, so both numbers come from the row.
    EXPECT_TRUE(contem(p, "CNPJ/CPF</span><div class=\"v\">12.ABC.345/01DE-35</div>"));
    EXPECT_TRUE(contem(p, "CNPJ/CPF</span><div class=\"v\">A1.B2C.3D4/E5F6-68</div>"));
}

TEST(NucleoDanfse, NadaEmLugarNenhum) {
    const std::string p = _html_danfse(Nota{}, "<outro/>");
    EXPECT_TRUE(contem(p, "<title>DANFSe — NFS-e </title>"));
    EXPECT_TRUE(contem(p, "NFS-e Nº </div><div class=\"rot\">Competência </div>"));
    // A missing key prints a dash here, whereas the DANFE leaves that line empty.
    EXPECT_TRUE(contem(p, "<div style=\"margin:4px 0\"></div><div class=\"chv\">—</div>"));
    EXPECT_TRUE(contem(p, "Município</span><div class=\"v\">—</div>"));
    const std::regex vazio_cnpj("CNPJ/CPF</span><div class=\"v\"></div>");
    // The distance between the iterators is the number of matches: one box for the provider and
    // one for the taker.
    EXPECT_EQ(std::distance(std::sregex_iterator(p.begin(), p.end(), vazio_cnpj), std::sregex_iterator()), 2);
    const std::regex traco_nome("Nome/Razão social</span><div class=\"v\">—</div>");
    EXPECT_EQ(std::distance(std::sregex_iterator(p.begin(), p.end(), traco_nome), std::sregex_iterator()), 2);
    EXPECT_TRUE(contem(p, "<div class=\"cx disc\">—</div>"));
    // Matches the amount boxes alone, since the CNPJ boxes lack the grow class and the names hold
    // a dash. The optional style group lets in the shaded Valor líquido box, which makes six with
    // service value, deductions, base, rate and ISS.
    const std::regex caixa_vazia("<div class=\"cx grow\"( style=\"[^\"]*\")?><span class=\"rot\">[^<]*</span><div "
                                 "class=\"v\"></div></div>");
    EXPECT_EQ(std::distance(std::sregex_iterator(p.begin(), p.end(), caixa_vazia), std::sregex_iterator()), 6);
    EXPECT_FALSE(contem(p, "<svg"));
    EXPECT_THROW(_html_danfse(Nota{}, "não xml"), danfse::ErroXml);
}
