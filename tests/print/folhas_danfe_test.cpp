/*
 * Checks the printed NF-e and CT-e sheets, from the reckoning of room up to the finished markup.
 * The first tests call the paging functions directly: lines an item takes, items a sheet takes,
 * rows left on the first sheet. The others pass whole XML documents through corpo_danfe or
 * corpo_dacte and search the text for exact fragments, so spaces, line breaks and box widths
 * count. Many expected boxes are built with _cx and _linha, and a change in those helpers changes
 * the expectation too. Reading drawn codes back needs rsvg-convert and zbarimg; without them only
 * that part is left out.
 */
#include "print/danfe.hpp"
#include "print/danfe_interno.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "ferramentas.hpp"
#include "print/acessores.hpp"
#include "base/identificadores.hpp"
#include "base/texto.hpp"
#include "print/pagina.hpp"
#include "print/pagina_costura.hpp"
#include "print/celulas_danfe_interno.hpp"

using namespace danfe;
using namespace teste_impressao;

namespace {

// The text is plain ASCII, so the lengths given are the same in bytes and in characters. The
// paging tests fill in nothing else.
ItemNfe item(std::size_t desc, std::size_t ad = 0) {
    ItemNfe it;
    it.desc = std::string(desc, 'd');
    it.ad = std::string(ad, 'a');
    return it;
}

// Reduces every sheet to its number of items, which shows where the breaks fall: {2, 1} is two
// items on the first sheet and one on the second.
std::vector<std::size_t> tamanhos(const std::vector<std::vector<ItemNfe>>& folhas) {
    std::vector<std::size_t> r;
    for (const auto& f : folhas) r.push_back(f.size());
    return r;
}

}  // namespace

// Holds the count on both sides of each wrap. A description breaks at 36 characters, so 36 take
// one line, 37 take two and 73 take three; an empty one still counts as one line.
TEST(PaginacaoDanfe, LinhasDoItem) {
    EXPECT_EQ(_linhas_item(item(0)), 1);
    EXPECT_EQ(_linhas_item(item(36)), 1);
    EXPECT_EQ(_linhas_item(item(37)), 2);
    EXPECT_EQ(_linhas_item(item(72)), 2);
    EXPECT_EQ(_linhas_item(item(73)), 3);
    // The two texts wrap separately and their lines are added: 80 characters of description make 3
    // lines and 45 of additional text make 2, hence 5. One character of each already costs two
    // lines.
    EXPECT_EQ(_linhas_item(item(80, 45)), 5);
    EXPECT_EQ(_linhas_item(item(80, 100)), 6);
    EXPECT_EQ(_linhas_item(item(1, 1)), 2);
    // Length must be counted in characters: by bytes, these 36 letters would measure 72 and be
    // taken for two lines.
    ItemNfe acentos;
    acentos.desc = "";
    for (int i = 0; i < 36; ++i) acentos.desc += "ç";  // 36 characters, 72 bytes
    EXPECT_EQ(_linhas_item(acentos), 1);
}

