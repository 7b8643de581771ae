/*
 * Checks how dados_nfse turns a national-standard NFS-e into one flat, ordered JSON record of 78
 * values ready for printing. Most tests take the complete fixture, edit its text, parse it again
 * and check the keys which that edit should change; one test compares the whole record. Much of
 * the work is in where a value comes from: the note itself, the DPS inside it, a fixed table or a
 * sum. Missing values become "-" or empty text depending on the key, so the two are not
 * interchangeable here. The title-casing of municipality names is also tested directly.
 */
#include "print/dados_nfse.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "ferramentas.hpp"
#include "print/acessores.hpp"

using namespace danfse;
using namespace teste_impressao;
using J = nlohmann::ordered_json;

namespace {

// The leading space belongs to the constant, so removing it leaves a plain tag. The text must
// match the fixture's attribute character for character, or the replacement does nothing.
const std::string NS = " xmlns=\"http://www.sped.fazenda.gov.br/nfse\"";

// Returns the text by value, so each test edits its own copy.
std::string completa() { return fixture("nfse_completa.xml"); }

// Removes all matches, not just the first. A plain .* stays within one line, while [\s\S]* runs
// across lines; a greedy form reaches the last closing tag and a lazy one the nearest.
std::string sem(const std::string& xml, const std::string& padrao) {
    return std::regex_replace(xml, std::regex(padrao), "");
}

// The expected record of the unedited fixture, in key order. Its amounts show which values are
// read and which are summed: v_ibs is the stated 10,00, not v_mun plus v_uf, which would be 1,50.
// The group total is 10,00 + 5,50 = 15,50, and liq_ibscbs is the stated 1.015,50, not the net of
// 100,00 plus that total.
J esperado_completa() {
    return J::parse(R"J({
  "municipio": "São Paulo - SP", "amb_ger": "2", "tp_amb": "2",
  "chave": "35503082212345678000195000000000000124010000000001", "n_nfse": "124",
  "compet": "30/05/2024", "dh_nfse": "31/05/2024 10:20:30", "n_dps": "42", "serie": "1",
  "dh_dps": "30/05/2024 09:00:00", "emitente": "Prestador", "situacao": "NFS-e Gerada", "finalidade": "0",
  "p_doc": "12.345.678/0001-95", "p_im": "998877", "p_fone": "(11) 3000-1234", "p_nome": "ALFA SISTEMAS LTDA",
  "p_mun": "São Paulo / SP", "p_ibge_cep": "35.50308 / 01001-000", "p_end": "Rua das Flores, 100, Sala 2, Centro",
  "p_email": "contato@alfa.com.br", "p_sn": "Optante - Microempresa ou Empresa de Pequeno Porte (ME/EPP)",
  "p_regap": "Regime de apuração dos tributos federais e municipal pelo SN",
  "tem_toma": true, "t_doc": "123.456.789-09", "t_im": "", "t_fone": "(21) 98888-7777", "t_nome": "Maria Souza",
  "t_mun": "Rio De Janeiro / RJ", "t_ibge_cep": "33.04557 / 20040-002", "t_end": "Av. Rio Branco, 1, Centro",
  "t_email": "maria@example.com", "tem_dest": false, "d_doc": "-", "d_nome": "",
  "tem_interm": true, "i_doc": "98.765.432/0001-10", "i_nome": "Beta Intermediações", "i_im": "5555",
  "c_trib": "01.07.01 / 001", "c_nbs": "1.1502.20.00", "loc_prest": "Santa Bárbara D'Oeste / SP / -",
  "x_trib": "Análise e desenvolvimento de sistemas.", "desc": "Desenvolvimento de sistema\nManutenção mensal",
  "trib_issqn": "Operação Tributável", "mun_inc": "Rio De Janeiro / RJ / -", "bc_iss": "R$ 1.000,00",
  "aliq": "2,00%", "ret_iss": "Não Retido", "v_iss": "R$ 20,00", "irrf": "R$ 15,00", "cp": "-", "csll": "-",
  "pis": "-", "cofins": "-", "desc_contrib": "-", "cst": "000/000001", "ind_op": "020101/3550308/São Paulo/-",
  "excl": "R$ 0,00", "bc_ibs": "R$ 1.000,00", "red": "0/-/-", "aliq_ibs": "0.10/0.05", "ef_mun": "0,05%",
  "v_mun": "R$ 0,50", "ef_uf": "0,10%", "v_uf": "R$ 1,00", "v_ibs": "R$ 10,00", "aliq_cbs": "0,90%",
  "ef_cbs": "0,90%", "v_cbs": "R$ 5,50", "v_serv": "R$ 1.000,00", "d_incond": "R$ 0,00", "d_cond": "-",
  "tot_ret": "R$ 15,00", "v_liq": "R$ 100,00", "tot_ibscbs": "R$ 15,50", "liq_ibscbs": "R$ 1.015,50",
  "info": ["Pedido 77",
           "Totais aproximados dos Tributos cfe. Lei n° 12.741/2012: Federais: R$ 1.234,50; Estaduais: R$ 0,00; Municipais: R$ 12,30;"]
})J");
}

}  // namespace

