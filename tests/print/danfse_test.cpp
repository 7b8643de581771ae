/*
 * Checks the HTML of three printed sheets: the full DANFSe, the simplified mirror of a stored row
 * and the mirror of an event. The tests look for exact markup fragments, in part built with the
 * page helpers _c, _h and html, so a change of class names or labels shows up here. Text from the
 * document must appear escaped exactly once, and missing data must give a notice or a dash. QR
 * codes are decoded back from their SVG where the external readers are installed; elsewhere those
 * steps are skipped after the markup checks. One test turns the QR encoder off for its own scope.
 */
#include "print/danfse.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/identificadores.hpp"
#include "ferramentas.hpp"
#include "print/acessores.hpp"
#include "print/pagina.hpp"
#include "print/pagina_costura.hpp"
#include "print/pagina_interno.hpp"

using namespace danfse;
using namespace teste_impressao;


TEST(FolhaDanfse, EstruturaDoDocumentoCompleto) {
    const std::string f = corpo_danfse(fixture("nfse_completa.xml")).texto;
    // rfind with position 0 tests a prefix: it can match at the start and nowhere else.
    ASSERT_EQ(f.rfind("<div class=\"dfs\"><div class=\"hd\">", 0), 0u);
    EXPECT_NE(f.find("<div class=\"amb\">Município: São Paulo - SP<br><small>Ambiente Gerador: 2<br>"
                     "Tipo de Ambiente: 2</small></div>"),
              std::string::npos);
    // The third argument of _c is the cell's width class, so these checks fix the layout as well
    // as the text.
    EXPECT_NE(f.find(_c("CHAVE DE ACESSO DA NFS-e", "35503082212345678000195000000000000124010000000001", "c3")),
              std::string::npos);
    EXPECT_NE(f.find("<div class=\"qr\"><svg "), std::string::npos);
    // The status and the regime share the row, each whole on its line.
    EXPECT_NE(f.find(_c("Simples Nacional na Data de Competência",
                        "Optante - Microempresa ou Empresa de Pequeno Porte (ME/EPP)", "c2") +
                     _c("Regime de Apuração Tributária pelo SN",
                        "Regime de apuração dos tributos federais e municipal pelo SN", "c2")),
              std::string::npos);
    // The line feed in the description becomes a live break in the sheet.
    EXPECT_NE(f.find(_c("Descrição do Serviço", "Desenvolvimento de sistema<br>Manutenção mensal", "c4")),
              std::string::npos);
    EXPECT_NE(f.find("<div class=\"c c4 x trunc\">Análise e desenvolvimento de sistemas.</div>"), std::string::npos);
    // Parties: taker section, recipient notice without its rule, intermediary section, in that order.
    const auto t = f.find(_h("TOMADOR / ADQUIRENTE"));
    const auto d = f.find("<div class=\"nao\" style=\"border:0\">DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e</div>");
    const auto i = f.find(_h("INTERMEDIÁRIO DA OPERAÇÃO"));
    // Each position is asserted first because npos is the largest value: a missing last section
    // would still pass a plain "less than".
    ASSERT_NE(t, std::string::npos);
    ASSERT_NE(d, std::string::npos);
    ASSERT_NE(i, std::string::npos);
    EXPECT_LT(t, d);
    EXPECT_LT(d, i);
    EXPECT_NE(f.find("<div class=\"sec gray\">" + _h("VALOR TOTAL DA NFS-e")), std::string::npos);
    EXPECT_NE(f.find(_h("TRIBUTAÇÃO IBS/CBS")), std::string::npos);
    EXPECT_NE(f.find("<div class=\"info\"><div class=\"h\">INFORMAÇÕES COMPLEMENTARES</div><p>Pedido 77</p><p>Totais"),
              std::string::npos);
    // The closing tags are part of the searched text, so number and key must be the last content
    // of their block.
    EXPECT_NE(f.find("<div class=\"x\">124 / 35503082212345678000195000000000000124010000000001</div></div></div></div>"),
              std::string::npos);
    EXPECT_EQ(f.substr(f.size() - 6), "</div>");
}