// Items are taken in order until the next would pass the sheet's lines, and then a new sheet
// opens. The first number given to _paginar is the room of the first sheet, the second the room of
// each later one.
TEST(PaginacaoDanfe, DivisaoGulosa) {
    auto linhas = [](std::initializer_list<int> ns) {
        std::vector<ItemNfe> v;
        // A description of n times 36 characters is exactly n lines, so the lists below read as
        // lines per item.
        for (int n : ns) v.push_back(item(static_cast<std::size_t>(n) * 36));
        return v;
    };
    // A document without items still gets one sheet, with no items in it, rather than no sheets.
    EXPECT_EQ(tamanhos(_paginar({}, 10, 71)), (std::vector<std::size_t>{0}));
    // 3 + 3 fills the 6 lines exactly and still fits; the third item opens the second sheet.
    EXPECT_EQ(tamanhos(_paginar(linhas({3, 3, 3}), 6, 71)), (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(tamanhos(_paginar(linhas({5, 1}), 5, 71)), (std::vector<std::size_t>{1, 1}));
    // An item taller than any sheet is placed whole on the empty first one. Opening another sheet
    // would not make it fit and would leave a blank one before it.
    EXPECT_EQ(tamanhos(_paginar(linhas({100}), 10, 71)), (std::vector<std::size_t>{1}));
    // 2 + 30 passes 10, so the second sheet opens. The last item follows there (31 of 71 lines),
    // although it would have fitted beside the first: later items are not pulled back to fill a
    // gap.
    EXPECT_EQ(tamanhos(_paginar(linhas({2, 30, 1}), 10, 71)), (std::vector<std::size_t>{1, 2}));
    // Here 100 passes even the 71 lines of a later sheet, so that item stands alone and the one
    // after it needs a third sheet.
    EXPECT_EQ(tamanhos(_paginar(linhas({2, 100, 1}), 10, 71)), (std::vector<std::size_t>{1, 1, 1}));
    std::vector<ItemNfe> uns(4 + 71 + 71 + 1, item(1));
    EXPECT_EQ(tamanhos(_paginar(uns, 4, 71)), (std::vector<std::size_t>{4, 71, 71, 1}));
}

TEST(PaginacaoDanfe, CapacidadeDaPrimeiraFolha) {
    // Room on the first sheet counted in one-line rows: every block the
    // document has takes some, and four rows always remain.
    auto linhas = [](std::size_t dups, std::size_t pags, bool ibs, bool iss, const std::string& cpl = "") {
        DadosNfe d;
        // Only the number of entries matters to the height, so default ones are enough.
        d.dups.resize(dups);
        d.pags.resize(pags);
        // An empty record will do: the block takes its room by being present, whatever its fields
        // hold.
        if (ibs) d.ibs = Registro{};
        if (iss) d.iss = Registro{};
        d.infCpl = cpl;
        // Room divided by the height of a one-line row (10 characters, under the 36 of a line).
        // The cast drops the fraction, since part of a row cannot hold an item.
        return static_cast<int>(capacidade_primeira_folha(d) / altura_item(item(10)));
    };
    const int nada = linhas(0, 0, false, false);
    EXPECT_EQ(nada, 30);  // 32 one-line rows cut the additional data in the browser
    EXPECT_LT(linhas(1, 0, false, false), nada);
    // Eight instalments share one row of boxes, so one costs as much as eight, and the ninth,
    // checked next, starts a second row.
    EXPECT_EQ(linhas(1, 0, false, false), linhas(8, 0, false, false));
    EXPECT_LT(linhas(9, 0, false, false), linhas(8, 0, false, false));
    EXPECT_LT(linhas(8, 0, true, true), linhas(8, 0, false, false));
    EXPECT_LT(linhas(0, 0, true, false), nada);
    EXPECT_LT(linhas(0, 0, false, true), nada);
    // Payment boxes are wider: seven take two rows where seven instalments take one.
    EXPECT_LT(linhas(0, 7, false, false), linhas(7, 0, false, false));
    // Payments are not drawn when there are instalments, so adding one must not take room.
    EXPECT_EQ(linhas(9, 1, false, false), linhas(9, 0, false, false));
    // 200 instalments at eight a row would need 25 rows of boxes, more than the sheet can give;
    // the result stops at the minimum of four item rows.
    EXPECT_EQ(linhas(200, 0, false, false), 4);
    // A complementary text longer than the box's minimum height takes rows too.
    std::string longo;
    // Each ";" ends a line of the complementary text, so this makes 20 lines; the fourfold text
    // below makes 80 and runs into the same minimum of four rows.
    for (int i = 0; i < 20; ++i) longo += "Linha de observação;";
    EXPECT_LT(linhas(0, 0, false, false, longo), nada);
    EXPECT_EQ(linhas(0, 0, false, false, longo + longo + longo + longo), 4);
}

// Descriptions of 30 characters take one line each, and this document has no billing, service tax
// or long notes, so the first sheet holds the 30 rows found in CapacidadeDaPrimeiraFolha and the
// other 10 follow.
TEST(FolhaDanfe, QuarentaItensEmDuasFolhas) {
    const auto folhas = textos(corpo_danfe(nfe_com_itens(40)));
    ASSERT_EQ(folhas.size(), 2u);
    // The codes run from I0001, so this prefix matches only at the start of an item row and counts
    // the items on the sheet.
    EXPECT_EQ(contar(folhas[0], "<tr><td>I0"), 30u);
    EXPECT_EQ(contar(folhas[1], "<tr><td>I0"), 10u);
    EXPECT_NE(folhas[0].find("FOLHA 1/2"), std::string::npos);
    EXPECT_NE(folhas[1].find("FOLHA 2/2"), std::string::npos);
    // The receipt stub, its cut line and the blocks about the whole document belong to the first
    // sheet only; repeating them later would take room that the paging gives to items.
    for (const char* so_na_primeira : {"<div class=\"canh\">", "<div class=\"corte\">", "Dados adicionais",
                                       "Destinatário / Remetente", "Cálculo do imposto", "Transportador / volumes"}) {
        EXPECT_NE(folhas[0].find(so_na_primeira), std::string::npos) << so_na_primeira;
        EXPECT_EQ(folhas[1].find(so_na_primeira), std::string::npos) << so_na_primeira;
    }
    EXPECT_NE(folhas[0].find(">Dados do produto / serviço</div>"), std::string::npos);
    // A later sheet goes straight from its opening tag to the header, with no stub and no
    // watermark between them.
    EXPECT_NE(folhas[1].find("<div class=\"dn\">\n<div class=\"hd\">"), std::string::npos);
    EXPECT_NE(folhas[1].find(">Dados do produto / serviço (continuação)</div><div class=\"itbox\">"), std::string::npos);
    EXPECT_EQ(folhas[0].find("class=\"marca\""), std::string::npos);

    const auto vazia = textos(corpo_danfe(nfe_com_itens(0, "2")));
    ASSERT_EQ(vazia.size(), 1u);
    EXPECT_NE(vazia[0].find("FOLHA 1/1"), std::string::npos);
    // With no items the table keeps an empty body, and the filler after it is still drawn within
    // the items box.
    EXPECT_NE(vazia[0].find("<tbody></tbody></table><div class=\"itfill\"></div></div>"), std::string::npos);
    EXPECT_NE(vazia[0].find("Dados adicionais"), std::string::npos);
}

TEST(FolhaDanfe, MarcaDaguaEmCadaFolhaDeHomologacao) {
    const auto folhas = textos(corpo_danfe(nfe_com_itens(120, "2")));
    ASSERT_GE(folhas.size(), 2u);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test: the
    // watermark has to be the first thing inside every sheet, not just somewhere in it.
    for (const auto& f : folhas)
        EXPECT_EQ(f.rfind("<div class=\"dn\"><div class=\"marca\"><div>SEM VALOR FISCAL<br><small "
                          "style=\"font-size:18pt\">emitida em ambiente de homologação</small></div></div>",
                          0),
                  0u);
}

// The last two arguments are the sheet's number and the total, printed as "FOLHA 2/3". The same
// record is changed step by step further down, so the order of the checks matters.
TEST(CabecalhoDanfe, LinhasEProtocolo) {
    DadosNfe d = dados_nfe(fixture("nfe_completa.xml"));
    std::string c = _cab_danfe(d, 2, 3).texto;
    EXPECT_EQ(c.rfind("\n<div class=\"hd\">\n  <div class=\"cx emi\" style=\"flex:1.15 1 0\">\n    <div class=\"r\" "
                      "style=\"text-align:left\">Identificação do emitente</div>\n",
                      0),
              0u);
    EXPECT_NE(c.find("    <div class=\"nm\">Alfa &amp; Filhos &lt;Ltda&gt;</div>\n"), std::string::npos);
    EXPECT_NE(c.find("    <div>Rua das Flores, 100</div><div>Centro - 01001-000</div><div>São Paulo/SP - Fone: (11) "
                     "3000-1234</div>\n"),
              std::string::npos);
    EXPECT_NE(c.find("    <div class=\"es\"><div>0 - ENTRADA<br>1 - SAÍDA</div><b>1</b></div>\n"), std::string::npos);
    EXPECT_NE(c.find("    <div class=\"nr\">Nº 000.001.234<br>SÉRIE 1</div>\n    <div class=\"sb\">FOLHA 2/3</div>\n"),
              std::string::npos);
    // The 44 characters of the key are printed in eleven groups of four.
    EXPECT_NE(c.find("<div class=\"k\">3524 0512 3456 7800 0195 5500 1000 0012 3410 0001 2345</div>"),
              std::string::npos);
    EXPECT_NE(c.find("<b>www.nfe.fazenda.gov.br/portal</b>"), std::string::npos);
    EXPECT_NE(c.find(_cx("Protocolo de autorização de uso", "135240000012345 - 05/03/2024 14:07:09", 1, "cen")),
              std::string::npos);
    EXPECT_NE(c.find(_cx("Insc. estadual do subst. trib.", "998877")), std::string::npos);
    EXPECT_NE(c.find(_cx("CNPJ / CPF", "12.345.678/0001-95") + "</div>\n"), std::string::npos);
    EXPECT_EQ(c.back(), '\n');

    // Only "0" is printed as an entry; an empty or unknown type falls back to 1, an exit.
    for (auto [tp, digito] : {std::pair{"0", "0"}, {"1", "1"}, {"", "1"}, {"5", "1"}}) {
        d.tpNF = tp;
        EXPECT_NE(_cab_danfe(d, 1, 1).texto.find(std::string("<b>") + digito + "</b></div>"), std::string::npos) << tp;
    }
    // Without a date the number stays, followed by a dash for the date and nothing for the time,
    // which leaves the space at the end.
    d.dhProt = "";
    EXPECT_NE(_cab_danfe(d, 1, 1).texto.find("<div class=\"v\" role=\"none\">135240000012345 - - </div>"),
              std::string::npos);
    // Without a number the whole value gives way to the notice. This has to come after the check
    // on the date, which needs the number still in place.
    d.prot = "";
    EXPECT_NE(_cab_danfe(d, 1, 1).texto.find(_cx("Protocolo de autorização de uso", "SEM PROTOCOLO DE AUTORIZAÇÃO", 1, "cen")),
              std::string::npos);

    // An issuer with nothing filled in: the header keeps its boxes and lines, the slash between
    // city and state remains, the CNPJ becomes a dash, and without a key both the bar code and the
    // key line stay empty.
    DadosNfe vazio;
    vazio.emit = {{"nome", ""}, {"fant", ""}, {"doc", ""}, {"ie", ""}, {"iest", ""}, {"im", ""}};
    c = _cab_danfe(vazio, 1, 1);
    EXPECT_NE(c.find("    <div></div><div></div><div>/</div>\n"), std::string::npos);
    EXPECT_NE(c.find(_cx("CNPJ / CPF", "-")), std::string::npos);
    EXPECT_NE(c.find("<div style=\"padding:.6mm 1mm\"></div>"), std::string::npos);
    EXPECT_NE(c.find("<div class=\"k\"></div>"), std::string::npos);
}

TEST(FolhaDanfe, BlocosDoDocumentoCompleto) {
    const auto folhas = textos(corpo_danfe(fixture("nfe_completa.xml")));
    ASSERT_EQ(folhas.size(), 1u);
    const std::string& f = folhas[0];
    EXPECT_NE(f.find("Recebemos de Alfa &amp; Filhos &lt;Ltda&gt; os produtos e/ou serviços constantes da nota fiscal "
                     "eletrônica indicada abaixo. Emissão: 02/05/2024 - Valor total: R$ 1.500,00 - Destinatário: Beta "
                     "&quot;Compras&quot; S.A.</div>"),
              std::string::npos);
    EXPECT_NE(f.find("Nº 000.001.234<br>SÉRIE 1</div></div></div><div class=\"corte\"></div>"), std::string::npos);
    EXPECT_NE(f.find(_cx("Endereço", "Av. Brasil, 1, Bloco B", 2.4)), std::string::npos);
    EXPECT_NE(f.find(_cx("CEP", "20040-002", 0.8, "cen")), std::string::npos);
    EXPECT_NE(f.find(_cx("Hora da saída/entrada", "08:00:00", 0.9, "cen")), std::string::npos);
    // Instalments win over payments.
    EXPECT_NE(f.find("<div class=\"st\">Fatura / Duplicatas</div><div class=\"ln\" style=\"flex-wrap:wrap\">"),
              std::string::npos);
    EXPECT_EQ(f.find("Forma de pagamento"), std::string::npos);
    EXPECT_NE(f.find(_cx("Base de cálc. do ICMS", "12.345,60", 1, "num")), std::string::npos);
    EXPECT_NE(f.find(_cx("V. total produtos", "45,00", 1.1, "num")), std::string::npos);
    EXPECT_NE(f.find(_cx("Desconto", "0,00", 1, "num")), std::string::npos);
    // Two blank boxes follow the last value of this tax row, and their widths are part of what is
    // checked.
    EXPECT_NE(f.find(_cx("Valor total da CBS", "0,90", 1, "num") + _cx("", "", 1.1) + _cx("", "", 1)),
              std::string::npos);
    EXPECT_EQ(f.find("Cálculo do ISSQN"), std::string::npos);
    EXPECT_NE(f.find(_cx("Frete por conta", "9-Sem Frete", 1.1, "cen")), std::string::npos);
    EXPECT_NE(f.find(_cx("CNPJ / CPF", "11.222.333/0001-44", 1.2, "cen")), std::string::npos);
    EXPECT_NE(f.find(_cx("Quantidade", "5", 0.8, "num")), std::string::npos);
    EXPECT_NE(f.find(_cx("Peso bruto", "12,500", 1, "num")), std::string::npos);
    // The ";" of the complementary text become line breaks, and the text for the tax authority
    // follows on a line of its own.
    EXPECT_NE(f.find(_cx("Informações complementares", "Parte 1\nParte 2\nParte 3 \nParte 4;\nFisco diz", 2.2)),
              std::string::npos);
    // Items: quantity forms, money with two decimals, empty cells, additional information.
    EXPECT_NE(f.find("<tr><td>P-01</td><td>Parafuso sextavado<div class=\"ad\">Lote &lt;7&gt;</div></td><td "
                     "class=\"c\">73181500</td><td class=\"c\">000</td><td class=\"c\">5102</td><td class=\"c\">UN</td>"
                     "<td class=\"n\">2,50</td><td class=\"n\">10,1235</td><td class=\"n\">-1.234,50</td><td "
                     "class=\"n\"></td><td class=\"n\">45,00</td><td class=\"n\">8,10</td><td class=\"n\">2,25</td>"
                     "<td class=\"n\">18,00</td><td class=\"n\">5,00</td></tr>"),
              std::string::npos);
    EXPECT_NE(f.find("<td class=\"n\">1.000,00</td><td class=\"n\">0,00</td>"), std::string::npos);
    // The exact set of elements also checks the escaping: had the issuer's name gone in raw,
    // "<Ltda>" would be counted as an element and the sets would differ.
    EXPECT_EQ(tags(f), (std::set<std::string>{"b", "br", "div", "path", "small", "svg", "table", "tbody", "td", "th",
                                              "thead", "tr"}));
    // The opposite mistake, text escaped twice, would show up as these sequences.
    EXPECT_EQ(f.find("&amp;amp;"), std::string::npos);
    EXPECT_EQ(f.find("&amp;lt;"), std::string::npos);
}

TEST(FolhaDanfe, SemDestinatarioETransporte) {
    // auto copies the string out of the temporary vector; a reference to the element would dangle
    // once this statement ends.
    const auto f = textos(corpo_danfe("<NFe><infNFe><ide><tpAmb>1</tpAmb></ide><transp><modFrete>7</modFrete><vol><qVol>0</qVol>"
                               "</vol></transp><pag><detPag><tPag>17</tPag><vPag>89.9</vPag></detPag></pag></infNFe></NFe>"))[0];
    EXPECT_NE(f.find(" - Destinatário: </div>"), std::string::npos);
    EXPECT_NE(f.find(_cx("CNPJ / CPF", "-", 1.3, "cen")), std::string::npos);
    EXPECT_NE(f.find(_cx("Nome / razão social", "", 3.2)), std::string::npos);
    // A freight code without a known description is printed bare, where the full document shows
    // "9-Sem Frete". With no code at all, as in the second document, the box is blank.
    EXPECT_NE(f.find(_cx("Frete por conta", "7", 1.1, "cen")), std::string::npos);
    // A quantity of zero is data and prints "0"; only a missing one leaves the box blank, as
    // checked in the second document.
    EXPECT_NE(f.find(_cx("Quantidade", "0", 0.8, "num")), std::string::npos);
    // With no instalments the block lists the payments and its title says so. With neither, as in
    // the second document, the block is left out.
    EXPECT_NE(f.find("<div class=\"st\">Fatura / Duplicatas (pagamento)</div>"), std::string::npos);
    EXPECT_NE(f.find(_cx("Forma de pagamento / valor", "PIX<br>R$ 89,90", 1, "cen", "30mm")), std::string::npos);

    const auto g = textos(corpo_danfe("<NFe><infNFe/></NFe>"))[0];
    EXPECT_NE(g.find(_cx("Frete por conta", "", 1.1, "cen")), std::string::npos);
    EXPECT_NE(g.find(_cx("Quantidade", "", 0.8, "num")), std::string::npos);
    EXPECT_EQ(g.find("Fatura / Duplicatas"), std::string::npos);
}

TEST(FolhaDacte, DocumentoCompleto) {
    const auto folhas = textos(corpo_dacte(fixture("cte_completo.xml")));
    ASSERT_EQ(folhas.size(), 1u);
    const std::string& f = folhas[0];
    // The wording agrees with the document's gender: "emitido" for the CT-e, "emitida" on the NF-e
    // sheet, so the two watermarks are not one shared text.
    EXPECT_EQ(f.rfind("<div class=\"dn\"><div class=\"marca\"><div>SEM VALOR FISCAL<br><small style=\"font-size:18pt\">"
                      "emitido em ambiente de homologação</small></div></div><div class=\"canh\">",
                      0),
              0u);
    EXPECT_NE(f.find("Nº 000.001.234<br>SÉRIE 1</div></div></div><div class=\"corte\"></div>"), std::string::npos);
    EXPECT_NE(f.find("<div class=\"nm\">Transportes &lt;Alfa&gt; Ltda</div><div>Rua do Porto, 5</div><div>Cais - "
                     "Santos/SP - CEP 11010-000</div><div>CNPJ: 12.345.678/0001-95 &nbsp; IE: 123456</div><div>Fone: "
                     "(13) 3222-1111</div>"),
              std::string::npos);
    EXPECT_NE(f.find(_cx("Modal", "<span style=\"font-size:9pt\">RODOVIÁRIO</span>", 0.8, "cen")), std::string::npos);
    EXPECT_NE(f.find(_cx("Data e hora de emissão", "02/05/2024 10:20:30", 1.4, "cen")), std::string::npos);
    EXPECT_NE(f.find("<div style=\"padding:.5mm 1mm\"><svg class=\"bc\""), std::string::npos);
    EXPECT_NE(f.find("style=\"height:10mm\""), std::string::npos);
    EXPECT_NE(f.find(_cx("Tomador do serviço", "DESTINATÁRIO", 1, "cen")), std::string::npos);
    EXPECT_NE(f.find(_cx("Protocolo de autorização de uso", "135240000099999 - 02/05/2024 10:25:00", 1.8, "cen")),
              std::string::npos);
    EXPECT_NE(f.find(_cx("CFOP - natureza da prestação", "5353 - Prestação de serviço de transporte", 1)),
              std::string::npos);
    EXPECT_NE(f.find(_linha({_cx("Remetente", "Remetente Um", 1)})), std::string::npos);
    EXPECT_NE(f.find(_linha({_cx("Endereço", "Rua das Flores, 100, Sala 1, Centro", 1)})), std::string::npos);
    EXPECT_NE(f.find(_cx("Fone", "(41) 3000-1234", 0.9, "cen")), std::string::npos);
    EXPECT_NE(f.find(_linha({_cx("Recebedor", "", 1)})), std::string::npos);
    EXPECT_NE(f.find(_cx("Tomador do serviço", "Destinatário &amp; Cia", 2)), std::string::npos);
    EXPECT_EQ(
        contar(f, "<div class=\"r\" role=\"none\">PESO BRUTO (KG)</div><div class=\"v\" role=\"none\">1.500,00</div>"),
        1u);
    EXPECT_NE(f.find("<div class=\"r\" role=\"none\">Qtd. (UNIDADE)</div><div class=\"v\" role=\"none\">12,3456</div>"),
              std::string::npos);
    EXPECT_EQ(f.find("QUINTA"), std::string::npos);
    EXPECT_NE(f.find(_cx("Pedágio", "", 1, "num", "30mm")), std::string::npos);
    // A zero that was given prints as an amount; VaziosEPlaceholders checks that a missing one
    // leaves this box blank.
    EXPECT_NE(f.find(_cx("Valor aprox. dos tributos", "R$ 0,00", 1, "num")), std::string::npos);
    EXPECT_NE(f.find(_cx("Base de cálculo", "1.234,50", 1, "num")), std::string::npos);
    EXPECT_NE(f.find(_cx("% red. BC calc.", "", 0.7, "num")), std::string::npos);
    EXPECT_NE(f.find("<tr><td>NF-e</td><td class=\"c\">98.765.432/0001-10</td>"), std::string::npos);
    // Each observation field goes on its own line as name, colon and text; one without a name
    // keeps the colon.
    EXPECT_NE(f.find(_cx("", "Carga frágil &amp; cara\nPedido: 42\n: sem campo", 1)), std::string::npos);
    EXPECT_NE(f.find("<div class=\"st\">Informações específicas do modal rodoviário</div>"), std::string::npos);
    EXPECT_NE(f.find(_cx("RNTRC da empresa", "87654321", 1)), std::string::npos);
    EXPECT_NE(f.find("<b>www.cte.fazenda.gov.br/portal</b> ou no site"), std::string::npos);
    // The sheet closes with an empty growing element, which takes up whatever height is left below
    // the last block.
    EXPECT_TRUE(dorvalen::texto::termina_com(f, "<div style=\"flex:1\"></div></div>"));

    // The QR code reads back to the document's own address.
    const auto ini = f.find("<div class=\"cx qr\"");
    // Searching from the QR box onwards skips the bar code, which is an svg too and comes earlier
    // in the sheet.
    const auto svg_ini = f.find("<svg ", ini);
    const std::string svg = f.substr(svg_ini, f.find("</svg>", svg_ini) + 6 - svg_ini);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("viewBox=\"0 0 (\\d+)")));
    // The side comes from the drawing's own viewBox. With 8 units of white on each side and 4
    // pixels a unit, a side of 45 would give (45 + 16) × 4 = 244 pixels.
    const double lado = std::stod(m[1]);
    const auto lido = decodificar_svg(svg, lado, lado, 8, 4, "qrcode");
    // decodificar_svg also gives nothing when the readers are missing, so the result can be judged
    // only where they are installed.
    if (leitores_disponiveis()) {
        ASSERT_TRUE(lido);
        EXPECT_EQ(*lido, dados_cte(fixture("cte_completo.xml")).qr);
    }
}