TEST(DadosNfse, RegistroCompletoComESemNamespace) {
    const J d = dados_nfse(completa());
    EXPECT_EQ(d.size(), 78u);
    // Comparing indented dumps puts one key on each line, so a failure shows which value differs.
    EXPECT_EQ(d.dump(1), esperado_completa().dump(1));
    // Key order is part of the record.
    std::string ordem, esperada;
    for (auto& [k, v] : d.items()) ordem += k + ",";
    // The record is kept in a variable because items() refers to the object it was called on; a
    // temporary would be gone before the loop ran.
    const J esp = esperado_completa();
    for (auto& [k, v] : esp.items()) esperada += k + ",";
    EXPECT_EQ(ordem, esperada);

    // The elements are found with no namespace at all, and the record stays equal.
    EXPECT_EQ(dados_nfse(trocar_tudo(completa(), NS, "")), d);
    // A prefixed namespace reads the same too.
    const std::string prefixado = std::regex_replace(
        trocar_tudo(completa(), NS, " xmlns:n=\"http://www.sped.fazenda.gov.br/nfse\""), std::regex("<(/?)([A-Za-z])"),
        "<$1n:$2");
    // The pattern adds "n:" after "<" or "</" when a letter follows, so the XML declaration, which
    // starts with "<?", is left alone.
    EXPECT_EQ(dados_nfse(prefixado), d);
}

// With the DPS gone, what the note states itself must survive, and the rest must fall back to its
// own kind of blank. The municipality loses its accent because the code that finds "São Paulo" in
// the table is gone too, and the upper-case name is merely title-cased.
TEST(DadosNfse, SemDps) {
    const J d = dados_nfse(sem(completa(), "<DPS[\\s\\S]*</DPS>"));
    for (const char* k : {"n_dps", "serie", "t_end", "t_nome", "t_im", "t_email"}) EXPECT_EQ(d[k], "") << k;
    for (const char* k : {"compet", "dh_dps", "tp_amb", "finalidade", "t_doc", "t_fone", "t_mun", "p_sn", "p_regap"})
        EXPECT_EQ(d[k], "-") << k;
    // A joined value gets one dash for each missing half.
    EXPECT_EQ(d["t_ibge_cep"], "- / -");
    // The issuer type went with the DPS, and the default is the provider.
    EXPECT_EQ(d["emitente"], "Prestador");
    EXPECT_EQ(d["p_nome"], "ALFA SISTEMAS LTDA");
    EXPECT_EQ(d["p_end"], "Rua das Flores, 100, Sala 2, Centro");
    EXPECT_FALSE(d["tem_toma"].get<bool>());
    EXPECT_FALSE(d["tem_dest"].get<bool>());
    EXPECT_FALSE(d["tem_interm"].get<bool>());
    // Municipality of emission from xLocEmi alone (no cLocEmi), state of the provider.
    EXPECT_EQ(d["municipio"], "Sao Paulo - SP");
    // Keys are never dropped for lack of data: the count equals that of the full record.
    EXPECT_EQ(d.size(), 78u);
}