TEST(FolhaDanfse, QrDaFolhaLevaAConsultaDaChave) {
    const std::string f = corpo_danfse(fixture("nfse_completa.xml")).texto;
    // The search for the SVG starts at the QR box, so a drawing elsewhere on the sheet is not
    // picked up. If the box is missing, the search starts at npos and the assertion below fails.
    const auto ini = f.find("<svg ", f.find("<div class=\"qr\">"));
    ASSERT_NE(ini, std::string::npos);
    // The 6 is the length of "</svg>", so the cut includes the closing tag.
    const std::string svg = f.substr(ini, f.find("</svg>", ini) + 6 - ini);
    std::smatch m;
    // The side of the symbol is taken from the viewBox instead of being fixed, since it grows with
    // the length of the encoded text.
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("viewBox=\"0 0 (\\d+)")));
    const double lado = std::stod(m[1]);
    const auto lido = decodificar_svg(svg, lado, lado, 8, 4, "qrcode");
    // Must stand before the assertion: without the readers nothing can be decoded, and that is not
    // a failure of the sheet.
    if (!leitores_disponiveis()) GTEST_SKIP() << "rsvg-convert/zbarimg ausentes";
    ASSERT_TRUE(lido);
    EXPECT_EQ(*lido, URL_CONSULTA() + "35503082212345678000195000000000000124010000000001");
    EXPECT_EQ(URL_CONSULTA(), "https://www.nfse.gov.br/ConsultaPublica/?tpc=1&chave=");
}

TEST(FolhaDanfse, ChaveECnpjsComLetras) {
    // Checks the test data first: the key with letters must be one that ChaveAcesso::ler accepts,
    // otherwise the rest would prove nothing.
    ASSERT_TRUE(dorvalen::ChaveAcesso::ler(CHAVE_NFSE_LETRAS));
    const std::string f = corpo_danfse(nfse_com_letras()).texto;
    EXPECT_NE(f.find(_c("CHAVE DE ACESSO DA NFS-e", html(CHAVE_NFSE_LETRAS), "c3")), std::string::npos);
    EXPECT_NE(f.find("<div class=\"x\">124 / " + CHAVE_NFSE_LETRAS + "</div>"), std::string::npos);
    // Documents with letters get the same mask as numeric ones, two, three, three, four and two
    // characters, with the letters kept in place.
    for (const char* doc : {"12.ABC.345/01DE-35", "A1.B2C.3D4/E5F6-68", "98.765.432/000Q-07"})
        EXPECT_NE(f.find(_c("CNPJ / CPF / NIF", html(doc))), std::string::npos) << doc;
    if (!leitores_disponiveis()) GTEST_SKIP() << "rsvg-convert/zbarimg ausentes";
    // Decoding confirms that the letters also reach the QR code unchanged, behind the consultation
    // address.
    EXPECT_EQ(ler_qr(f, "<div class=\"qr\">"), URL_CONSULTA() + CHAVE_NFSE_LETRAS);
}