TEST(FolhaDanfe, ChaveECnpjsComLetras) {
    // Makes sure the key itself is accepted first, so that a later failure points to the sheet and
    // not to the sample data.
    ASSERT_TRUE(dorvalen::ChaveAcesso::ler(CHAVE_NFE_LETRAS));
    const std::string nfe = nfe_com_letras();
    EXPECT_EQ(dados_nfe(nfe).chave, CHAVE_NFE_LETRAS);
    const auto folhas = textos(corpo_danfe(nfe));
    ASSERT_EQ(folhas.size(), 1u);
    const std::string& f = folhas[0];
    EXPECT_NE(f.find("<div class=\"k\">2618 0812 ABC3 4501 DE35 5500 1000 0016 8719 2213 3317</div>"),
              std::string::npos);
    EXPECT_NE(f.find(_cx("CNPJ / CPF", "12.ABC.345/01DE-35") + "</div>\n"), std::string::npos);
    // The CNPJ mask goes by position and not by digits: A1B2C3D4E5F668 is cut 2.3.3/4-2 with its
    // letters kept.
    EXPECT_NE(f.find(_cx("CNPJ / CPF", "A1.B2C.3D4/E5F6-68", 1.3, "cen")), std::string::npos);
    // Number and series from the document, as the key carries them.
    EXPECT_NE(f.find("<div class=\"nr\">Nº 000.001.687<br>SÉRIE 1</div>"), std::string::npos);
    EXPECT_NE(f.find("Nº 000.001.687<br>SÉRIE 1</div></div></div><div class=\"corte\"></div>"), std::string::npos);
    // GTEST_SKIP leaves the test at once, so the checks on the markup stand above it and run on
    // every machine.
    if (!leitores_disponiveis()) GTEST_SKIP() << "rsvg-convert/zbarimg ausentes";
    // An absent reading compares unequal to any text, so a sheet without a readable bar code fails
    // here too.
    EXPECT_EQ(ler_codigo_de_barras(f), CHAVE_NFE_LETRAS);
}