// When the issuer is not the provider, the provider's data must come from prest in the DPS instead
// of emit in the note.
TEST(DadosNfse, PrestadorPorTipoDeEmitente) {
    std::string xml = trocar_tudo(completa(), "<tpEmit>1</tpEmit>", "<tpEmit>2</tpEmit>");
    // The search text includes the fixture's line break and ten spaces of indentation.
    // Reformatting the fixture would make this replacement miss, and the checks below would fail.
    xml = trocar_tudo(xml, "<prest>\n          <CNPJ>12345678000195</CNPJ>",
                      "<prest><CPF>11122233344</CPF><xNome>Pedro</xNome><IM>77</IM>"
                      "<end><xLgr>Rua P</xLgr><endNac><cMun>3304557</cMun><CEP>20000000</CEP></endNac><UF>RJ</UF></end>");
    const J d = dados_nfse(xml);
    EXPECT_EQ(d["emitente"], "Tomador");
    EXPECT_EQ(d["p_doc"], "111.222.333-44");
    EXPECT_EQ(d["p_nome"], "Pedro");
    EXPECT_EQ(d["p_im"], "77");
    // This number was already in the fixture's prest; with emit as the source it is (11)
    // 3000-1234.
    EXPECT_EQ(d["p_fone"], "(11) 99999-8888");
    EXPECT_EQ(d["p_end"], "Rua P");
    EXPECT_EQ(d["p_mun"], "Rio De Janeiro / RJ");
    EXPECT_EQ(d["p_ibge_cep"], "33.04557 / 20000-000");
    EXPECT_EQ(d["p_email"], "");
    // The two halves have different sources: the city still follows the code of the place of
    // emission, while the state is the provider's, now RJ.
    EXPECT_EQ(d["municipio"], "São Paulo - RJ");

    // No tpEmit: the issuer code is 1 and emit is used.
    EXPECT_EQ(dados_nfse(sem(completa(), "<tpEmit>1</tpEmit>"))["p_nome"], "ALFA SISTEMAS LTDA");
    // emit without an address: the address comes from prest.
    const J e = dados_nfse(sem(xml = trocar_tudo(xml, "<tpEmit>2</tpEmit>", "<tpEmit>1</tpEmit>"),
                               "<enderNac>[\\s\\S]*?</enderNac>"));
    // Identity and address fall back separately: the name is emit's, while the address is taken
    // from prest because emit has none.
    EXPECT_EQ(e["p_nome"], "ALFA SISTEMAS LTDA");
    EXPECT_EQ(e["p_end"], "Rua P");
    EXPECT_EQ(e["p_ibge_cep"], "33.04557 / 20000-000");
}

TEST(DadosNfse, SituacaoETabelas) {
    struct Caso {
        const char* cstat;
        const char* op;
        const char* situacao;
        const char* p_sn;
    };
    // Status 100 has two texts: with option 2 it reads "NFS-e MEI", otherwise "NFS-e Gerada".
    // Status 101 ignores the option. Unknown codes are printed as they are and empty ones become
    // "-".
    const Caso casos[] = {{"100", "2", "NFS-e MEI", "Optante - Microempreendedor Individual (MEI)"},
                          {"100", "1", "NFS-e Gerada", "Não Optante"},
                          {"101", "2", "NFS-e de Substituição Gerada", "Optante - Microempreendedor Individual (MEI)"},
                          {"999", "9", "999", "9"},
                          {"", "", "-", "-"}};
    for (const auto& c : casos) {
        std::string xml = trocar_tudo(completa(), "<cStat>100</cStat>", std::string("<cStat>") + c.cstat + "</cStat>");
        xml = trocar_tudo(xml, "<opSimpNac>3</opSimpNac>", std::string("<opSimpNac>") + c.op + "</opSimpNac>");
        const J d = dados_nfse(xml);
        EXPECT_EQ(d["situacao"], c.situacao) << c.cstat;
        EXPECT_EQ(d["p_sn"], c.p_sn) << c.op;
    }
    // Tables differ in how they treat an unknown code: the regime and the ISS withholding print
    // "-", while the issuer type prints the code. "01" counts as unknown because codes are
    // compared as text.
    std::string xml = trocar_tudo(completa(), "<regApTribSN>1</regApTribSN>", "<regApTribSN>9</regApTribSN>");
    xml = trocar_tudo(xml, "<tribISSQN>1</tribISSQN>", "<tribISSQN>2</tribISSQN>");
    xml = trocar_tudo(xml, "<tpRetISSQN>1</tpRetISSQN>", "<tpRetISSQN>5</tpRetISSQN>");
    xml = trocar_tudo(xml, "<tpEmit>1</tpEmit>", "<tpEmit>01</tpEmit>");
    const J d = dados_nfse(xml);
    EXPECT_EQ(d["p_regap"], "-");
    EXPECT_EQ(d["trib_issqn"], "Imunidade");
    EXPECT_EQ(d["ret_iss"], "-");
    EXPECT_EQ(d["emitente"], "01");
}

