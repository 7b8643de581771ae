/*
 * Checks how one stored record and its XML become report rows, for NF-e, CT-e and NFS-e in turn.
 * Each test passes a record and an XML text to the row builder of its type, then compares chosen
 * cells by column title through a textual form that keeps the kind of value visible. Variations
 * are made by editing a valid fixture in one or two places, so a changed cell points to the
 * element that feeds it. The record's values differ from those in the fixtures, which shows
 * whether a cell came from the XML or from the fallback. Row and cell counts are checked as well,
 * because later steps see an absent cell and an empty one differently.
 */
#include "apoio_export.hpp"
#include "export/relatorios_interno.hpp"

namespace teste_export {
namespace {

using namespace relatorios;

using Esperado = std::vector<std::pair<std::string_view, std::string>>;

// Compares only the listed titles, so a row may hold further cells without failing; the cell
// counts in the tests cover those. Expected texts carry the kind of value: "d:" a date, "i:" an
// integer, "n:" a number, bare text for text, "nada" for a cell that exists without a value and
// "ausente" for a title the row lacks.
void conferir(const Linha& l, const Esperado& esperado, const std::string& caso) {
    for (const auto& [titulo, valor] : esperado) EXPECT_EQ(rep(l, titulo), valor) << caso << ": " << titulo;
}

// Adds up how many of the column titles occur in the row. The sum equals the row's size only when
// no key is foreign to the columns, so a misspelt title fails here instead of silently dropping
// out of the sheet. The sum is returned so that callers can also fix the number of cells.
template <std::size_t N>
std::size_t titulos_de(const Linha& l, const std::array<Coluna, N>& cols) {
    std::size_t n = 0;
    for (const Coluna& c : cols) n += l.count(c.titulo);
    EXPECT_EQ(n, l.size()) << "every key is a column title";
    return n;
}

// The stored record behind the fallbacks. Its texts and its 99.5 occur in none of the XML results
// expected below, so a cell showing one of them proves that the record was used. Keep them
// distinct from the fixtures when changing either.
Nota registro() {
    Nota n;
    n.chave = "CHAVE-GUARDADA";
    n.numero = "N-GUARDADO";
    n.nome_prestador = "Nome Guardado";
    n.cnpj_prestador = "11111111000191";
    n.cnpj_tomador = "22222222000191";
    n.data_iso = "2024-01-31";
    n.valor_num = 99.5;
    return n;
}

// ---- NF-e -----------------------------------------------------------------------

const Esperado DOC_NFE = {
    {"Emissão", "d:2024-05-02"},
    {"Natureza da Operação", "Venda de mercadoria"},
    {"Número", "100"},
    {"Série", "1"},
    {"SIT", "AU"},
    {"Emitente", "Alfa Peças Ltda"},
    {"CNPJ Emitente", "12.345.678/0001-95"},
    {"UF Emit.", "SP"},
    {"Destinatário", "José da Silva"},
    {"CNPJ Destinatário", "123.456.789-09"},
    {"Chave de Acesso", "35240512345678000195550010000001001000001009"},
};

// One row per item, in the order the document has them: 1, 10, 2. Nothing is sorted at this level.
// The document's own cells are repeated on each row, and a row has all 37 cells even when the item
// lacks a tax group.
TEST(LinhasNfe, UmaLinhaPorItemNaOrdemDoDocumento) {
    const auto linhas = _linhas_nfe(registro(), fixture("nfe_itens.xml"));
    ASSERT_EQ(linhas.size(), 3u);
    for (const Linha& l : linhas) {
        EXPECT_EQ(titulos_de(l, COLS_NFE), 37u);
        conferir(l, DOC_NFE, "documento");
    }
    // A missing amount is a cell without a value, "nada", not zero, while a missing text such as
    // the additional information is an empty string.
    conferir(linhas[0],
             {{"CFOP Item", "5102"},      {"CST", "000"},           {"NCM", "73181500"},     {"Nº Item", "i:1"},
              {"Cód. Produto", "P-01"},   {"Descrição Item", "Parafuso"}, {"Unid", "UN"}, {"Qtde", "n:2.5"},
              {"Vlr Unit", "n:10.12345678"}, {"Vlr Total Item", "n:25.31"}, {"Vlr Desconto", "nada"},
              {"Vlr Frete", "nada"},      {"BC ICMS", "n:25.31"},   {"Al. ICMS", "n:18"},    {"V. ICMS", "n:4.56"},
              {"BC ICMS ST", "nada"},     {"V. ICMS ST", "nada"},   {"Al. IPI", "n:5"},      {"V. IPI", "n:1.27"},
              {"V. PIS", "n:0.42"},       {"V. COFINS", "n:1.92"},  {"V. II", "nada"},       {"V. ISS", "nada"},
              {"V. IBS", "nada"},         {"V. CBS", "nada"},       {"Informações Adicionais", ""}},
             "item 1");
    // Without an ICMS group the code texts turn empty and the amounts have no value, but the item
    // keeps its row, and its ISS amount is still read.
    conferir(linhas[1],
             {{"Nº Item", "i:10"}, {"CST", ""}, {"CFOP Item", ""}, {"BC ICMS", "nada"}, {"Al. ICMS", "nada"},
              {"V. ICMS", "nada"}, {"BC ICMS ST", "nada"}, {"V. ICMS ST", "nada"}, {"V. ISS", "n:0.25"},
              {"Vlr Total Item", "n:5"}},
             "item 10, sem ICMS");
    conferir(linhas[2],
             {{"Nº Item", "i:2"}, {"CST", "0102"}, {"Vlr Desconto", "n:1"}, {"Vlr Frete", "n:2.5"},
              {"Al. IPI", "nada"}, {"V. IPI", "nada"}, {"V. II", "n:0.3"}, {"V. IBS", "n:0.1"}, {"V. CBS", "n:0.9"},
              {"Informações Adicionais", "Lote 7"}},
             "item 2, Simples Nacional");
}

TEST(LinhasNfe, VariacoesDoDocumento) {
    const std::string xml = fixture("nfe_itens.xml");
    struct Caso {
        const char* nome;
        std::string xml;
        Esperado esperado;
    };
    // Cuts the Id down to its "NFe" prefix, so no key follows it and the stored key must step in.
    // The next case starts from this text and removes the attribute altogether, with the same
    // result.
    const std::string sem_id =
        trocar(xml, "Id=\"NFe35240512345678000195550010000001001000001009\"", "Id=\"NFe\"");
    const Caso casos[] = {
        {"Id curto: a chave guardada", sem_id, {{"Chave de Acesso", "CHAVE-GUARDADA"}}},
        {"sem Id", trocar(sem_id, "Id=\"NFe\"", ""), {{"Chave de Acesso", "CHAVE-GUARDADA"}}},
        {"leiaute antigo com dEmi",
         trocar(xml, "<dhEmi>2024-05-02T23:30:00-03:00</dhEmi>", "<dEmi>2023-12-01</dEmi>"),
         {{"Emissão", "d:2023-12-01"}}},
        {"sem destinatário",
         trocar(xml, "<dest><CPF>12345678909</CPF><xNome>José da Silva</xNome></dest>", ""),
         {{"Destinatário", ""}, {"CNPJ Destinatário", ""}}},
        {"emitente com CPF", trocar(xml, "<CNPJ>12345678000195</CNPJ><xNome>Alfa", "<CPF>98765432100</CPF><xNome>Alfa"),
         {{"CNPJ Emitente", "987.654.321-00"}}},
        {"sem protocolo", trocar(xml, "<cStat>100</cStat>", ""), {{"SIT", ""}}},
        {"cancelada", trocar(xml, "<cStat>100</cStat>", "<cStat>135</cStat>"), {{"SIT", "CA"}}},
        {"nItem zero", trocar(xml, "nItem=\"1\"", "nItem=\"0\""), {{"Nº Item", "nada"}}},
        {"sem nItem", trocar(xml, "nItem=\"1\"", ""), {{"Nº Item", "nada"}}},
        {"sem namespace", trocar(xml, " xmlns=\"http://www.portalfiscal.inf.br/nfe\"", ""), DOC_NFE},
    };
    // The edits touch the document or its first item, so comparing the first row is enough; the
    // count of three shows that no edit loses an item. The case without a namespace expects the
    // full set of document cells, so elements must be found whether or not they are qualified.
    for (const Caso& c : casos) {
        const auto linhas = _linhas_nfe(registro(), c.xml);
        ASSERT_EQ(linhas.size(), 3u) << c.nome;
        conferir(linhas[0], c.esperado, c.nome);
    }
    // An item number that is not a number stops the conversion with ErroItem. Zero or a missing
    // attribute is milder: the row stays and only its number cell has no value.
    EXPECT_THROW(_linhas_nfe(registro(), trocar(xml, "nItem=\"2\"", "nItem=\"dois\"")), ErroItem);
}

TEST(LinhasNfe, SemItensUmaLinhaDoDocumento) {
    std::string xml = fixture("nfe_itens.xml");
    const auto ini = xml.find("<det nItem=\"1\">"), fim = xml.find("<total>");
    // Removes all the items in one cut, from the first one up to the totals, and leaves the rest
    // of the document readable.
    xml.erase(ini, fim - ini);
    const auto linhas = _linhas_nfe(registro(), xml);
    ASSERT_EQ(linhas.size(), 1u);
    // The row then holds just the eleven document cells. Item columns are absent from it, not
    // present without a value, hence "ausente" below where the rows with items would give "nada".
    EXPECT_EQ(titulos_de(linhas[0], COLS_NFE), 11u);
    conferir(linhas[0], DOC_NFE, "sem det");
    EXPECT_EQ(rep(linhas[0], "Vlr Total Item"), "ausente");
}

const std::string RESUMO_TEXTO = "(NF-e em resumo — dê Ciência e baixe de novo para ver os itens)";

TEST(LinhasNfe, ResumoDoRegistroQuandoNaoHaXml) {
    // No text, text that is not XML and XML that breaks off all lead to the same nine cells from
    // the record. The status stays empty here, and the description tells the reader why there are
    // no items.
    for (const char* xml : {"", "não é XML", "<nfeProc><NFe>"}) {
        const auto linhas = _linhas_nfe(registro(), xml);
        ASSERT_EQ(linhas.size(), 1u);
        EXPECT_EQ(titulos_de(linhas[0], COLS_NFE), 9u);
        conferir(linhas[0],
                 {{"Emissão", "d:2024-01-31"}, {"Número", "N-GUARDADO"}, {"SIT", ""}, {"Emitente", "Nome Guardado"},
                  {"CNPJ Emitente", "11.111.111/0001-91"}, {"CNPJ Destinatário", "22.222.222/0001-91"},
                  {"Vlr Total Item", "n:99.5"}, {"Chave de Acesso", "CHAVE-GUARDADA"},
                  {"Descrição Item", RESUMO_TEXTO}},
                 xml);
    }
    // A record with nothing in it still gives a row: texts are empty, and the date and amount have
    // no value.
    const auto vazio = _linhas_nfe(Nota{}, "");
    conferir(vazio[0], {{"Emissão", "nada"}, {"Número", ""}, {"Emitente", ""}, {"CNPJ Emitente", ""},
                        {"Vlr Total Item", "nada"}, {"Chave de Acesso", ""}},
             "registro vazio");
}

TEST(LinhasNfe, ResumoDoXml) {
    const std::string xml = fixture("nfe_resumo.xml");
    // An empty key counts as missing, just like an absent one, so this record makes the builder
    // look for the key in the XML.
    Nota sem_chave = registro();
    sem_chave.chave = "";
    struct Caso {
        const char* nome;
        Nota nota;
        std::string xml;
        Esperado esperado;
    };
    // Each cell has its own order of sources. The key comes from the record first and from chNFe
    // only if that is empty; the name comes from the XML first and from the record second. The
    // issuer's document is never taken from the record, since a missing one gives an empty cell.
    // Status codes 1, 2 and 3 become AU, DE and CA, and another code or none gives an empty
    // status. An event has the same elements deeper down, and they are still found.
    const Caso casos[] = {
        {"resNFe",
         registro(),
         xml,
         {{"Emissão", "d:2024-04-30"}, {"Número", "N-GUARDADO"}, {"SIT", "CA"}, {"Emitente", "Beta Distribuidora"},
          {"CNPJ Emitente", "98.765.432/0001-10"}, {"CNPJ Destinatário", "22.222.222/0001-91"},
          {"Vlr Total Item", "n:1500"}, {"Chave de Acesso", "CHAVE-GUARDADA"}, {"Descrição Item", RESUMO_TEXTO}}},
        {"chave do chNFe", sem_chave, xml, {{"Chave de Acesso", "35240598765432000110550010000002221000002220"}}},
        {"autorizada", registro(), trocar(xml, "<cSitNFe>3", "<cSitNFe>1"), {{"SIT", "AU"}}},
        {"denegada", registro(), trocar(xml, "<cSitNFe>3", "<cSitNFe>2"), {{"SIT", "DE"}}},
        {"outra situação", registro(), trocar(xml, "<cSitNFe>3", "<cSitNFe>7"), {{"SIT", ""}}},
        {"sem situação", registro(), trocar(xml, "<cSitNFe>3</cSitNFe>", ""), {{"SIT", ""}}},
        {"sem xNome: o nome guardado", registro(), trocar(xml, "<xNome>Beta Distribuidora</xNome>", ""),
         {{"Emitente", "Nome Guardado"}}},
        {"CPF do emitente, nunca o documento guardado", registro(),
         trocar(xml, "<CNPJ>98765432000110</CNPJ>", "<CPF>98765432100</CPF>"), {{"CNPJ Emitente", "987.654.321-00"}}},
        {"sem documento", registro(), trocar(xml, "<CNPJ>98765432000110</CNPJ>", ""), {{"CNPJ Emitente", ""}}},
        {"evento: o que houver em qualquer lugar",
         sem_chave,
         "<procEventoNFe><evento><infEvento><CNPJ>12345678000195</CNPJ><chNFe>K44</chNFe>"
         "<detEvento><xNome>Quem</xNome></detEvento></infEvento></evento></procEventoNFe>",
         {{"Emissão", "nada"}, {"Emitente", "Quem"}, {"CNPJ Emitente", "12.345.678/0001-95"},
          {"Vlr Total Item", "nada"}, {"Chave de Acesso", "K44"}, {"SIT", ""}}},
    };
    for (const Caso& c : casos) {
        const auto linhas = _linhas_nfe(c.nota, c.xml);
        ASSERT_EQ(linhas.size(), 1u) << c.nome;
        EXPECT_EQ(linhas[0].size(), 9u) << c.nome;
        conferir(linhas[0], c.esperado, c.nome);
    }
}

// ---- CT-e -----------------------------------------------------------------------

TEST(LinhasCte, DocumentoCompleto) {
    // A CT-e gives a single row for the whole document, even when it carries several goods notes.
    const auto linhas = _linhas_cte(registro(), fixture("cte.xml"));
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(titulos_de(linhas[0], COLS_CTE), 28u);
    // Several cells are derived. The payer is not spelled out in the document: its code 1 points
    // to the shipper, whose name and CPF are copied. The transported notes share one cell, joined
    // by " | ", and the status CA comes from the protocol code 101.
    conferir(linhas[0],
             {{"Emissão", "d:2024-05-03"},
              {"Natureza da Operação", "Prestação de serviço de transporte"},
              {"CFOP", "5353"},
              {"Número", "77"},
              {"Série", "1"},
              {"Modal", "01-Rodoviário"},
              {"Tipo Serviço", "Normal"},
              {"SIT", "CA"},
              {"Emitente", "Transportes Rápidos"},
              {"CNPJ Emitente", "11.222.333/0001-44"},
              {"Destinatário", "Beta Distribuidora"},
              {"CNPJ Destinatário", "98.765.432/0001-10"},
              {"Remetente", "Alfa Peças Ltda"},
              {"CNPJ Remetente", "12.345.678/0001-95"},
              {"Tomador", "Expedidor Pessoa"},
              {"CNPJ Tomador", "123.456.789-09"},
              {"Início Prestação", "Campinas/SP"},
              {"Término Prestação", "Curitiba/PR"},
              {"Produto Predominante", "Peças"},
              {"Peso (kg)", "n:620.5"},
              {"V. Carga", "n:10000"},
              {"V. Prestação", "n:350"},
              {"V. a Receber", "n:340.5"},
              {"BC ICMS", "n:350"},
              {"Al. ICMS", "n:12"},
              {"V. ICMS", "n:42"},
              {"NF-e Transportadas", "35240512345678000195550010000001001000001009 | NF 2/555 | NF /556"},
              {"Chave de Acesso", "35240511222333000144570010000000771000000770"}},
             "CT-e");
}

TEST(LinhasCte, Variacoes) {
    const std::string xml = fixture("cte.xml");
    // The blanks around the code are deliberate input: the payer is found only if the text is
    // trimmed before it is compared.
    const std::string toma3 = "<toma3><toma> 1 </toma></toma3>";
    const std::string carga_inicio = "<infCarga>", carga_fim = "</infCarga>";
    // Returns a copy without the span from the opening marker through the end of the closing one;
    // adding the closing marker's length removes that marker too, so the XML stays well formed.
    // The check names the opening marker of a span that was not found.
    auto sem_trecho = [](std::string x, const std::string& de, const std::string& ate) {
        const auto i = x.find(de), f = x.find(ate);
        EXPECT_TRUE(i != std::string::npos && f != std::string::npos) << de;
        x.erase(i, f + ate.size() - i);
        return x;
    };
    // The two quantities behind the expected weight. Unit 01 counts as it is and unit 02 a
    // thousandfold: 120.5 + 0.5 × 1000 = 620.5 kg. Without this text no weight is left, so the
    // fixture's other quantities are not weights.
    const std::string qs = "<infQ><cUnid>01</cUnid><tpMed>PESO BRUTO</tpMed><qCarga>120.5</qCarga></infQ>"
                           "\n          <infQ><cUnid>02</cUnid><qCarga>0.5</qCarga></infQ>";
    Nota sem_chave = registro();
    sem_chave.chave.reset();
    // The record comes last and has a default, so a case names one only when the stored values
    // matter to it.
    struct Caso {
        const char* nome;
        std::string xml;
        Esperado esperado;
        Nota nota = registro();
    };
    // The payer code selects a party: 0 sender, 1 shipper, 2 receiver, 3 recipient. A toma4 block
    // carries its own name and document and wins over toma3, but code 4 without that block gives
    // empty cells, as does a party the document lacks. Zero weights add up to 0, which differs
    // from having no weight at all. The start and end of the journey keep their slash when a half
    // is missing. The stored key is a fallback, whereas the stored date is not.
    const Caso casos[] = {
        {"toma4 vence toma3",
         trocar(xml, toma3, toma3 + "<toma4><toma>4</toma><CNPJ>33444555000166</CNPJ><xNome>Outro</xNome></toma4>"),
         {{"Tomador", "Outro"}, {"CNPJ Tomador", "33.444.555/0001-66"}}},
        {"tomador recebedor", trocar(xml, "<toma> 1 </toma>", "<toma>2</toma>"),
         {{"Tomador", "Recebedor SA"}, {"CNPJ Tomador", "55.666.777/0001-88"}}},
        {"tomador destinatário", trocar(xml, "<toma> 1 </toma>", "<toma>3</toma>"),
         {{"Tomador", "Beta Distribuidora"}}},
        {"tomador remetente", trocar(xml, "<toma> 1 </toma>", "<toma>0</toma>"), {{"Tomador", "Alfa Peças Ltda"}}},
        {"remetente ausente", trocar(trocar(xml, "<toma> 1 </toma>", "<toma>0</toma>"),
                "<rem><CNPJ>12345678000195</CNPJ><xNome>Alfa Peças Ltda</xNome></rem>", ""),
         {{"Tomador", ""}, {"CNPJ Tomador", ""}, {"Remetente", ""}}},
        {"código desconhecido", trocar(xml, "<toma> 1 </toma>", "<toma>4</toma>"), {{"Tomador", ""}, {"CNPJ Tomador", ""}}},
        {"sem toma", trocar(xml, toma3, ""), {{"Tomador", ""}, {"CNPJ Tomador", ""}}},
        {"sem carga", sem_trecho(xml, carga_inicio, carga_fim),
         {{"Peso (kg)", "nada"}, {"Produto Predominante", ""}, {"V. Carga", "nada"}}},
        {"só outras unidades", trocar(xml, qs, ""), {{"Peso (kg)", "nada"}}},
        {"pesos zero",
         trocar(xml, qs, "<infQ><cUnid>01</cUnid><qCarga>0</qCarga></infQ><infQ><cUnid>01</cUnid><qCarga>0</qCarga></infQ>"),
         {{"Peso (kg)", "n:0"}}},
        {"modal desconhecido", trocar(xml, "<modal>01</modal>", "<modal>07</modal>"), {{"Modal", "07"}}},
        {"sem modal e tipo de serviço", trocar(trocar(xml, "<modal>01</modal>", ""), "<tpServ>0</tpServ>", "<tpServ>3</tpServ>"),
         {{"Modal", ""}, {"Tipo Serviço", "Redesp. intermediário"}}},
        {"sem dhEmi: nunca a data guardada", trocar(xml, "<dhEmi>2024-05-03T09:00:00-03:00</dhEmi>", ""),
         {{"Emissão", "nada"}}},
        {"sem UF de início", trocar(xml, "<UFIni>SP</UFIni>", ""), {{"Início Prestação", "Campinas/"}}},
        {"sem início", trocar(trocar(xml, "<UFIni>SP</UFIni>", ""), "<xMunIni>Campinas</xMunIni>", ""),
         {{"Início Prestação", "/"}}},
        {"sem protocolo", trocar(xml, "<cStat>101</cStat>", ""), {{"SIT", ""}}},
        {"sem impostos", sem_trecho(xml, "<imp>", "</imp>"),
         {{"BC ICMS", "nada"}, {"Al. ICMS", "nada"}, {"V. ICMS", "nada"}}},
        {"ICMS com outros nomes", trocar(xml, "<vBC>350.00</vBC><pICMS>12.00</pICMS><vICMS>42.00</vICMS>", "<vICMSOutraUF>1</vICMSOutraUF>"),
         {{"BC ICMS", "nada"}, {"V. ICMS", "nada"}}},
        {"sem Id: a chave guardada", trocar(xml, "Id=\"CTe35240511222333000144570010000000771000000770\"", ""),
         {{"Chave de Acesso", "CHAVE-GUARDADA"}}},
        {"sem Id nem chave", trocar(xml, "Id=\"CTe35240511222333000144570010000000771000000770\"", "Id=\"CTe\""),
         {{"Chave de Acesso", ""}}, sem_chave},
        {"sem namespace", trocar(xml, " xmlns=\"http://www.portalfiscal.inf.br/cte\"", ""),
         {{"Tomador", "Expedidor Pessoa"}, {"Peso (kg)", "n:620.5"}, {"SIT", "CA"}}},
    };
    for (const Caso& c : casos) {
        const auto linhas = _linhas_cte(c.nota, c.xml);
        ASSERT_EQ(linhas.size(), 1u) << c.nome;
        // Whatever the XML lacks, the row keeps its 28 cells; missing data changes their values
        // and not their number.
        EXPECT_EQ(linhas[0].size(), 28u) << c.nome;
        conferir(linhas[0], c.esperado, c.nome);
    }
}

TEST(LinhasCte, ResumoDoRegistro) {
    // This summary parses without error but is no full CT-e, so it is handled like unreadable
    // text. Its key "K" is ignored in favour of the stored one.
    const std::string res_cte = "<resCTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><chCTe>K</chCTe></resCTe>";
    for (const std::string& xml : {std::string(), std::string("<<"), res_cte}) {
        const auto linhas = _linhas_cte(registro(), xml);
        ASSERT_EQ(linhas.size(), 1u);
        EXPECT_EQ(linhas[0].size(), 7u);
        conferir(linhas[0],
                 {{"Chave de Acesso", "CHAVE-GUARDADA"}, {"Número", "N-GUARDADO"}, {"Emitente", "Nome Guardado"},
                  {"CNPJ Emitente", "11.111.111/0001-91"}, {"Emissão", "d:2024-01-31"}, {"V. Prestação", "n:99.5"},
                  {"Natureza da Operação", "(CT-e em resumo — XML completo indisponível)"}},
                 xml);
    }
}

// ---- NFS-e ----------------------------------------------------------------------

TEST(LinhasNfse, NotaNacional) {
    const auto linhas = _linhas_nfse(registro(), fixture("nfse.xml"));
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(titulos_de(linhas[0], COLS_NFSE), 26u);
    // The deductions are a sum of two elements that the variations below remove: 10.00 + 5.50 =
    // 15.5. The tax base is read and not computed, although it agrees with 1000 - 15.5 = 984.5.
    // The six-digit service code 010701 is split into pairs, 01.07.01, and the retention code 2
    // becomes a phrase.
    conferir(linhas[0],
             {{"Emitente", "Alfa Serviços"},
              {"CNPJ", "12.345.678/0001-95"},
              {"Município", "SÃO PAULO"},
              {"UF", "SP"},
              {"Emissão", "d:2024-05-01"},
              {"Competência", "d:2024-04-30"},
              {"Número", "42"},
              {"SIT", "NORMAL"},
              {"V. Total", "n:1000"},
              {"Tomador", "José da Silva"},
              {"CNPJ Tomador", "123.456.789-09"},
              {"Cód. Trib. Nacional", "01.07.01"},
              {"Descrição do Serviço", "Suporte técnico"},
              {"V. Serviço", "n:1000"},
              {"Deduções/Desc.", "n:15.5"},
              {"BC ISSQN", "n:984.5"},
              {"Al. ISSQN", "n:5"},
              {"V. ISSQN", "n:49.23"},
              {"ISSQN Retido", "Sim (tomador)"},
              {"V. IRRF", "n:15"},
              {"V. CSLL", "n:10"},
              {"V. INSS/CP", "n:11"},
              {"V. PIS", "n:6.5"},
              {"V. COFINS", "n:30"},
              {"V. Líquido", "n:900"},
              {"Chave de Acesso", "35503082212345678000195000000000004224050000000012"}},
             "NFS-e");
}

TEST(LinhasNfse, Variacoes) {
    const std::string xml = fixture("nfse.xml");
    // The fixture's issuer has neither a name nor a state. The name expected from the unedited
    // text is therefore the provider's, and the state is derived from the municipality code.
    const std::string emit = "<emit><CNPJ>12345678000195</CNPJ><enderNac><xLgr>Rua A</xLgr><cMun>3550308</cMun></enderNac></emit>";
    struct Caso {
        const char* nome;
        std::string xml;
        Esperado esperado;
    };
    // These cases take the sources of a cell away one by one. The name goes from issuer to
    // provider to record; the emission date from dhEmi to dhProc to record; the net amount from
    // the note to the declaration. The total falls back to the stored 99.5 when vServ is missing,
    // but the service amount beside it stays without a value. A customer who lacks only a document
    // gets an empty cell, while a note without any customer block shows the stored document. An
    // applied rate replaces the general one, so 2 appears instead of 5.
    const Caso casos[] = {
        {"emit com nome e UF",
         trocar(xml, emit, "<emit><CNPJ>12345678000195</CNPJ><xNome>Alfa Emit</xNome><enderNac><UF>RJ</UF></enderNac></emit>"),
         {{"Emitente", "Alfa Emit"}, {"UF", "RJ"}}},
        {"sem emit: o prestador", trocar(xml, emit, ""), {{"Emitente", "Alfa Serviços"}, {"CNPJ", "12.345.678/0001-95"}, {"UF", "SP"}}},
        {"sem nome algum: o guardado",
         trocar(trocar(xml, emit, ""), "<xNome>Alfa Serviços</xNome>", ""), {{"Emitente", "Nome Guardado"}}},
        {"sem documento algum: o guardado",
         trocar(trocar(xml, emit, ""), "<prest><CNPJ>12345678000195</CNPJ>", "<prest>"),
         {{"CNPJ", "11.111.111/0001-91"}}},
        {"código de município fora da tabela", trocar(xml, "<cLocEmi>3550308</cLocEmi>", "<cLocEmi>9912345</cLocEmi>"),
         {{"UF", ""}}},
        {"município de emissão", trocar(xml, "<xLocEmi></xLocEmi>", "<xLocEmi>campinas</xLocEmi>"),
         {{"Município", "CAMPINAS"}}},
        {"situação 102", trocar(xml, "<cStat>100</cStat>", "<cStat>102</cStat>"), {{"SIT", "NORMAL"}}},
        {"sem situação", trocar(xml, "<cStat>100</cStat>", ""), {{"SIT", "NORMAL"}}},
        {"outra situação", trocar(xml, "<cStat>100</cStat>", "<cStat>200</cStat>"), {{"SIT", "200"}}},
        {"retenção não", trocar(xml, "<tpRetISSQN>2", "<tpRetISSQN>1"), {{"ISSQN Retido", "Não"}}},
        {"retenção intermediário", trocar(xml, "<tpRetISSQN>2", "<tpRetISSQN>3"), {{"ISSQN Retido", "Sim (intermediário)"}}},
        {"retenção desconhecida", trocar(xml, "<tpRetISSQN>2", "<tpRetISSQN>9"), {{"ISSQN Retido", ""}}},
        {"sem código de tributação", trocar(xml, "<cTribNac>010701</cTribNac>", ""), {{"Cód. Trib. Nacional", "-"}}},
        {"alíquota aplicada", trocar(xml, "<vBC>984.50</vBC>", "<vBC>984.50</vBC><pAliqAplic>2,00</pAliqAplic>"),
         {{"Al. ISSQN", "n:2"}}},
        {"sem vServ: o valor guardado", trocar(xml, "<vServ>1000,00</vServ>", ""),
         {{"V. Total", "n:99.5"}, {"V. Serviço", "nada"}}},
        {"tomador sem documento", trocar(xml, "<toma><CPF>12345678909</CPF>", "<toma>"),
         {{"CNPJ Tomador", ""}, {"Tomador", "José da Silva"}}},
        {"sem tomador", trocar(xml, "<toma><CPF>12345678909</CPF><xNome>José da Silva</xNome></toma>", ""),
         {{"CNPJ Tomador", "22.222.222/0001-91"}, {"Tomador", ""}}},
        {"sem dhEmi: dhProc", trocar(xml, "<dhEmi>2024-05-01T23:30:00-03:00</dhEmi>", ""), {{"Emissão", "d:2024-05-04"}}},
        {"sem datas: a guardada",
         trocar(trocar(xml, "<dhEmi>2024-05-01T23:30:00-03:00</dhEmi>", ""), "<dhProc>2024-05-04T10:00:00-03:00</dhProc>", ""),
         {{"Emissão", "d:2024-01-31"}}},
        {"sem deduções",
         trocar(trocar(xml, "<vDescIncond>10.00</vDescIncond>", ""), "<vDR>5.50</vDR>", ""), {{"Deduções/Desc.", "nada"}}},
        {"líquido da declaração", trocar(trocar(xml, "<vLiq>900.00</vLiq>", ""), "<vServPrest>", "<vLiq>800</vLiq><vServPrest>"),
         {{"V. Líquido", "n:800"}}},
        {"sem número: o guardado", trocar(xml, "<nNFSe>42</nNFSe>", ""), {{"Número", "N-GUARDADO"}}},
    };
    for (const Caso& c : casos) {
        const auto linhas = _linhas_nfse(registro(), c.xml);
        ASSERT_EQ(linhas.size(), 1u) << c.nome;
        EXPECT_EQ(linhas[0].size(), 26u) << c.nome;
        conferir(linhas[0], c.esperado, c.nome);
    }
}

TEST(LinhasNfse, SoORegistro) {
    // XML names are case-sensitive, so infNfse is a different element from infNFSe. The opening
    // tag is renamed here and the closing tag in the loop; together they keep the text well
    // formed, and it is refused for its content and not for its syntax.
    const std::string municipal = trocar(fixture("nfse.xml"), "infNFSe Id", "infNfse Id");
    for (const std::string& xml : {std::string(), std::string("lixo"), trocar(municipal, "</infNFSe>", "</infNfse>")}) {
        const auto linhas = _linhas_nfse(registro(), xml);
        ASSERT_EQ(linhas.size(), 1u);
        // Only seven cells exist without a recognised XML. The status is absent here, whereas a
        // recognised note without a status code would show "NORMAL".
        EXPECT_EQ(linhas[0].size(), 7u);
        conferir(linhas[0],
                 {{"Emitente", "Nome Guardado"}, {"CNPJ", "11.111.111/0001-91"}, {"Emissão", "d:2024-01-31"},
                  {"Número", "N-GUARDADO"}, {"V. Total", "n:99.5"}, {"CNPJ Tomador", "22.222.222/0001-91"},
                  {"Chave de Acesso", "CHAVE-GUARDADA"}, {"SIT", "ausente"}, {"Município", "ausente"}},
                 xml.substr(0, 20));
    }
}

// ---- CNPJs and keys with letters ---------------------------------------------------

TEST(LinhasComLetras, ChavesECnpjsComoOsDocumentosTrazem) {
    // The masks must treat letters like digits and keep their position: 12ABC34501DE35 becomes
    // 12.ABC.345/01DE-35. Keys are compared whole, so dropping or changing a letter anywhere in
    // them fails the test.
    const auto nfe = _linhas_nfe(registro(), nfe_com_letras());
    ASSERT_EQ(nfe.size(), 3u);
    conferir(nfe[0],
             {{"CNPJ Emitente", "12.ABC.345/01DE-35"},
              {"CNPJ Destinatário", "A1.B2C.3D4/E5F6-68"},
              {"Chave de Acesso", CHAVE_NFE_LETRAS}},
             "NF-e");
    // The letters also have to survive in the list of transported notes, where the key stands
    // beside references without a key.
    const auto cte = _linhas_cte(registro(), cte_com_letras());
    ASSERT_EQ(cte.size(), 1u);
    conferir(cte[0],
             {{"CNPJ Emitente", "ZX.987.654/0001-92"},
              {"CNPJ Remetente", "12.ABC.345/01DE-35"},
              {"CNPJ Destinatário", "98.765.432/000Q-07"},
              {"NF-e Transportadas", CHAVE_NFE_LETRAS + " | NF 2/555 | NF /556"},
              {"Chave de Acesso", CHAVE_CTE_LETRAS}},
             "CT-e");
    const auto nfse = _linhas_nfse(registro(), nfse_com_letras());
    ASSERT_EQ(nfse.size(), 1u);
    conferir(nfse[0],
             {{"CNPJ", "12.ABC.345/01DE-35"},
              {"CNPJ Tomador", "A1.B2C.3D4/E5F6-68"},
              {"Chave de Acesso", CHAVE_NFSE_LETRAS}},
             "NFS-e");

    // Without the XML, the stored record as it is.
    Nota n = registro();
    // The same values now come unmasked from the record, with no XML to read, so the fallback path
    // has to apply the mask itself.
    n.cnpj_prestador = "12ABC34501DE35";
    n.cnpj_tomador = "A1B2C3D4E5F668";
    n.chave = CHAVE_NFE_LETRAS;
    conferir(_linhas_nfe(n, "")[0],
             {{"CNPJ Emitente", "12.ABC.345/01DE-35"},
              {"CNPJ Destinatário", "A1.B2C.3D4/E5F6-68"},
              {"Chave de Acesso", CHAVE_NFE_LETRAS}},
             "NF-e sem XML");
    conferir(_linhas_cte(n, "")[0], {{"CNPJ Emitente", "12.ABC.345/01DE-35"}}, "CT-e sem XML");
    conferir(_linhas_nfse(n, "")[0], {{"CNPJ", "12.ABC.345/01DE-35"}, {"CNPJ Tomador", "A1.B2C.3D4/E5F6-68"}},
             "NFS-e sem XML");
}

}  // namespace
}  // namespace teste_export