TEST(FolhaDacte, ChaveECnpjsComLetras) {
    ASSERT_TRUE(dorvalen::ChaveAcesso::ler(CHAVE_CTE_LETRAS));
    const std::string cte = cte_com_letras();
    const auto folhas = textos(corpo_dacte(cte));
    ASSERT_EQ(folhas.size(), 1u);
    const std::string& f = folhas[0];
    EXPECT_NE(f.find(">3524 05ZX 9876 5400 0192 5700 1000 0012 3410 0001 2343</div>"), std::string::npos);
    EXPECT_NE(f.find("<div>CNPJ: ZX.987.654/0001-92 &nbsp; IE: 123456</div>"), std::string::npos);
    EXPECT_NE(f.find(_cx("CNPJ / CPF", "AB.123.CD4/5678-11", 1.2, "cen")), std::string::npos);
    EXPECT_NE(f.find(_cx("CNPJ / CPF", "98.765.432/000Q-07", 1.2, "cen")), std::string::npos);
    // The payer is the recipient (toma3 = 3).
    EXPECT_NE(f.find(_cx("CNPJ / CPF", "98.765.432/000Q-07", 1.1, "cen")), std::string::npos);
    // The NF-e it carries: its issuer's CNPJ read from its key, the key as it is.
    EXPECT_NE(f.find("<tr><td>NF-e</td><td class=\"c\">12.ABC.345/01DE-35</td><td>" + CHAVE_NFE_LETRAS + "</td></tr>"),
              std::string::npos);
    // cte_com_letras leaves the number alone, and 1234 is also what its key carries (001 000001234
    // after the model 57).
    EXPECT_NE(f.find("Nº 000.001.234<br>SÉRIE 1</div></div></div><div class=\"corte\"></div>"), std::string::npos);
    if (!leitores_disponiveis()) GTEST_SKIP() << "rsvg-convert/zbarimg ausentes";
    EXPECT_EQ(ler_codigo_de_barras(f), CHAVE_CTE_LETRAS);
    // The QR code keeps the key of the document's own address.
    EXPECT_EQ(ler_qr(f, "<div class=\"cx qr\""),
              "https://nfe.fazenda.sp.gov.br/CTeConsulta/qrCode?chCTe=" + CHAVE_CTE_LETRAS + "&tpAmb=2");
}