TEST(DadosNfse, MunicipiosEPlaceholders) {
    // cLocEmi outside the fixed table, beginning with 33, provider without a state.
    std::string xml = trocar_tudo(completa(), "<cLocEmi>3550308</cLocEmi>", "<cLocEmi>3304557</cLocEmi>");
    xml = trocar_tudo(xml, "<xLocEmi>SAO PAULO</xLocEmi>", "<xLocEmi>RIO DE JANEIRO</xLocEmi>");
    xml = trocar_tudo(xml, "<UF>SP</UF>", "");
    J d = dados_nfse(xml);
    // With no state from the provider, the first two digits of the municipality code decide: 33
    // gives RJ.
    EXPECT_EQ(d["municipio"], "Rio De Janeiro - RJ");

    xml = sem(sem(sem(completa(), "<cLocEmi>.*</cLocEmi>"), "<xLocEmi>.*</xLocEmi>"), "<UF>SP</UF>");
    // With code, name and state all missing the value is empty, without a lone separator.
    EXPECT_EQ(dados_nfse(xml)["municipio"], "");

    // Taker code known to nobody; a code that is no state code.
    xml = trocar_tudo(completa(), "<cMun>3304557</cMun><CEP>20040002</CEP>", "<cMun>4106902</cMun>");
    // An unknown municipality is shown by its code, and the prefix 41 still gives the state PR.
    EXPECT_EQ(dados_nfse(xml)["t_mun"], "4106902 / PR");
    xml = trocar_tudo(completa(), "<cMun>3304557</cMun><CEP>20040002</CEP>", "<cMun>9906902</cMun>");
    // 99 is no state prefix, so neither a state nor a separator follows the code.
    EXPECT_EQ(dados_nfse(xml)["t_mun"], "9906902");

    // Place of the service by country; neither; no incidence; rate fallbacks.
    xml = trocar_tudo(completa(), "<cLocPrestacao>3547304</cLocPrestacao>", "<cPaisPrestacao>US</cPaisPrestacao>");
    xml = sem(xml, "<cLocIncid>3304557</cLocIncid>");
    xml = trocar_tudo(xml, "<cTribMun>001</cTribMun>", "");
    d = dados_nfse(xml);
    // Without a municipality code the country code is printed alone, with no state parts after it.
    EXPECT_EQ(d["loc_prest"], "US");
    EXPECT_EQ(d["mun_inc"], "-");
    EXPECT_EQ(d["c_trib"], "01.07.01 / -");
    // Removes the remaining sources of the place, the rate and the national tax code, so the next
    // checks see the last fallback of each.
    xml = sem(sem(sem(xml, "<cPaisPrestacao>US</cPaisPrestacao>"), "<pAliq>2</pAliq>"), "<cTribNac>010701</cTribNac>");
    d = dados_nfse(xml);
    EXPECT_EQ(d["loc_prest"], "-");
    EXPECT_EQ(d["aliq"], "-");
    EXPECT_EQ(d["c_trib"], "- / -");

    // A provider without any address.
    xml = sem(completa(), "<enderNac>[\\s\\S]*?</enderNac>");
    d = dados_nfse(xml);
    // The fixture's prest has no address to lend, so no source is left. The street line is then
    // empty, while the other address values show dashes.
    EXPECT_EQ(d["p_end"], "");
    EXPECT_EQ(d["p_mun"], "-");
    EXPECT_EQ(d["p_ibge_cep"], "- / -");
    // Id: the 50 digits; without it, the empty text.
    EXPECT_EQ(dados_nfse(sem(completa(), " Id=\"NFS[0-9]+\""))["chave"], "");
}

// The replacement removes the note's group and the DPS's, otherwise the DPS values would still
// fill cst and ind_op. The lazy pattern keeps each match inside one group; a greedy one would also
// delete whatever lies between them.
TEST(DadosNfse, SemIbsCbs) {
    const J d = dados_nfse(sem(completa(), "<IBSCBS>[\\s\\S]*?</IBSCBS>"));
    EXPECT_EQ(d["cst"], "-/-");
    // Each of the four parts has its own dash, so the slashes stay in place.
    EXPECT_EQ(d["ind_op"], "-/-/-/-");
    // This and the group's total are sums, so with nothing to add they print zero instead of a
    // dash.
    EXPECT_EQ(d["excl"], "R$ 0,00");
    EXPECT_EQ(d["red"], "-/-/-");
    EXPECT_EQ(d["aliq_ibs"], "-/-");
    for (const char* k : {"bc_ibs", "ef_mun", "ef_uf", "aliq_cbs", "ef_cbs", "v_mun", "v_uf", "v_ibs", "v_cbs"})
        EXPECT_EQ(d[k], "-") << k;
    EXPECT_EQ(d["tot_ibscbs"], "R$ 0,00");
    // Without the group the note's total is its net value.
    EXPECT_EQ(d["liq_ibscbs"], "R$ 100,00");
    EXPECT_EQ(d["v_liq"], "R$ 100,00");
}

