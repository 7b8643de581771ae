/*
 * Generates complete reports in a temporary directory and reads the workbook back as JSON to check
 * contents, formats, formulas and totals. A test registers its notes with the text their XML
 * lookup should give, calls the generator through the fixture, and then inspects the returned
 * counts, the collected log lines and the two sheets. The clock and time zone are fixed because
 * the title shows the time of creation. The later tests cover refusals, where an existing file
 * must stay as it was, and the default log output.
 */
#include <cstdlib>
#include <ctime>

#include "apoio_export.hpp"
#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"
#include "export/planilha_costura.hpp"

namespace teste_export {
namespace {

using namespace relatorios;

// Members are initialised in the order of declaration, so the temporary environment must stay
// above the output path that is built from it.
struct Relatorio : ::testing::Test {
    teste::AmbienteTemporario amb;
    fs::path arq = amb.raiz() / "relatorio.xlsx";
    std::vector<std::string> log;
    std::map<std::string, std::string> xmls;  // numero -> XML text ("!" raises)
    // 2 January 2025, 14:05 UTC.
    dorvalen::relogio::Substituto relogio{{}, [] { return std::chrono::system_clock::from_time_t(1735826700); }};

    // The title prints local time, so the zone is set before each test; elsewhere the fixed
    // instant would not read 14:05.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Withdraws the availability that a test may have forced, so the next test in the same process
    // finds the writer in its normal state.
    void TearDown() override { planilha::definir_disponivel(std::nullopt); }