// A CT-e with hardly any fields must still give a whole sheet: boxes stay in place, and each
// missing value has its own form, be it blank, a dash or a notice.
TEST(FolhaDacte, VaziosEPlaceholders) {
    const std::string f = textos(corpo_dacte("<CTe><infCte><ide><modal>07</modal><dhEmi>2024-05-02</dhEmi></ide></infCte></CTe>"))[0];
    EXPECT_EQ(f.find("class=\"marca\""), std::string::npos);
    EXPECT_NE(f.find(_cx("Protocolo de autorização de uso", "SEM PROTOCOLO DE AUTORIZAÇÃO", 1.8, "cen")),
              std::string::npos);
    // The model falls back to 57 when the document does not give it, while the number and series
    // stay blank.
    EXPECT_NE(f.find(_cx("Modelo", "57", 0.5, "cen")), std::string::npos);
    EXPECT_NE(f.find(_cx("Número", "", 0.9, "cen")), std::string::npos);
    EXPECT_NE(f.find("Nº <br>SÉRIE "), std::string::npos);
    // A date without a time keeps the space that would separate them.
    EXPECT_NE(f.find(_cx("Data e hora de emissão", "02/05/2024 ", 1.4, "cen")), std::string::npos);
    // A mode code without a known name is shown as it is, but the title of the mode's block,
    // checked next, leaves the name out.
    EXPECT_NE(f.find(_cx("Modal", "<span style=\"font-size:9pt\">07</span>", 0.8, "cen")), std::string::npos);
    EXPECT_NE(f.find("<div class=\"st\">Informações específicas do modal </div>"), std::string::npos);
    EXPECT_NE(f.find("justify-content:center\"></div></div>"), std::string::npos);  // empty QR box
    EXPECT_NE(f.find("<div class=\"ln\" style=\"flex-wrap:wrap\">" + _cx("", "", 1) + "</div>"), std::string::npos);
    EXPECT_NE(f.find(_cx("Valor total do serviço", "-", 1, "num")), std::string::npos);
    EXPECT_NE(f.find(_cx("Valor aprox. dos tributos", "", 1, "num")), std::string::npos);
    EXPECT_NE(f.find(_cx("Valor total da carga", "-", 1, "num")), std::string::npos);
    EXPECT_NE(f.find(_cx("CFOP - natureza da prestação", " - ", 1)), std::string::npos);
    // The table of carried documents keeps one blank row when there are none; the non-breaking
    // space gives it height.
    EXPECT_NE(f.find("<tbody><tr><td>&nbsp;</td><td class=\"c\"></td><td></td></tr></tbody>"), std::string::npos);
    EXPECT_NE(f.find("<div>Fone: </div>"), std::string::npos);
    EXPECT_NE(f.find("CEP -</div><div>CNPJ: - &nbsp;"), std::string::npos);
    // Missing fields are tolerated, but a file with no CT-e inside is an error and not an empty
    // sheet.
    EXPECT_THROW(corpo_dacte("<cteProc/>"), danfse::ErroDocumento);

    // This object is passed to nobody and works by existing: the fixture that shows a QR code in
    // DocumentoCompleto is now drawn with the empty box. Removing it as an unused variable would
    // break the check.
    danfse::SemCodificadorQr sem;
    const std::string g = textos(corpo_dacte(fixture("cte_completo.xml")))[0];
    EXPECT_NE(g.find("justify-content:center\"></div></div>"), std::string::npos);
}