TEST(FolhaDanfse, SemPartesSemChaveSemCodificador) {
    // Holds nothing but a number, so parties, key, taxes and totals are all absent.
    const std::string xml = "<NFSe><infNFSe><nNFSe>9</nNFSe></infNFSe></NFSe>";
    const std::string f = corpo_danfse(xml).texto;
    const auto a = f.find("<div class=\"nao\">TOMADOR / ADQUIRENTE NÃO IDENTIFICADO NA NFS-e</div>");
    const auto b = f.find("<div class=\"nao\" style=\"border:0\">DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e</div>");
    const auto c = f.find("<div class=\"nao\">INTERMEDIÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e</div>");
    // It is enough to test c against npos: with a < b < c and c found, a and b were found as well.
    EXPECT_TRUE(a < b && b < c && c != std::string::npos);
    // Without a key there is nothing to encode, and the box goes straight to its text with no SVG
    // before it.
    EXPECT_NE(f.find("<div class=\"qr\"><div>A autenticidade"), std::string::npos);
    EXPECT_NE(f.find("<div class=\"x\">9 / -</div>"), std::string::npos);
    EXPECT_NE(f.find(_h("TRIBUTAÇÃO IBS/CBS")), std::string::npos);
    EXPECT_NE(f.find(_h("VALOR TOTAL DA NFS-e")), std::string::npos);

    // Keeps the QR encoder unavailable while it is in scope, so it has to be declared before the
    // sheet is built. The same fixture gives an SVG in the first test; here the box holds the text
    // alone and the sheet is still produced.
    SemCodificadorQr sem;
    const std::string g = corpo_danfse(fixture("nfse_completa.xml")).texto;
    EXPECT_NE(g.find("<div class=\"qr\"><div>A autenticidade"), std::string::npos);
}