    // The XML is filed under the number, so notes of one test need different numbers; a repeated
    // one would replace the earlier text.
    Nota nota(const std::string& modelo, const std::string& numero, const std::string& xml = "") {
        Nota n;
        n.modelo = modelo;
        n.numero = numero;
        xmls[numero] = xml;
        return n;
    }
    // The lookup it passes on has three outcomes: "!" throws, as an unreadable file would, an
    // empty text means no XML, and anything else is returned. A number that nota() never
    // registered makes at() throw.
    ResultadoRelatorio gerar(const std::vector<Nota>& notas) {
        return gerar_relatorio(
            notas,
            [this](const Nota& n) -> std::optional<std::string> {
                const std::string& x = xmls.at(nfse_core::texto_de(n.numero));
                if (x == "!") throw std::runtime_error("disco ilegível");
                if (x.empty()) return std::nullopt;
                return x;
            },
            arq, [this](const std::string& s) { log.push_back(s); });
    }
};

TEST_F(Relatorio, NfeComItensResumoEFalha) {
    Nota a = nota("NFE", "100", fixture("nfe_itens.xml"));
    Nota b = nota("NFE", "200", "!");
    b.chave = "CHAVE-B";
    Nota c = nota("nfe", "300", fixture("nfe_resumo.xml"));
    // Five rows from three documents: three items, one summary and one for the note whose lookup
    // failed. That failure costs a log line and not the report. The lower-case model joins the
    // other two.
    EXPECT_EQ(gerar({a, b, c}), (ResultadoRelatorio{"NFE", 3, 5}));
    EXPECT_EQ(log, std::vector<std::string>{"[Relatório] nota 200: disco ilegível"});

    const json wb = ler_xlsx(arq);
    ASSERT_EQ(wb["folhas"].size(), 2u);
    EXPECT_EQ(wb["ativa"], "Relatório");
    const json& f = folha(wb, "Relatório");
    const json a1 = celula(f, "A1");
    EXPECT_EQ(a1["valor"], "Dorvalen — Relatório de NF-e  ·  3 documento(s), 5 linha(s)  ·  gerado em 02/01/2025 14:05");
    EXPECT_TRUE(a1["negrito"].get<bool>());
    EXPECT_EQ(a1["tamanho"], 12);
    EXPECT_EQ(a1["cor"], "0D47A1");
    EXPECT_TRUE(a1["fundo"].is_null());
    // Row indexes passed to referencia start at zero, so this is sheet row 2, an empty spacer
    // between the title and the header in row 3.
    for (int c2 = 0; c2 < 37; ++c2) EXPECT_TRUE(celula(f, planilha::referencia(1, static_cast<std::uint16_t>(c2))).is_null());

    // Header.
    for (int j = 0; j < 37; ++j) {
        const json h = celula(f, planilha::referencia(2, static_cast<std::uint16_t>(j)));
        EXPECT_EQ(h["valor"], std::string(COLS_NFE[j].titulo));
        EXPECT_TRUE(h["negrito"].get<bool>());
        EXPECT_EQ(h["cor"], "FFFFFF");
        EXPECT_EQ(h["fundo"], "0D47A1");
        EXPECT_EQ(h["borda"], "C9D3E0");
        EXPECT_EQ(h["h"], "center");
        EXPECT_EQ(h["v"], "center");
        EXPECT_TRUE(h["quebra"].get<bool>());
    }
    EXPECT_EQ(f["alturas"]["3"], 30);

    // Rows by emission: the summary (30/04), the items 1, 2, 10 (02/05), the failed one last.
    EXPECT_EQ(celula(f, "A4")["valor"], "2024-04-30");
    EXPECT_EQ(celula(f, "A4")["tipo"], "data");
    EXPECT_EQ(celula(f, "A4")["formato"], "DD/MM/YYYY");
    EXPECT_EQ(celula(f, "P4")["valor"], "(NF-e em resumo — dê Ciência e baixe de novo para ver os itens)");
    EXPECT_EQ(celula(f, "T4")["valor"], 1500);
    // The document lists its items as 1, 10, 2. The expected order therefore needs a sort by
    // numeric value, since sorting as text would leave 10 before 2.
    for (const auto& [ref, item] : {std::pair{"N5", 1}, {"N6", 2}, {"N7", 10}}) {
        EXPECT_EQ(celula(f, ref)["valor"], item) << ref;
        EXPECT_EQ(celula(f, ref)["formato"], "0") << ref;
    }
    EXPECT_EQ(celula(f, "D5")["valor"], "100");
    EXPECT_EQ(celula(f, "D5")["tipo"], "texto");
    EXPECT_EQ(celula(f, "D5")["formato"], "@");
    EXPECT_EQ(celula(f, "R5")["formato"], "#,##0.####");
    EXPECT_EQ(celula(f, "S5")["formato"], "#,##0.00####");
    EXPECT_EQ(celula(f, "X5")["formato"], "0.00");
    EXPECT_EQ(celula(f, "T5")["formato"], "#,##0.00");
    EXPECT_EQ(celula(f, "T5")["tipo"], "numero");
    // Banding: row 4 plain, 5 shaded, 6 plain …; empty cells keep border, format and fill.
    for (int r = 4; r <= 8; ++r) {
        const json c2 = celula(f, "U" + std::to_string(r));
        ASSERT_FALSE(c2.is_null()) << r;
        EXPECT_EQ(c2["borda"], "C9D3E0") << r;
        EXPECT_EQ(c2["formato"], "#,##0.00") << r;
        if (r % 2 == 1)
            EXPECT_EQ(c2["fundo"], "EEF3FB") << r;
        else
            EXPECT_TRUE(c2["fundo"].is_null()) << r;
    }
    EXPECT_EQ(celula(f, "U6")["valor"], 1);
    EXPECT_EQ(celula(f, "U5")["tipo"], "vazio");
    EXPECT_EQ(celula(f, "AJ5")["tipo"], "vazio");  // empty text is an empty cell
    // The failed document: only number and key.
    EXPECT_EQ(celula(f, "D8")["valor"], "200");
    EXPECT_EQ(celula(f, "AK8")["valor"], "CHAVE-B");
    EXPECT_EQ(celula(f, "A8")["tipo"], "vazio");
    EXPECT_EQ(celula(f, "A8")["formato"], "DD/MM/YYYY");
    EXPECT_EQ(celula(f, "H8")["tipo"], "vazio");

    // TOTAL line: subtotals of the money columns with their computed results.
    EXPECT_EQ(celula(f, "A9")["valor"], "TOTAL");
    EXPECT_TRUE(celula(f, "A9")["negrito"].get<bool>());
    const json t9 = celula(f, "T9");
    // Function 9 of SUBTOTAL leaves out rows hidden by a filter, so the total follows what the
    // user selects.
    EXPECT_EQ(t9["valor"], "=SUBTOTAL(9,T4:T8)");
    // The result is stored beside the formula, for readers that do not recalculate: 1500 from the
    // summary and 40.31 from the three items.
    EXPECT_NEAR(t9["cache"].get<double>(), 1540.31, 1e-9);
    EXPECT_EQ(t9["formato"], "#,##0.00");
    EXPECT_TRUE(t9["negrito"].get<bool>());
    EXPECT_TRUE(t9["borda"].is_null());
    EXPECT_TRUE(t9["fundo"].is_null());
    EXPECT_EQ(celula(f, "U9")["valor"], "=SUBTOTAL(9,U4:U8)");
    EXPECT_EQ(celula(f, "U9")["cache"], 1);
    EXPECT_EQ(celula(f, "AI9")["valor"], "=SUBTOTAL(9,AI4:AI8)");
    EXPECT_TRUE(celula(f, "X9").is_null()) << "a rate column has no total";
    EXPECT_TRUE(celula(f, "B9").is_null());

    // The filter ends at row 8, so the TOTAL line in row 9 is not filtered away, and freezing at
    // A4 keeps title and header in view.
    EXPECT_EQ(f["filtro"], "A3:AK8");
    EXPECT_EQ(f["congelado"], "A4");
    const std::pair<const char*, double> larguras[] = {{"A", 11}, {"B", 32}, {"D", 16}, {"H", 34}, {"K", 30},
                                                       {"N", 7},  {"P", 42}, {"R", 10}, {"S", 13}, {"T", 13},
                                                       {"X", 8},  {"AJ", 36}, {"AK", 47}};
    for (const auto& [col, l] : larguras) EXPECT_NEAR(f["larguras"][col].get<double>(), l, 0.72) << col;

    // Per issuer: largest total first; the failed document under the empty issuer.
    const json& g = folha(wb, "Por emitente");
    const char* cab[] = {"Emitente / prestador", "CNPJ/CPF", "Qtd. documentos", "Valor total"};
    for (int j = 0; j < 4; ++j) {
        const json h = celula(g, planilha::referencia(0, static_cast<std::uint16_t>(j)));
        EXPECT_EQ(h["valor"], cab[j]);
        EXPECT_EQ(h["fundo"], "0D47A1");
        EXPECT_EQ(h["cor"], "FFFFFF");
        EXPECT_EQ(h["borda"], "C9D3E0");
        EXPECT_TRUE(h["h"].is_null());
    }
    EXPECT_EQ(celula(g, "A2")["valor"], "Beta Distribuidora");
    EXPECT_EQ(celula(g, "B2")["valor"], "98.765.432/0001-10");
    EXPECT_EQ(celula(g, "C2")["valor"], 1);
    EXPECT_EQ(celula(g, "D2")["valor"], 1500);
    EXPECT_EQ(celula(g, "D2")["formato"], "#,##0.00");
    EXPECT_EQ(celula(g, "A3")["valor"], "Alfa Peças Ltda");
    EXPECT_EQ(celula(g, "C3")["valor"], 1) << "three items of one key are one document";
    EXPECT_NEAR(celula(g, "D3")["valor"].get<double>(), 40.31, 1e-9);
    EXPECT_EQ(celula(g, "A4")["tipo"], "vazio");
    EXPECT_EQ(celula(g, "A4")["borda"], "C9D3E0");
    // The failed note counts as a document although its amount is unknown, so the issuer's total
    // is 0 and the sheet's count still reaches 3.
    EXPECT_EQ(celula(g, "C4")["valor"], 1);
    EXPECT_EQ(celula(g, "D4")["valor"], 0);
    EXPECT_EQ(celula(g, "A5")["valor"], "TOTAL");
    EXPECT_EQ(celula(g, "C5")["valor"], "=SUM(C2:C4)");
    EXPECT_EQ(celula(g, "C5")["cache"], 3);
    EXPECT_EQ(celula(g, "D5")["valor"], "=SUM(D2:D4)");
    EXPECT_NEAR(celula(g, "D5")["cache"].get<double>(), 1540.31, 1e-9);
    EXPECT_EQ(celula(g, "D5")["formato"], "#,##0.00");
    EXPECT_TRUE(celula(g, "D5")["borda"].is_null());
    // An empty row separates the totals from the remark below them.
    EXPECT_TRUE(celula(g, "A6").is_null());
    const json nota_obs = celula(g, "A7");
    EXPECT_EQ(nota_obs["valor"], "Obs.: valores da NF-e somados pelo total dos ITENS (vProd), sem frete/IPI/ST.");
    EXPECT_TRUE(nota_obs["italico"].get<bool>());
    EXPECT_EQ(nota_obs["cor"], "666666");
    EXPECT_EQ(g["congelado"], "A2");
    EXPECT_TRUE(g["filtro"].is_null());
    const std::pair<const char*, double> larguras2[] = {{"A", 44}, {"B", 22}, {"C", 16}, {"D", 16}};
    for (const auto& [col, l] : larguras2) EXPECT_NEAR(g["larguras"][col].get<double>(), l, 0.72) << col;
}

TEST_F(Relatorio, CteComVariasNotasTransportadas) {
    // This note has no XML and no key, so its row is built from the fields set here. Its CNPJ and
    // name match the fixture's issuer, which puts both documents under one issuer.
    Nota resumo = nota("CTE", "78");
    resumo.nome_prestador = "Transportes Rápidos";
    resumo.cnpj_prestador = "11222333000144";
    resumo.valor_num = 50;
    resumo.data_iso = "2024-05-04";
    EXPECT_EQ(gerar({nota("CTE", "77", fixture("cte.xml")), resumo}), (ResultadoRelatorio{"CTE", 2, 2}));
    const json wb = ler_xlsx(arq);
    const json& f = folha(wb, "Relatório");
    EXPECT_EQ(celula(f, "A1")["valor"], "Dorvalen — Relatório de CT-e  ·  2 documento(s), 2 linha(s)  ·  gerado em 02/01/2025 14:05");
    EXPECT_EQ(celula(f, "AA4")["valor"], "35240512345678000195550010000001001000001009 | NF 2/555 | NF /556");
    EXPECT_EQ(celula(f, "T4")["valor"], 620.5);
    EXPECT_EQ(celula(f, "B5")["valor"], "(CT-e em resumo — XML completo indisponível)");
    EXPECT_EQ(celula(f, "V6")["valor"], "=SUBTOTAL(9,V4:V5)");
    // 350 from the full document plus 50 from the stored value of the summary.
    EXPECT_EQ(celula(f, "V6")["cache"], 400);
    EXPECT_EQ(f["filtro"], "A3:AB5");
    const json& g = folha(wb, "Por emitente");
    EXPECT_EQ(celula(g, "A2")["valor"], "Transportes Rápidos");
    EXPECT_EQ(celula(g, "C2")["valor"], 2) << "rows without a key are one document each";
    EXPECT_EQ(celula(g, "D2")["valor"], 400);
    // With one issuer, TOTAL is in row 3 and row 4 is empty; a remark would stand here.
    EXPECT_TRUE(celula(g, "A5").is_null()) << "no note outside NF-e reports";
}

// Fiscal events are no documents of the report: left out, counted apart.
TEST_F(Relatorio, EventosFicamDeFora) {
    Nota doc = nota("NFE", "100", fixture("nfe_itens.xml"));
    Nota cce = nota("NFE", "101", "<procEventoNFe/>");
    // The model is still NFE, so only the identifier and the type text set here mark this note as
    // an event.
    cce.id_doc = std::string(44, '3') + "_110110_1";
    cce.tipo = "Evento 110110 \u2014 Carta de Correção";
    const ResultadoRelatorio r = gerar({doc, cce});
    EXPECT_EQ(r.documentos, 1u);
    EXPECT_EQ(r.eventos, 1u);
    EXPECT_EQ(log, std::vector<std::string>{"[Relatório] 1 evento(s) deixado(s) de fora do relatório."});
    const json wb = ler_xlsx(arq);
    const json& f = folha(wb, "Relatório");
    EXPECT_EQ(celula(f, "A1")["valor"].get<std::string>().find("Dorvalen — Relatório de NF-e  ·  1 documento(s), "), 0u);
    try {
        // With the events removed nothing is left, but the message must differ from the one for an
        // empty selection, because the user did select something.
        gerar({cce});
        ADD_FAILURE() << "a report of events only";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()),
                  "A seleção só tem eventos (cancelamentos, cartas de correção…); o relatório lista documentos.");
    }
}