TEST(FolhaDacte, BlocoDeParte) {
    // A party the document does not have keeps all its labelled boxes, so the blocks printed side
    // by side stay equal in shape.
    const std::string vazio = _bloco_parte("Remetente", std::nullopt).texto;
    EXPECT_EQ(vazio.rfind("<div style=\"flex:1 1 0;display:flex;flex-direction:column\">" +
                              _linha({_cx("Remetente", "", 1)}) + _linha({_cx("Endereço", "", 1)}),
                          0),
              0u);
    EXPECT_EQ(contar(vazio, "&nbsp;"), 8u);
    ParteCte p;
    p.nome = "Alfa & Beta";
    p.bairro = "Centro";
    p.cep = "12345";
    p.doc = "abc";
    p.fone = "41930001234";
    const std::string b = _bloco_parte("Destinatário", p).texto;
    EXPECT_NE(b.find(">Alfa &amp; Beta</div>"), std::string::npos);
    // Only the address parts that exist are joined, so a lone district comes out without stray
    // commas.
    EXPECT_NE(b.find(_cx("Endereço", "Centro", 1)), std::string::npos);
    // A CEP is split only when it has its eight digits; these five are printed as given. A CNPJ or
    // CPF that cannot be formatted, checked next, becomes a dash instead.
    EXPECT_NE(b.find(_cx("CEP", "12345", 0.8, "cen")), std::string::npos);
    EXPECT_NE(b.find(_cx("CNPJ / CPF", "-", 1.2, "cen")), std::string::npos);
    // Eleven digits split 2-5-4, against 2-4-4 for the ten of "(41) 3000-1234".
    EXPECT_NE(b.find(_cx("Fone", "(41) 93000-1234", 0.9, "cen")), std::string::npos);
}