TEST(FolhaDanfse, TextoHostilAparecePorExtensoEscapadoUmaVez) {
    const std::string f = corpo_danfse(fixture("nfse_hostil.xml")).texto;
    // The set must match exactly: a tag that slipped through from the document, such as script,
    // would add a name to it.
    EXPECT_EQ(tags(f), (std::set<std::string>{"b", "br", "div", "p", "path", "small", "span", "svg"}));
    // These four sequences would appear if text that was already escaped went through the escaping
    // a second time.
    EXPECT_EQ(f.find("&amp;amp;"), std::string::npos);
    EXPECT_EQ(f.find("&amp;lt;"), std::string::npos);
    EXPECT_EQ(f.find("&amp;quot;"), std::string::npos);
    EXPECT_EQ(f.find("&amp;#x27;"), std::string::npos);
    EXPECT_NE(f.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; Cia &#x27;Ltda&#x27;"), std::string::npos);
    EXPECT_NE(f.find("Tom &amp; Jerry &lt;/div&gt;"), std::string::npos);
    EXPECT_NE(f.find("&quot;citado&quot; &amp; &#x27;apóstrofo&#x27;"), std::string::npos);
    EXPECT_NE(f.find("Rua &lt;b&gt;negrito&lt;/b&gt;"), std::string::npos);
    // The description: the document's "<br>" stays text, its line feed becomes the only live break.
    EXPECT_NE(f.find("linha 1 &lt;br&gt; ainda 1<br>linha 2 &lt;script&gt;"), std::string::npos);
    // Values the record built from escaped pieces are not escaped again.
    EXPECT_NE(f.find(">1&amp;2/&lt;3</div>"), std::string::npos);
    // Here an apostrophe is the first part of a joined value, and the missing parts keep their
    // plain dashes.
    EXPECT_NE(f.find(">&#x27;/-/-</div>"), std::string::npos);
    // Complementary text keeps its line break inside the paragraph.
    EXPECT_NE(f.find("<p>Obs: &lt;b&gt;não&lt;/b&gt; negrito\nsegunda linha &amp; fim</p>"), std::string::npos);
    // Two paragraphs are expected, the complementary text and the tax line; a paragraph tag from
    // the document must not add a third.
    EXPECT_EQ(contar(f, "<p>"), 2u);
    EXPECT_NE(f.find("<div class=\"x\">7&amp;8 / "), std::string::npos);
    // The upper-case municipality is title-cased before it is escaped. In the other order the
    // letters of the entities would be changed too.
    EXPECT_NE(f.find("Município: &lt;Img Src=X Onerror=Alert(1)&gt;"), std::string::npos);
}

TEST(FolhaDanfse, RecusaOQueNaoENfse) {
    // A readable document of the wrong kind and text that is not XML raise different errors, and
    // both pass through corpo_danfse.
    EXPECT_THROW(corpo_danfse("<nfeProc><NFe><infNFe/></NFe></nfeProc>"), ErroDocumento);
    EXPECT_THROW(corpo_danfse("não é xml"), ErroXml);
}

TEST(Espelho, TabelaDaLinhaGuardada) {
    nfse_core::Nota n;
    // Lower case on purpose: the model is recognised regardless of case, as the NFE row of the
    // next test shows.
    n.modelo = "nfe";
    n.numero = "123";
    // The ISO date wins over data_emissao and is printed as 31/05/2024.
    n.data_iso = "2024-05-31";
    n.data_emissao = "ignorada";
    n.nome_prestador = "A & B <Ltda>";
    n.cnpj_prestador = "12345678000195";
    n.cnpj_tomador = "12345678909";
    // Zero is a value, not a missing one: R$ 0,00 is printed although valor says 10.50.
    n.valor_num = 0.0;
    n.valor = "10.50";
    n.papel = "RECEBIDA";
    const std::string f = corpo_generico(n, "<qualquer/>").texto;
    // The whole sheet is compared, which fixes the order of the rows, the escaping and the dash
    // for the missing key. The closing notice appears because the XML passed in is not a complete
    // NF-e.
    EXPECT_EQ(f,
              "<div class=\"gen\"><h2>NF-e — Nota Fiscal Eletrônica</h2><div class=\"sub\">Espelho simplificado — não "
              "substitui o documento auxiliar oficial.</div><table>"
              "<tr><td class=\"r\">Número</td><td>123</td></tr>"
              "<tr><td class=\"r\">Data de emissão</td><td>31/05/2024</td></tr>"
              "<tr><td class=\"r\">Emitente / Prestador</td><td>A &amp; B &lt;Ltda&gt;</td></tr>"
              "<tr><td class=\"r\">CNPJ/CPF emitente</td><td>12.345.678/0001-95</td></tr>"
              "<tr><td class=\"r\">CNPJ/CPF destinatário / tomador</td><td>123.456.789-09</td></tr>"
              "<tr><td class=\"r\">Valor</td><td>R$ 0,00</td></tr>"
              "<tr><td class=\"r\">Tipo</td><td>RECEBIDA</td></tr>"
              "<tr><td class=\"r\">Chave de acesso</td><td>-</td></tr>"
              "</table><div class=\"aviso\">Esta NF-e está só em <b>resumo</b>. Dê <b>Ciência</b> e baixe novamente "
              "para obter o XML completo e imprimir o DANFE.</div></div>");
}

TEST(Espelho, ModelosEValoresAusentes) {
    struct Caso {
        const char* modelo;
        const char* titulo;
        bool aviso;
    };
    // An unknown model gets the same general title as an empty one. The notice about the summary
    // belongs to the NF-e alone, and here it appears with no XML passed at all.
    const Caso casos[] = {{"", "Documento Fiscal Eletrônico", false},
                          {"CTE", "CT-e — Conhecimento de Transporte Eletrônico", false},
                          {"NFSE", "NFS-e — Nota Fiscal de Serviço Eletrônica", false},
                          {"NFE", "NF-e — Nota Fiscal Eletrônica", true},
                          {"XYZ", "Documento Fiscal Eletrônico", false}};
    for (const auto& c : casos) {
        nfse_core::Nota n;
        n.modelo = c.modelo;
        n.valor = "10.50";
        n.data_emissao = "2024-05-31T10:00:00-03:00";
        const std::string f = corpo_generico(n).texto;
        EXPECT_NE(f.find(std::string("<h2>") + c.titulo + "</h2>"), std::string::npos) << c.modelo;
        EXPECT_EQ(f.find("class=\"aviso\"") != std::string::npos, c.aviso) << c.modelo;
        // With no numeric value set, the stored text is printed as it is, without currency or
        // decimal comma.
        EXPECT_NE(f.find("<td class=\"r\">Valor</td><td>10.50</td>"), std::string::npos);
        // data_emissao is the fallback for an empty data_iso and is not reformatted.
        EXPECT_NE(f.find("<td class=\"r\">Data de emissão</td><td>2024-05-31T10:00:00-03:00</td>"), std::string::npos);
        EXPECT_NE(f.find("<td class=\"r\">CNPJ/CPF emitente</td><td>-</td>"), std::string::npos);
    }
    // A row with nothing set must still print, with dashes.
    nfse_core::Nota vazia;
    EXPECT_NE(corpo_generico(vazia).texto.find("<td class=\"r\">Data de emissão</td><td>-</td>"), std::string::npos);
    EXPECT_NE(corpo_generico(vazia).texto.find("<td class=\"r\">Valor</td><td>-</td>"), std::string::npos);
}

namespace {

// The value of the mirror's row labelled `rotulo` (as markup); "?" when the
// sheet has no such row.
std::string linha_espelho(const std::string& f, const std::string& rotulo) {
    // The label is matched together with its surrounding cells, so a label that is part of another
    // one does not match by accident.
    const std::string ab = "<tr><td class=\"r\">" + rotulo + "</td><td>";
    const auto p = f.find(ab);
    if (p == std::string::npos) return "?";
    // The value runs from the end of the opening markup to the next closing cell tag and stays
    // escaped, so callers compare against markup.
    return f.substr(p + ab.size(), f.find("</td>", p + ab.size()) - p - ab.size());
}

// An NFS-e key has 50 digits and an NF-e key 44.
const std::string CHAVE_NFSE = "35503082212345678000195000000000000124010000000001";
const std::string CHAVE_NFE = "35240512345678000195550010000012341000012345";

}  // namespace

TEST(EspelhoDeEvento, CancelamentoDeNfseDizOEventoEOMotivo) {
    const auto n = linha_de_evento("NFSE", CHAVE_NFSE, "101101", "Evento 101101 \u2014 Cancelamento de NFS-e",
                                   "12345678000195");
    const std::string f = corpo_evento(n, evento_cancelamento_nfse()).texto;
    // The heading adds the document's model in brackets, while the row "Evento" shows the name
    // without it.
    EXPECT_NE(f.find("<h2>Evento 101101 \u2014 Cancelamento de NFS-e (NFS-e)</h2>"), std::string::npos);
    EXPECT_EQ(linha_espelho(f, "Evento"), "Evento 101101 \u2014 Cancelamento de NFS-e");
    // The text is the reason given inside the event's XML; the row created above does not hold it.
    EXPECT_EQ(linha_espelho(f, "Texto do evento"), "Erro na emissao da nota fiscal");
    EXPECT_EQ(linha_espelho(f, "Chave do documento"), CHAVE_NFSE);

    // A row filed without the event's name takes it from the XML.
    auto sem_nome = n;
    // Leaves the code alone in the type, so the description in the next check has to come from the
    // XML.
    sem_nome.tipo = "Evento 101101";
    const std::string g = corpo_evento(sem_nome, evento_cancelamento_nfse()).texto;
    EXPECT_EQ(linha_espelho(g, "Evento"), "Evento 101101 \u2014 Cancelamento de NFS-e");
    EXPECT_EQ(linha_espelho(g, "Texto do evento"), "Erro na emissao da nota fiscal");
}

TEST(EspelhoDeEvento, TextoVemDoGrupoDoEventoNuncaDaResposta) {
    // Pairs an event's XML with the text expected in its row, written as markup.
    const struct {
        std::string xml, texto;
    } casos[] = {
        {evento_nfe("", "110110",
                    "<descEvento>Carta de Correcao</descEvento><xCorrecao>Peso bruto correto: 12,5 kg</xCorrecao>"
                    "<xCondUso>A Carta de Correcao e disciplinada...</xCondUso>"),
         "Peso bruto correto: 12,5 kg"},
        {evento_nfe("", "110111", "<descEvento>Cancelamento</descEvento><nProt>1</nProt><xJust>Pedido desfeito "
                                  "pelo cliente</xJust>"),
         "Pedido desfeito pelo cliente"},
        // A Ciência has no words of its own: its name, not the answer's status text.
        {evento_nfe("", "210210", "<descEvento>Ciencia da Operacao</descEvento>"), "Ciencia da Operacao"},
        // The recipient's rejection of an NFS-e: the reason of the request.
        {fixture_eventos("pedreg_nfse_203206.xml"), "Serviço não foi &quot;prestado&quot; &amp; ponto"},
        {"<resEvento><chNFe>" + CHAVE_NFE + "</chNFe><xEvento>Cancelamento</xEvento><xMotivo>x</xMotivo></resEvento>",
         "Cancelamento"},
        {"<ilegivel", "-"},
    };
    for (const auto& c : casos) {
        // The row is the same for each case, so differences come from the XML. It also carries an
        // event name, yet the unreadable XML gives a dash: the name in the row is no substitute
        // for the text. Bad XML does not throw here, unlike in corpo_danfse.
        const auto n = linha_de_evento("NFE", CHAVE_NFE, "110110", "Evento 110110 \u2014 Carta de Correção", "");
        EXPECT_EQ(linha_espelho(corpo_evento(n, c.xml).texto, "Texto do evento"), c.texto) << c.xml;
    }
}

TEST(EspelhoDeEvento, AutorPeloNomeOuPeloCnpj) {
    // The row's name and document, the author's document in the XML, and the two cells expected
    // from them.
    const struct {
        const char* nome_linha;
        const char* doc_linha;
        std::string autor_xml;
        const char* autor;
        const char* doc;
    } casos[] = {
        // The store did not hold the NF-e: no name, the author's CNPJ.
        {"", "12345678000195", "12345678000195", "12.345.678/0001-95", "12.345.678/0001-95"},
        {"Distribuidora Exemplo Ltda", "12345678000195", "12345678000195", "Distribuidora Exemplo Ltda",
         "12.345.678/0001-95"},
        {"Distribuidora Exemplo Ltda", "12345678000195", "", "Distribuidora Exemplo Ltda", "12.345.678/0001-95"},
        // The row lends the issuer's name; the recipient made this event.
        {"Distribuidora Exemplo Ltda", "12345678000195", "98765432000110", "98.765.432/0001-10", "98.765.432/0001-10"},
        {"", "", "12ABC34501DE35", "12.ABC.345/01DE-35", "12.ABC.345/01DE-35"},
        {"", "", "", "-", "-"},
    };
    // The row's name is used when the XML names no author or the same one as the row. With
    // 98765432000110 in the XML against 12345678000195 in the row, the name would credit the wrong
    // party, so both cells show the XML's document. With nothing on either side both are dashes.
    for (const auto& c : casos) {
        auto n = linha_de_evento("NFE", CHAVE_NFE, "110110", "Evento 110110 \u2014 Carta de Correção", c.doc_linha);
        // Set afterwards because linha_de_evento takes the document but not the name.
        n.nome_prestador = c.nome_linha;
        const std::string f =
            corpo_evento(n, evento_nfe(c.autor_xml, "110110", "<xCorrecao>Peso bruto</xCorrecao>")).texto;
        EXPECT_EQ(linha_espelho(f, "Autor do evento"), c.autor) << c.nome_linha << "|" << c.autor_xml;
        EXPECT_EQ(linha_espelho(f, "CNPJ/CPF"), c.doc) << c.nome_linha << "|" << c.autor_xml;
    }
    // The national NFS-e request names its author CNPJAutor or CPFAutor.
    const auto n = linha_de_evento("NFSE", CHAVE_NFSE, "101101", "Evento 101101", "");
    const std::string f = corpo_evento(n, evento_cancelamento_nfse("<CPFAutor>12345678909</CPFAutor>")).texto;
    // Eleven digits get the CPF mask, and with no name in the row the number stands in for the
    // author.
    EXPECT_EQ(linha_espelho(f, "Autor do evento"), "123.456.789-09");
}