TEST_F(Relatorio, NfseOrdemEEmitentes) {
    auto com = [&](const std::string& numero, std::optional<std::string> data, std::string nome, std::string doc,
                   std::optional<double> valor) {
        Nota n = nota("NFSE", numero);
        n.modelo.reset();  // rows without a model are NFS-e
        n.data_iso = std::move(data);
        n.nome_prestador = std::move(nome);
        n.cnpj_prestador = std::move(doc);
        n.valor_num = valor;
        return n;
    };
    const std::vector<Nota> notas = {
        com("99", "2024-03-01", "Alfa", "12345678000195", 10),
        com("7", std::nullopt, "Beta", "98765432000110", 30),
        com("100", "2024-03-01", "Alfa Ltda", "12345678000195", 20),
        com("10", std::nullopt, "Gama", "", 30),
        com("5", "2024-02-28", "Alfa", "12345678000195", std::nullopt),
    };
    EXPECT_EQ(gerar(notas), (ResultadoRelatorio{"NFSE", 5, 5}));
    const json wb = ler_xlsx(arq);
    const json& f = folha(wb, "Relatório");
    // Número is column G: dated rows first ("100" before "99" as text), then the undated by number as text.
    const char* ordem[] = {"5", "100", "99", "10", "7"};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(celula(f, "G" + std::to_string(4 + k))["valor"], ordem[k]) << k;
    EXPECT_TRUE(celula(f, "H4").is_null() || celula(f, "H4")["tipo"] == "vazio") << "no SIT without XML";
    EXPECT_EQ(celula(f, "I9")["valor"], "=SUBTOTAL(9,I4:I8)");
    // 10 + 30 + 20 + 30 = 90; the note without a value adds nothing and does not break the sum.
    EXPECT_EQ(celula(f, "I9")["cache"], 90);

    // Same document, other name: two issuers; equal totals keep their first appearance.
    const json& g = folha(wb, "Por emitente");
    const std::tuple<const char*, const char*, int, double> emissores[] = {
        {"Gama", "", 1, 30}, {"Beta", "98.765.432/0001-10", 1, 30}, {"Alfa Ltda", "12.345.678/0001-95", 1, 20},
        {"Alfa", "12.345.678/0001-95", 2, 10}};
    // First appearance means the order of the sorted rows, not of the input. Beta was passed
    // before Gama, but among undated rows the text "10" precedes "7", so Gama leads at equal
    // totals of 30. The two Alfa notes form one issuer with a total of 10.
    for (int i = 0; i < 4; ++i) {
        const auto& [nome, doc, qtd, total] = emissores[i];
        const std::string r = std::to_string(i + 2);
        EXPECT_EQ(celula(g, "A" + r)["valor"], nome) << r;
        EXPECT_EQ(celula(g, "B" + r)["valor"].is_null() ? "" : celula(g, "B" + r)["valor"].get<std::string>(), doc) << r;
        EXPECT_EQ(celula(g, "C" + r)["valor"], qtd) << r;
        EXPECT_EQ(celula(g, "D" + r)["valor"], total) << r;
    }
    EXPECT_EQ(celula(g, "C6")["valor"], "=SUM(C2:C5)");
    EXPECT_EQ(celula(g, "C6")["cache"], 5);
    EXPECT_EQ(celula(g, "D6")["cache"], 90);
}