TEST(FolhaDanfe, EstiloDaFolha) {
    for (const char* regra :
         {".dn .ln{display:flex;border:0}", ".dn .cx{border:.25mm solid #000;margin:-.125mm;padding:.35mm .7mm .45mm;min-width:0;overflow:hidden}",
          ".dn .bc{width:100%;display:block}", ".dn table.it td.n{text-align:right}.dn table.it td.c{text-align:center}",
          ".dn .ln>*,.dn .canh>*,.dn .hd>*{min-width:0}", ".pg{position:relative}", "rgba(200,0,0,.18)"})
        EXPECT_NE(CSS.find(regra), std::string_view::npos) << regra;
    // Every rule but the section's is scoped under the sheet class.
    const std::string css(CSS);
    // Takes everything between two rules as the selector, so the style text has to stay flat and
    // unbroken: a line break or comment before a selector, or an @media block, would put something
    // other than ".dn" at its start and fail the test.
    const std::regex regra("([^{}]+)\\{[^}]*\\}");
    for (auto it = std::sregex_iterator(css.begin(), css.end(), regra); it != std::sregex_iterator(); ++it) {
        const std::string sel = (*it)[1];
        if (sel == ".pg") continue;
        EXPECT_EQ(sel.rfind(".dn", 0), 0u) << sel;
    }
}

