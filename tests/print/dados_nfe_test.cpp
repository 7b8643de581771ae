/*
 * Pins down the records that dados_nfe and dados_cte build from NF-e and CT-e XML. A test starts
 * from a complete fixture or a few inline elements, may cut or swap pieces of the text, parses the
 * result and compares fields. Values mostly stay the raw text of the document, so odd dates and
 * amounts must come through unchanged, while the volume totals are numbers. A group missing from
 * the XML shows up as an empty record or optional, which the tests keep apart from a group that is
 * there with blank values. Tests share no state and can run in any order.
 */
#include "print/dados_nfe.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "ferramentas.hpp"
#include "print/acessores.hpp"

using namespace danfe;
using namespace teste_impressao;

namespace {

// Deletes each match of an ECMAScript pattern. The dot does not cross line ends there, so patterns
// that span lines use [\s\S]. A pattern that matches nothing returns the XML unchanged, and the
// test then runs on the full fixture.
std::string sem(const std::string& xml, const std::string& padrao) {
    return std::regex_replace(xml, std::regex(padrao), "");
}

}  // namespace

TEST(DadosNfe, RegistroDoDocumentoComProtocolo) {
    const DadosNfe d = dados_nfe(fixture("nfe_completa.xml"));
    EXPECT_EQ(d.chave, "35240512345678000195550010000012341000012345");
    EXPECT_EQ(d.tpAmb, "2");
    EXPECT_EQ(d.nNF, "1234");
    EXPECT_EQ(d.dhEmi, "2024-05-02T10:20:30-03:00");
    EXPECT_EQ(d.prot, "135240000012345");
    EXPECT_EQ(d.dhProt, "2024-03-05T14:07:09-03:00");
    EXPECT_EQ(d.cStat, "100");
    // The comparison covers names, values and their order. An entry without a value, here xCpl,
    // stays in the list with empty text.
    EXPECT_EQ(d.emit, (Registro{{"nome", "Alfa & Filhos <Ltda>"}, {"fant", "Alfa"}, {"doc", "12345678000195"},
                                {"ie", "123456789012"}, {"iest", "998877"}, {"im", "55555"},
                                {"xLgr", "Rua das Flores"}, {"nro", "100"}, {"xCpl", ""}, {"xBairro", "Centro"},
                                {"xMun", "São Paulo"}, {"UF", "SP"}, {"CEP", "01001000"}, {"fone", "1130001234"}}));
    EXPECT_EQ(campo(d.dest, "nome"), "Beta \"Compras\" S.A.");
    EXPECT_EQ(d.tot.size(), 21u);
    EXPECT_EQ(d.tot.front().first, "vBC");
    EXPECT_EQ(d.tot.back().first, "vCOFINS");
    EXPECT_EQ(campo(d.tot, "vII"), "");
    // iss and ibs are optionals that follow the presence of their group, so ibs is asserted before
    // it is dereferenced.
    EXPECT_FALSE(d.iss);
    ASSERT_TRUE(d.ibs);
    EXPECT_EQ(*d.ibs, (Registro{{"vBC", "100.00"}, {"vIBS", "1.00"}, {"vCBS", "0.90"}}));
    EXPECT_EQ(d.modFrete, "9");
    EXPECT_EQ(campo(d.tra, "doc"), "11222333000144");
    EXPECT_EQ(d.veic, (Registro{{"placa", "ABC1D23"}, {"uf", "PR"}, {"rntc", "12345678"}}));
    // Volumes: sums (10,5 counts as 10.5; "x" adds 0), sorted distinct kinds, numbers in order.
    EXPECT_EQ(d.vol.q, 5.0);
    EXPECT_EQ(d.vol.pb, 12.5);
    EXPECT_EQ(d.vol.pl, 0.0);
    EXPECT_EQ(d.vol.esp, "CAIXA, PALETE");
    EXPECT_EQ(d.vol.marca, "ACME");
    EXPECT_EQ(d.vol.nvol, "1, 3");
    // Instalments are copied as written: the repeated number 001 is not merged, and the malformed
    // date and the value "x" are neither rejected nor blanked.
    EXPECT_EQ(d.dups, (std::vector<Duplicata>{{"001", "2024-03-15", "1500.00"}, {"001", "15/03/2024x", "x"}}));
    EXPECT_EQ(campo(d.fat, "vLiq"), "1500.00");
    // Only the first pag; a code without a name is its own name.
    EXPECT_EQ(d.pags, (std::vector<Pagamento>{{"PIX", "89.9"}, {"20", "1"}}));
    EXPECT_EQ(d.infFisco, "Fisco diz");
    ASSERT_EQ(d.itens.size(), 2u);  // det children around total, in document order
    EXPECT_EQ(d.itens[0].cst, "000");
    EXPECT_EQ(d.itens[0].vicms, "8.10");
    EXPECT_EQ(d.itens[0].pipi, "5.00");
    EXPECT_EQ(d.itens[0].ad, "Lote <7>");
    EXPECT_EQ(d.itens[1].cod, "P-02");
    // cst puts the origin digit before the code: 2 and 102 give "2102", as 0 and 00 give "000" in
    // the first item.
    EXPECT_EQ(d.itens[1].cst, "2102");
    EXPECT_EQ(d.itens[1].vbc, "");
    EXPECT_EQ(d.itens[1].vipi, "");
}