TEST_F(Relatorio, CnpjsEChavesComLetras) {
    Nota a = nota("NFE", "1687", nfe_com_letras());
    EXPECT_EQ(gerar({a}), (ResultadoRelatorio{"NFE", 1, 3}));
    const json wb = ler_xlsx(arq);
    const json& f = folha(wb, "Relatório");
    // Counts how often each text occurs anywhere in the sheet, so the check does not depend on
    // columns. A text that is missing reads as 0 and fails the comparison.
    std::map<std::string, int> vistos;
    for (const auto& [ref, c] : f["celulas"].items())
        if (c["valor"].is_string()) ++vistos[c["valor"].get<std::string>()];
    EXPECT_EQ(vistos["12.ABC.345/01DE-35"], 3) << "the issuer on every item";
    EXPECT_EQ(vistos["A1.B2C.3D4/E5F6-68"], 3) << "the recipient on every item";
    EXPECT_EQ(vistos[CHAVE_NFE_LETRAS], 3) << "the key on every item";
    const json& g = folha(wb, "Por emitente");
    EXPECT_EQ(celula(g, "B2")["valor"], "12.ABC.345/01DE-35");
    EXPECT_EQ(celula(g, "C2")["valor"], 1);
}

// Fixes the order of the checks: the writer first, then an empty selection, then the types. Each
// refusal happens before the target is touched, so the old contents remain, no temporary file is
// left beside it and nothing is logged.
TEST_F(Relatorio, RecusasAntesDeEscrever) {
    gravar(arq, "antigo");
    try {
        gerar({});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Nenhuma nota selecionada.");
        // tipo_das_notas would report an empty list as mixed types, so the generator has to catch
        // the empty selection before it asks for the type.
        EXPECT_EQ(dynamic_cast<const TiposMisturados*>(&e), nullptr);
    }
    EXPECT_THROW(gerar({nota("NFE", "1"), nota("CTE", "2")}), TiposMisturados);
    EXPECT_THROW(gerar({nota("XYZ", "1")}), std::invalid_argument);
    planilha::definir_disponivel(false);
    EXPECT_THROW(gerar({}), planilha::ErroSemEscritor) << "the missing writer comes first";
    EXPECT_THROW(gerar({nota("NFE", "1"), nota("CTE", "2")}), planilha::ErroSemEscritor);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ler(arq), "antigo");
    EXPECT_EQ(nomes_em(amb.raiz()), (std::vector<std::string>{"home", "local", "relatorio.xlsx", "tmp"}));
}

TEST_F(Relatorio, ArquivoAbertoNaPlanilha) {
    gravar(arq, "antigo");
    // A lock file beside the target marks it as open in a spreadsheet program. The report must
    // then refuse to replace it and leave the lock file alone as well.
    gravar(amb.raiz() / ".~lock.relatorio.xlsx#", "x");
    EXPECT_THROW(gerar({nota("NFE", "1")}), planilha::ErroPermissao);
    EXPECT_EQ(ler(arq), "antigo");
    EXPECT_EQ(nomes_em(amb.raiz()),
              (std::vector<std::string>{".~lock.relatorio.xlsx#", "home", "local", "relatorio.xlsx", "tmp"}));
}

TEST_F(Relatorio, SemLogVaiParaASaidaPadrao) {
    xmls["1"] = "!";
    Nota n;
    n.modelo = "NFE";
    n.numero = "1";
    // Capturing starts before the call because the lines go straight to standard output when no
    // log function is given. The text is the same as in a log, with a line break added.
    testing::internal::CaptureStdout();
    gerar_relatorio({n}, [](const Nota&) -> std::optional<std::string> { throw std::runtime_error("falhou"); }, arq);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Relatório] nota 1: falhou\n");
}

}  // namespace
}  // namespace teste_export