TEST(FolhaDanfe, FaturaEmCaixasDeLarguraFixa) {
    // The billing block's class gives its boxes their share of the row
    // (eight instalments, six payments) and lets their labels wrap.
    const struct {
        std::string xml;
        const char* bloco;
        // 12.5% is one eighth of the row and 100% / 6 one sixth, the same shares
        // CapacidadeDaPrimeiraFolha relies on. The added .25mm equals the two side margins of
        // -.125mm that .cx has, so the two cancel out.
        const char* largura;
    } casos[] = {
        {nfe_com_duplicatas(1), "<div class=\"fat dup\"><div class=\"st\">Fatura / Duplicatas</div>",
         ".dn .fat.dup .cx{max-width:calc(12.5% + .25mm)}"},
        {nfe_com_duplicatas(0), "<div class=\"fat pag\"><div class=\"st\">Fatura / Duplicatas (pagamento)</div>",
         ".dn .fat.pag .cx{max-width:calc(100% / 6 + .25mm)}"},
    };
    for (const auto& c : casos) {
        const std::string f = corpo_danfe(c.xml).at(0).texto;
        // The class in the markup and the rule in the style have to agree; checking both catches a
        // rename made on one side only.
        EXPECT_NE(f.find(c.bloco), std::string::npos) << c.bloco;
        EXPECT_NE(CSS.find(c.largura), std::string_view::npos) << c.largura;
    }
    EXPECT_NE(CSS.find(".dn .fat .cx .r{white-space:normal}"), std::string_view::npos);
    // The quote is left open on purpose of matching both "fat dup" and "fat pag": this document
    // has neither instalments nor payments.
    EXPECT_EQ(corpo_danfe(nfe_com_itens(1)).at(0).texto.find("class=\"fat"), std::string::npos);
}