// The key comes from the Id attribute without its "NFe" prefix, then from the protocol, and is
// empty when neither has it.
TEST(DadosNfe, SemProtocoloEChaveDeReserva) {
    const std::string x = fixture("nfe_completa.xml");
    // Without the protocol its three fields are empty, yet the key survives because Id still
    // carries it.
    const DadosNfe nua = dados_nfe(sem(x, "<protNFe[\\s\\S]*</protNFe>"));
    EXPECT_EQ(nua.prot, "");
    EXPECT_EQ(nua.dhProt, "");
    EXPECT_EQ(nua.cStat, "");
    EXPECT_EQ(nua.chave, "35240512345678000195550010000012341000012345");
    // An Id holding nothing but the prefix counts as having no key, so the protocol has to supply
    // it.
    EXPECT_EQ(dados_nfe(trocar_tudo(x, "Id=\"NFe35240512345678000195550010000012341000012345\"", "Id=\"NFe\""))
                  .chave,
              "35240512345678000195550010000012341000012345");
    // Both sources are gone here, and the reader answers with empty text instead of throwing.
    EXPECT_EQ(dados_nfe(sem(sem(x, "<protNFe[\\s\\S]*</protNFe>"), " Id=\"[^\"]*\"")).chave, "");
}

TEST(DadosNfe, GruposAusentes) {
    // One inline document covers several partial groups: dates under the dEmi and dSaiEnt names, a
    // total without ICMS totals, an instalment without an invoice, a payment group without
    // payments and an item with empty taxes.
    const DadosNfe d = dados_nfe("<NFe><infNFe><ide><dEmi>2024-01-02</dEmi><dSaiEnt>2024-01-03</dSaiEnt></ide>"
                                 "<emit><xNome>E</xNome></emit><total><ISSQNtot><vServ/></ISSQNtot></total>"
                                 "<det><imposto/></det><cobr><dup><nDup>1</nDup></dup></cobr>"
                                 "<pag><outro/></pag></infNFe></NFe>");
    EXPECT_EQ(d.dhEmi, "2024-01-02");
    EXPECT_EQ(d.dhSaiEnt, "2024-01-03");
    // Six are the entries from nome to im in the full record; the eight address entries, from xLgr
    // to fone, are left out when there is no address group.
    EXPECT_EQ(d.emit.size(), 6u);
    EXPECT_TRUE(d.dest.empty());
    EXPECT_TRUE(d.tot.empty());
    ASSERT_TRUE(d.iss);
    // The ISSQNtot group exists, so its record does too, with the missing vBC and vISS as empty
    // text. An absent group would leave the optional empty.
    EXPECT_EQ(*d.iss, (Registro{{"vServ", ""}, {"vBC", ""}, {"vISS", ""}}));
    EXPECT_FALSE(d.ibs);
    EXPECT_EQ(d.modFrete, "");
    EXPECT_TRUE(d.tra.empty());
    EXPECT_TRUE(d.veic.empty());
    EXPECT_EQ(d.vol, VolumesNfe{});
    // Instalments are read independently of the invoice: the one dup is kept although fat is
    // empty.
    EXPECT_EQ(d.dups.size(), 1u);
    EXPECT_TRUE(d.fat.empty());
    EXPECT_TRUE(d.pags.empty());
    ASSERT_EQ(d.itens.size(), 1u);
    // An item with nothing to read still yields an entry equal to a default ItemNfe, so the item
    // count matches the document.
    EXPECT_EQ(d.itens[0], ItemNfe{});

    // Volumes that all lack the gross weight still sum to the number 0.
    const DadosNfe v = dados_nfe("<infNFe><transp><vol><qVol>2</qVol></vol></transp></infNFe>");
    EXPECT_EQ(v.vol.pb, 0.0);
    // A foreign identifier fills doc when no other document number is given, and the record again
    // has no address entries.
    EXPECT_EQ(dados_nfe("<infNFe><dest><idEstrangeiro>AB123</idEstrangeiro></dest></infNFe>").dest,
              (Registro{{"nome", ""}, {"doc", "AB123"}, {"ie", ""}}));
    // CST 41 without origin.
    EXPECT_EQ(dados_nfe("<infNFe><det><imposto><ICMS><ICMS40><CST>41</CST></ICMS40></ICMS></imposto></det></infNFe>")
                  .itens[0]
                  .cst,
              "41");
}