TEST(DadosNfse, SituacaoEIndicadorDoIbsCbsDaDps) {
    // As the national environment issues it: the note's group without CST,
    // cClassTrib and cIndOp; the DPS's group with them.
    std::string xml = sem(completa(), "<cIndOp>020101</cIndOp>|<CST>000</CST><cClassTrib>000001</cClassTrib>");
    // The removal above hits the note's group alone, since the DPS has CST 410 and cIndOp 999999.
    // Those two are changed here so that the expected values can only have come from the DPS.
    xml = trocar_tudo(xml, "<cIndOp>999999</cIndOp>", "<cIndOp>100301</cIndOp>");
    xml = trocar_tudo(xml, "<CST>410</CST>", "<CST>000</CST>");
    J d = dados_nfse(xml);
    EXPECT_EQ(d["cst"], "000/000001");
    EXPECT_EQ(d["ind_op"], "100301/3550308/São Paulo/-");
    // What the note's group has is the note's; each value falls back alone.
    d = dados_nfse(sem(completa(), "<cIndOp>020101</cIndOp>"));
    EXPECT_EQ(d["cst"], "000/000001");
    EXPECT_EQ(d["ind_op"], "999999/3550308/São Paulo/-");
    d = dados_nfse(sem(completa(), "<CST>000</CST>"));
    // The pair may mix sources: CST 410 from the DPS beside the class 000001 that the note still
    // has.
    EXPECT_EQ(d["cst"], "410/000001");
    EXPECT_EQ(d["ind_op"], "020101/3550308/São Paulo/-");
    // The class has the same text in both groups, so this removal leaves no fallback and the
    // second half is a dash.
    EXPECT_EQ(dados_nfse(sem(completa(), "<cClassTrib>000001</cClassTrib>"))["cst"], "000/-");
    // Nothing but the values the environment works out comes from the DPS.
    d = dados_nfse(sem(completa(), "<gIBS>.*</gIBS>"));
    // An amount missing from the note stays missing.
    EXPECT_EQ(d["v_ibs"], "-");
}

TEST(DadosNfse, LiquidoComIbsCbsEOQueANotaDeclara) {
    // A real note states 32,97 while its net plus IBS and CBS add up to 35,87:
    // the sheet prints what the note states.
    std::string xml = trocar_tudo(completa(), "<vLiq>100.00</vLiq>", "<vLiq>30.00</vLiq>");
    xml = trocar_tudo(xml, "<vIBSTot>10.00</vIBSTot>", "<vIBSTot>3.87</vIBSTot>");
    xml = trocar_tudo(xml, "<vCBS>5.50</vCBS>", "<vCBS>2.00</vCBS>");
    xml = trocar_tudo(xml, "<vTotNF>1015.50</vTotNF>", "<vTotNF>32.97</vTotNF>");
    // The sum is 30,00 + 3,87 + 2,00 = 35,87. A stated total that is not a number, "n/d", is
    // treated like an absent one, so the sum is used instead of failing or printing the text.
    const struct {
        std::string xml, esperado;
    } casos[] = {
        {xml, "R$ 32,97"},
        // No stated total in the group: the net plus the group's sum.
        {sem(xml, "<vTotNF>32.97</vTotNF>"), "R$ 35,87"},
        {trocar_tudo(xml, "<vTotNF>32.97</vTotNF>", "<vTotNF>n/d</vTotNF>"), "R$ 35,87"},
    };
    for (const auto& c : casos) EXPECT_EQ(dados_nfse(c.xml)["liq_ibscbs"], c.esperado);
}