TEST(DadosNfe, Recusas) {
    // FAIL inside the try catches the case where nothing is thrown. The exact message is compared,
    // so rewording it in the reader breaks this test.
    try {
        dados_nfe("<CTe><infCte/></CTe>");
        FAIL();
    } catch (const danfse::ErroDocumento& e) {
        EXPECT_STREQ(e.what(), "XML sem infNFe");
    }
    // Malformed XML raises a different type from a well-formed document of the wrong kind, and
    // callers can tell them apart.
    EXPECT_THROW(dados_nfe("<NFe>"), danfse::ErroXml);
    try {
        dados_cte("<NFe><infNFe/></NFe>");
        FAIL();
    } catch (const danfse::ErroDocumento& e) {
        EXPECT_STREQ(e.what(), "XML sem infCte");
    }
}

TEST(DadosCte, RegistroCompleto) {
    const DadosCte d = dados_cte(fixture("cte_completo.xml"));
    EXPECT_EQ(d.chave, "35240512345678000195570010000012341000012345");
    EXPECT_EQ(d.ini, "Santos - SP");
    EXPECT_EQ(d.fim, "Curitiba - PR");
    EXPECT_EQ(d.prot, "135240000099999");
    EXPECT_EQ(d.qr, "https://nfe.fazenda.sp.gov.br/CTeConsulta/qrCode?chCTe=35240512345678000195570010000012341000012345&tpAmb=2");
    EXPECT_EQ(d.emit, (EmitenteCte{"Transportes <Alfa> Ltda", "12345678000195", "123456", "Rua do Porto, 5", "Cais",
                                   "Santos", "SP", "11010000", "1332221111"}));
    ASSERT_TRUE(d.rem);
    // The street line joins street, number and complement with commas; the issuer above has no
    // third part and ends at the number.
    EXPECT_EQ(*d.rem, (ParteCte{"Remetente Um", "22333444000155", "222", "4130001234", "Rua das Flores, 100, Sala 1",
                                "Centro", "Curitiba", "PR", "80000000", "Brasil"}));
    ASSERT_TRUE(d.exped);
    // The dispatcher exists but has no street, and the joined line is then empty rather than a
    // lone comma.
    EXPECT_EQ(d.exped->lgr, "");
    EXPECT_EQ(d.exped->doc, "12345678909");
    EXPECT_FALSE(d.receb);
    EXPECT_EQ(d.toma_tipo, "DESTINATÁRIO");
    // The fixture names the payer by code 3, so the payer's record must equal the recipient's.
    EXPECT_EQ(d.toma, d.dest);
    EXPECT_EQ(d.carga.q.size(), 6u);
    EXPECT_EQ(d.carga.q[0], (QuantidadeCarga{"KG", "PESO BRUTO", "1500.0000"}));
    // A unit code without a name is shown as the code itself, unlike the KG of the first quantity.
    EXPECT_EQ(d.carga.q[2].unidade, "07");
    EXPECT_EQ(d.vTPrest, "1500.00");
    EXPECT_EQ(d.comp, (std::vector<ComponenteCte>{{"Frete peso", "1000.00"}, {"Pedágio", "abc"}}));
    EXPECT_EQ(d.icms, (IcmsCte{"00 - Tributação normal ICMS", "1234.5", "12.00", "148.14", "", ""}));
    // An NF-e's CNPJ is cut out of its key: after 35 and 2405 come the 14 digits 98765432000110.
    // The last key has 43 digits instead of 44, so it is listed as it stands with no CNPJ. The NF
    // is identified by series and number, "1/4321".
    EXPECT_EQ(d.docs, (std::vector<DocOriginario>{
                          {"NF-e", "98.765.432/0001-10", "35240598765432000110550010000000011000000015"},
                          {"NF", "", "1/4321"},
                          {"OUTROS", "", "X-9"},
                          {"NF-e", "", "3524059876543200011055001000000001100000001"}}));
    // The general remark comes first, then one "field: text" line for each observation. An
    // observation without a field name keeps the colon, hence ": sem campo".
    EXPECT_EQ(d.obs, "Carga frágil & cara\nPedido: 42\n: sem campo");
    EXPECT_EQ(d.rntrc, "87654321");
}