TEST(DadosNfse, TotaisETributosAproximados) {
    // Group without vIBSTot and vCBS; vLiq only in the DPS; deductions.
    std::string xml = sem(sem(sem(completa(), "<vIBSTot>10.00</vIBSTot>"), "<gCBS>.*</gCBS>"), "<vTotNF>.*</vTotNF>");
    // Moves the net value from the note into the DPS, where it must still be found.
    xml = trocar_tudo(xml, "<vLiq>100.00</vLiq>", "");
    xml = trocar_tudo(xml, "<vServPrest>", "<vLiq>100.00</vLiq><vServPrest>");
    // Adds a deduction of 3.2 next to the note's base, which excl must print as R$ 3,20. The
    // search text depends on the fixture's line break and indentation.
    xml = trocar_tudo(xml, "<vBC>1000.00</vBC>\n        <uf>", "<vBC>1000.00</vBC><vDedRed>3.2</vDedRed><uf>");
    J d = dados_nfse(xml);
    EXPECT_EQ(d["tot_ibscbs"], "R$ 0,00");
    // With neither a stated total nor group amounts, the result is the net plus zero: 100,00.
    EXPECT_EQ(d["liq_ibscbs"], "R$ 100,00");
    EXPECT_EQ(d["v_liq"], "R$ 100,00");
    EXPECT_EQ(d["excl"], "R$ 3,20");

    // The opening ends in "Federais: ", so each expected line below begins with the federal value.
    const std::string abertura = "Totais aproximados dos Tributos cfe. Lei n° 12.741/2012: Federais: ";
    struct Caso {
        const char* tot_trib;
        const char* linha;
    };
    // The form is chosen by which element is present. A Simples Nacional rate takes the federal
    // place with its own label. An empty vTotTrib still wins over pTotTrib, so its 1% is not
    // printed and all three values are dashes.
    const Caso casos[] = {
        {"<totTrib><pTotTribSN>6</pTotTribSN></totTrib>", "Simples Nacional 6,00%; Estaduais: -; Municipais: -;"},
        {"<totTrib><pTotTrib><pTotTribFed>1.5</pTotTribFed><pTotTribEst>2</pTotTribEst></pTotTrib></totTrib>",
         "1,50%; Estaduais: 2,00%; Municipais: -;"},
        {"<totTrib><vTotTrib/><pTotTrib><pTotTribFed>1</pTotTribFed></pTotTrib></totTrib>",
         "-; Estaduais: -; Municipais: -;"},
        {"", "-; Estaduais: -; Municipais: -;"},
    };
    for (const auto& c : casos) {
        const std::string x = std::regex_replace(completa(), std::regex("<totTrib>.*</totTrib>"), c.tot_trib);
        d = dados_nfse(x);
        // The line on approximate taxes closes the info list, after any complementary text.
        EXPECT_EQ(d["info"].back(), abertura + c.linha) << c.tot_trib;
    }
    // xInfComp only in the DPS and an empty xOutInf in the note.
    xml = trocar_tudo(completa(), "<nNFSe>124</nNFSe>", "<nNFSe>124</nNFSe><xOutInf> </xOutInf>");
    d = dados_nfse(xml);
    // A blank xOutInf adds no paragraph: just the DPS text and the tax line remain.
    ASSERT_EQ(d["info"].size(), 2u);
    EXPECT_EQ(d["info"][0], "Pedido 77");
}

TEST(DadosNfse, Recusas) {
    // A well-formed document of another kind, so the refusal comes from the missing infNFSe and
    // not from the XML parser.
    const std::string nfe =
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe1\"/></NFe></nfeProc>";
    try {
        dados_nfse(nfe);
        FAIL();
    } catch (const ErroDocumento& e) {
        // The message is compared in full, accents included.
        EXPECT_STREQ(e.what(), "XML não é uma NFS-e do Padrão Nacional (infNFSe ausente).");
    }
    EXPECT_THROW(dados_nfse("<NFSe><infNFSe>"), ErroXml);
    // Found at any depth.
    EXPECT_EQ(dados_nfse("<a><b><c><infNFSe Id=\"NFS12\"/></c></b></a>")["chave"], "12");
}

TEST(DadosNfse, TituloDeNomesEmMaiusculas) {
    // Accented capitals are lowered too, so the conversion cannot work on ASCII letters alone.
    EXPECT_EQ(titulo_se_maiusculas("SÃO JOSÉ DO RIO PRETO"), "São José Do Rio Preto");
    // An apostrophe starts a new word, which keeps the capital in D'Oeste.
    EXPECT_EQ(titulo_se_maiusculas("SANTA BÁRBARA D'OESTE"), "Santa Bárbara D'Oeste");
    EXPECT_EQ(titulo_se_maiusculas("São Paulo"), "São Paulo");
    // One lower-case letter is enough to leave the whole text as it was written.
    EXPECT_EQ(titulo_se_maiusculas("SÃo"), "SÃo");
    // Text without letters comes back unchanged.
    EXPECT_EQ(titulo_se_maiusculas("123"), "123");
}