TEST(DadosCte, Tomador) {
    const std::string x = fixture("cte_completo.xml");
    // One payer group to put in the fixture, with the expected type and name.
    struct Caso {
        const char* grupo;
        const char* tipo;
        const char* nome;  // nullptr: no record
    };
    // Codes are matched as text, so "03" is not 3 and gives no type. A code can name a role the
    // document lacks, as 2 does with no receiver: the type is set but the record is empty. With
    // both groups present toma4 wins over toma3.
    const Caso casos[] = {
        {"<toma3><toma>0</toma></toma3>", "REMETENTE", "Remetente Um"},
        {"<toma3><toma>1</toma></toma3>", "EXPEDIDOR", "Expedidor Dois"},
        {"<toma3><toma>2</toma></toma3>", "RECEBEDOR", nullptr},
        {"<toma3><toma>4</toma></toma3>", "OUTROS", nullptr},
        {"<toma3><toma>03</toma></toma3>", "", nullptr},
        {"", "", nullptr},
        {"<toma3><toma>0</toma></toma3><toma4><toma>4</toma><xNome>Quarto</xNome><enderToma><xLgr>Rua T</xLgr>"
         "<nro>9</nro><xCpl>fundos</xCpl></enderToma></toma4>",
         "OUTROS", "Quarto"},
    };
    for (const auto& c : casos) {
        const DadosCte d = dados_cte(trocar_tudo(x, "<toma3><toma>3</toma></toma3>", c.grupo));
        EXPECT_EQ(d.toma_tipo, c.tipo) << c.grupo;
        EXPECT_EQ(d.toma.has_value(), c.nome != nullptr) << c.grupo;
        // Both checks are needed: a missing payer was already reported above, and dereferencing
        // the empty optional would be undefined.
        if (c.nome && d.toma) {
            EXPECT_EQ(d.toma->nome, c.nome);
        }
        // The toma4 address has the complement "fundos", which this street line leaves out.
        if (d.toma && d.toma->nome == "Quarto") {
            EXPECT_EQ(d.toma->lgr, "Rua T, 9");
        }
    }
    // Recipient as payer but no recipient in the document.
    const DadosCte sem_dest = dados_cte(std::regex_replace(x, std::regex("<dest>[\\s\\S]*</dest>"), ""));
    EXPECT_EQ(sem_dest.toma_tipo, "DESTINATÁRIO");
    EXPECT_FALSE(sem_dest.toma);
}

TEST(DadosCte, DocumentoMinimoEIcmsSimples) {
    const DadosCte d = dados_cte("<infCte/>");
    EXPECT_EQ(d.chave, "");
    // The separator is printed even when city and state are both missing.
    EXPECT_EQ(d.ini, " - ");
    EXPECT_EQ(d.fim, " - ");
    EXPECT_EQ(d.emit, EmitenteCte{});
    EXPECT_FALSE(d.rem || d.dest || d.exped || d.receb || d.toma);
    EXPECT_EQ(d.carga, CargaCte{});
    EXPECT_TRUE(d.comp.empty() && d.docs.empty());
    EXPECT_EQ(d.icms, IcmsCte{});
    EXPECT_EQ(d.obs, "");
    EXPECT_EQ(d.rntrc, "");
    // The ICMSSN group has no CST, so a fixed text takes the place of code and description.
    EXPECT_EQ(dados_cte("<infCte><imp><ICMS><ICMSSN><indSN>1</indSN></ICMSSN></ICMS></imp></infCte>").icms.cst,
              "Simples Nacional");
    EXPECT_EQ(dados_cte("<infCte><imp><ICMS><ICMS90><CST>90</CST></ICMS90></ICMS></imp></infCte>").icms.cst,
              "90 - ICMS outros");
    // A code without a description is printed alone, with no dash after it.
    EXPECT_EQ(dados_cte("<infCte><imp><ICMS><ICMS99><CST>99</CST></ICMS99></ICMS></imp></infCte>").icms.cst, "99");
    EXPECT_EQ(dados_cte("<CTe><infCte/></CTe>").prot, "");
}
