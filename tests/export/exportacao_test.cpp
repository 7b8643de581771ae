/*
 * Runs the exporters on hand-built records and compares what lands on disk with exact expected
 * values: column values, CSV bytes, workbook cells read back by openpyxl, and copied XML files.
 * Every test that writes files works in folders under the fixture's temporary root, and those on
 * the CSV and XLSX exports share one list of five awkward records. Writing tests also list the
 * folder afterwards, because a correct file beside a leftover temporary one still counts as a
 * failure. The failure tests check both the exception type and that the earlier file or folder
 * survived.
 */
#include <sys/stat.h>

#include <chrono>

#include "apoio_export.hpp"
#include "export/exportacao.hpp"
#include "export/exportacao_interno.hpp"
#include "export/planilha_costura.hpp"

namespace teste_export {
namespace {

using nfse_core::Nota;

// Members initialise in declaration order, so `amb` must stay above `pasta`, whose path is derived
// from it.
struct Exportacao : ::testing::Test {
    teste::AmbienteTemporario amb;
    fs::path pasta = amb.raiz() / "saida";
    void SetUp() override { fs::create_directories(pasta); }
    // The writer override is process-wide state. Resetting it after every test, even a failed one,
    // keeps a forced "unavailable" from leaking into later XLSX tests.
    void TearDown() override { planilha::definir_disponivel(std::nullopt); }
};

// Gives each kind of export value its own text form, so one table can hold them all: text stays as
// it is, 42 becomes "#42" and no value becomes "<nada>". An empty string therefore stays distinct
// from an absent value, and a number from the same digits held as text.
std::string texto(const nfse_core::ValorExport& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return "#" + std::to_string(*n);
    return "<nada>";
}

TEST(LinhaExport, CadaColunaDoRegistro) {
    struct Caso {
        const char* nome;
        Nota nota;
        const char* titulo;
        const char* esperado;
    };
    // Sets one field through a pointer to member and leaves the rest of the record at its
    // defaults, so each row of the table depends on a single input.
    auto com = [](auto campo, auto valor) {
        Nota n;
        n.*campo = valor;
        return n;
    };
    // The ISO date is present but empty here, which must fall back to the issue date just as an
    // unset one would. The fallback text is exported unformatted, time and offset included.
    Nota so_emissao;
    so_emissao.data_iso = "";
    so_emissao.data_emissao = "2024-03-12T10:22:33-03:00";
    Nota iso_e_emissao = so_emissao;
    iso_e_emissao.data_iso = "2024-03-12";
    // Both the role and the type are filled in, so the case shows that for an event the type text
    // wins in the "Tipo" column.
    Nota evento = com(&Nota::papel, std::optional<std::string>("RECEBIDA"));
    evento.tipo = "Evento 110110 \u2014 Carta de Correção";
    // Absent values differ by column: date, number and NSU give no value, while a missing document
    // or amount gives empty text. A zero amount is still a value and prints "0,00".
    const Caso casos[] = {
        {"data ISO", com(&Nota::data_iso, std::optional<std::string>("2024-03-12")), "Data", "12/03/2024"},
        {"data com hora", com(&Nota::data_iso, std::optional<std::string>("2024-03-12T10:00")), "Data", "12/03/2024"},
        {"data em outra forma passa", com(&Nota::data_iso, std::optional<std::string>("12/03/2024")), "Data",
         "12/03/2024"},
        {"sem data_iso: data_emissao como está", so_emissao, "Data", "2024-03-12T10:22:33-03:00"},
        {"data_iso vence data_emissao", iso_e_emissao, "Data", "12/03/2024"},
        {"nenhuma data", Nota{}, "Data", "<nada>"},
        {"CNPJ", com(&Nota::cnpj_prestador, std::optional<std::string>("12345678000195")), "CNPJ/CPF Prestador",
         "12.345.678/0001-95"},
        {"CNPJ pontuado", com(&Nota::cnpj_prestador, std::optional<std::string>(" 12.345.678/0001-95 ")),
         "CNPJ/CPF Prestador", "12.345.678/0001-95"},
        {"CPF do tomador", com(&Nota::cnpj_tomador, std::optional<std::string>("12345678909")), "CNPJ/CPF Tomador",
         "123.456.789-09"},
        {"documento estrangeiro", com(&Nota::cnpj_tomador, std::optional<std::string>("NIF-998877")),
         "CNPJ/CPF Tomador", "NIF-998877"},
        {"documento ausente", Nota{}, "CNPJ/CPF Tomador", ""},
        {"valor", com(&Nota::valor_num, std::optional<double>(1234.5)), "Valor", "1.234,50"},
        {"valor zero", com(&Nota::valor_num, std::optional<double>(0.0)), "Valor", "0,00"},
        {"valor negativo", com(&Nota::valor_num, std::optional<double>(-10.0)), "Valor", "-10,00"},
        {"sem valor", Nota{}, "Valor", ""},
        {"NSU é número", com(&Nota::nsu, std::optional<std::int64_t>(42)), "NSU", "#42"},
        {"NSU nulo", Nota{}, "NSU", "<nada>"},
        {"número nulo", Nota{}, "Número", "<nada>"},
        {"papel", com(&Nota::papel, std::optional<std::string>("RECEBIDA")), "Tipo", "RECEBIDA"},
        {"evento diz qual é", evento, "Tipo", "Evento 110110 \u2014 Carta de Correção"},
        {"arquivo", com(&Nota::arquivo, std::optional<std::string>("/d/xml/a.xml")), "Arquivo", "/d/xml/a.xml"},
    };
    // Columns are looked up by title, so the table doesn't depend on their order; the CSV and XLSX
    // tests pin that.
    for (const Caso& c : casos) EXPECT_EQ(texto(nfse_core::_linha_export(c.nota)[c.titulo]), c.esperado) << c.nome;
    // An unknown title must throw, so a misspelt column name cannot pass for an empty cell.
    EXPECT_THROW((void)nfse_core::_linha_export(Nota{})["Valor total"], std::out_of_range);
}

// Five records, each stressing something different: quoting and masks, date fallback with a
// formula-like name, leading zeros with a negative amount, a leading tab with a zero amount, and
// line breaks inside a name. The CSV and XLSX tests depend on their order and number, so a change
// here moves expected rows, cells and totals.
std::vector<Nota> notas_csv() {
    Nota a;
    a.data_iso = "2024-03-12";
    a.numero = "123";
    a.nome_prestador = "Água & Cia, \"Ltda\"";
    a.cnpj_prestador = "12345678000195";
    a.cnpj_tomador = "123.456.789-09";
    a.valor_num = 1234.5;
    a.papel = "RECEBIDA";
    a.chave = "35240312345678000195550010000001231000001234";
    a.nsu = 42;
    a.arquivo = "/dados/xml/a.xml";
    Nota b;
    b.data_iso = "";
    b.data_emissao = "2024-03-12T10:22:33-03:00";
    b.nome_prestador = "=HYPERLINK(\"http://x\",\"clique\")";
    b.cnpj_prestador = "ABC123";
    b.papel = "EMITIDA";
    b.chave = "";
    // Zero is a real NSU and must come out as 0, unlike the unset one in the next record.
    b.nsu = 0;
    Nota c;
    c.numero = "0012";
    c.nome_prestador = "-1+1";
    c.valor_num = -10;
    Nota d;
    d.numero = "\t77";
    d.nome_prestador = "José;Ç";
    d.valor_num = 0;
    d.papel = "OUTRO";
    Nota e;
    e.nome_prestador = "\rLinha\nquebrada";
    e.cnpj_tomador = "@1";
    return {a, b, c, d, e};
}

TEST_F(Exportacao, CsvByteAByte) {
    const fs::path arq = pasta / "notas.csv";
    EXPECT_EQ(nfse_core::exportar_csv(notas_csv(), arq), arq);
    // The file starts with a UTF-8 byte order mark and ends each record with CRLF. The formula
    // apostrophe goes in before CSV quoting, so it sits inside the quotes in the HYPERLINK field.
    // Commas, quotes and line breaks cause quoting; a semicolon or a tab alone does not. The
    // amount -10,00 gets no apostrophe, while the name -1+1 does.
    const std::string esperado =
        "\xEF\xBB\xBF"
        "Data,Número,Prestador,CNPJ/CPF Prestador,CNPJ/CPF Tomador,Valor,Tipo,Chave de acesso,NSU,Arquivo\r\n"
        "12/03/2024,123,\"Água & Cia, \"\"Ltda\"\"\",12.345.678/0001-95,123.456.789-09,\"1.234,50\",RECEBIDA,"
        "35240312345678000195550010000001231000001234,42,/dados/xml/a.xml\r\n"
        "2024-03-12T10:22:33-03:00,,\"'=HYPERLINK(\"\"http://x\"\",\"\"clique\"\")\",ABC123,,,EMITIDA,,0,\r\n"
        ",0012,'-1+1,,,\"-10,00\",,,,\r\n"
        ",'\t77,José;Ç,,,\"0,00\",OUTRO,,,\r\n"
        ",,\"'\rLinha\nquebrada\",,'@1,,,,,\r\n";
    EXPECT_EQ(ler(arq), esperado);
    // The target must be the only entry, so any temporary file used for writing has to be gone by
    // now.
    EXPECT_EQ(nomes_em(pasta), std::vector<std::string>{"notas.csv"});
}

TEST_F(Exportacao, CsvVazioTemSoCabecalhoESubstituiOAntigo) {
    const fs::path arq = pasta / "nfse.csv";
    gravar(arq, "conteúdo antigo, bem mais comprido que o novo\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
    nfse_core::exportar_csv({}, arq);
    // Comparing the whole file shows that none of the old text survives, and that an empty list
    // still yields the mark and the header row.
    EXPECT_EQ(ler(arq),
              "\xEF\xBB\xBF"
              "Data,Número,Prestador,CNPJ/CPF Prestador,CNPJ/CPF Tomador,Valor,Tipo,Chave de acesso,NSU,Arquivo\r\n");
}

TEST(NeutralizarFormula, SoOsIniciosPerigosos) {
    // Only the very first character counts: "a=1" and " =1" pass unchanged, and text already
    // starting with an apostrophe does not gain a second one.
    const std::pair<const char*, const char*> casos[] = {
        {"=1+1", "'=1+1"}, {"+55 11", "'+55 11"}, {"-x", "'-x"},   {"@SOMA", "'@SOMA"}, {"\tx", "'\tx"},
        {"\rx", "'\rx"},   {"a=1", "a=1"},        {"", ""},       {" =1", " =1"},     {"'já", "'já"},
    };
    for (const auto& [entrada, saida] : casos) EXPECT_EQ(nfse_core::neutralizar_formula(entrada), saida) << entrada;
}

TEST_F(Exportacao, FalhasNaoDeixamArquivoPelaMetade) {
    // A folder that does not exist: nothing is created.
    EXPECT_THROW(nfse_core::exportar_csv(notas_csv(), pasta / "nao" / "existe.csv"), exportacao::ErroSaida);
    // The exporter must not create missing parent folders for a CSV, unlike the XML export, which
    // creates its destination.
    EXPECT_FALSE(fs::exists(pasta / "nao"));

    // The target open in a spreadsheet program (its lock file beside it):
    // refused as a permission failure, the old file kept whole.
    for (const char* trava : {".~lock.aberto.csv#", "~$aberto.csv"}) {
        const fs::path arq = pasta / "aberto.csv";
        gravar(arq, "antigo");
        // The lock file's mere presence triggers the refusal; its content is irrelevant.
        gravar(pasta / trava, "x");
        EXPECT_THROW(nfse_core::exportar_csv(notas_csv(), arq), exportacao::ErroPermissao) << trava;
        EXPECT_EQ(ler(arq), "antigo");
        // Removed before the listing so that only the target should remain, and so the second pass
        // tests its own lock name alone.
        fs::remove(pasta / trava);
        EXPECT_EQ(nomes_em(pasta), std::vector<std::string>{"aberto.csv"}) << "no temporary file left";
    }

    // The name of a folder cannot be replaced by a file.
    fs::create_directories(pasta / "pasta.xlsx");
    // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
    try {
        nfse_core::exportar_xlsx(notas_csv(), pasta / "pasta.xlsx");
        ADD_FAILURE() << "no error";
    } catch (const exportacao::ErroSaida& e) {
        EXPECT_NE(std::string(e.what()).find("Não foi possível substituir"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(pasta / "pasta.xlsx"));
    // The CSV left by the loop above is expected here; what must not appear is a temporary
    // workbook.
    EXPECT_EQ(nomes_em(pasta), (std::vector<std::string>{"aberto.csv", "pasta.xlsx"}));
}

TEST_F(Exportacao, XlsxSemEscritorFalhaAntesDeTocarEmArquivos) {
    // Forces the "no writer" answer whatever the build supports; TearDown lifts it.
    planilha::definir_disponivel(false);
    const fs::path arq = pasta / "nfse.xlsx";
    gravar(arq, "antigo");
    EXPECT_THROW(nfse_core::exportar_xlsx(notas_csv(), arq), nfse_core::ErroSemEscritor);
    EXPECT_EQ(ler(arq), "antigo");
    EXPECT_EQ(nomes_em(pasta), std::vector<std::string>{"nfse.xlsx"});
    // The other exports do not need it.
    EXPECT_NO_THROW(nfse_core::exportar_csv(notas_csv(), pasta / "nfse.csv"));
}

TEST_F(Exportacao, XlsxLidoDeVolta) {
    // Takes a copy of the shared records and changes two amounts, so that the total mixes
    // fractions that binary doubles cannot hold exactly.
    std::vector<Nota> notas = notas_csv();
    notas[0].valor_num = 0.1;
    notas[1].valor_num = 0.2;  // 0.1 + 0.2, -10 and 0 → -9,70
    const fs::path arq = pasta / "nfse.xlsx";
    EXPECT_EQ(nfse_core::exportar_xlsx(notas, arq), arq);
    const json wb = ler_xlsx(arq);
    // An assertion that stops the test, since everything below reads from this single sheet.
    ASSERT_EQ(wb["folhas"].size(), 1u);
    // `folha` returns a reference into `wb`, so the workbook has to stay in a named variable while
    // `f` is used.
    const json& f = folha(wb, "NFS-e");
    EXPECT_TRUE(f["congelado"].is_null());
    EXPECT_TRUE(f["filtro"].is_null());

    const char* titulos[] = {"Data",  "Número", "Prestador",       "CNPJ/CPF Prestador", "CNPJ/CPF Tomador",
                             "Valor", "Tipo",   "Chave de acesso", "NSU",                "Arquivo"};
    // `referencia` counts rows and columns from zero: (0, 0) is A1, and row index 6 further down
    // is sheet row 7.
    for (int c = 0; c < 10; ++c) {
        const json h = celula(f, planilha::referencia(0, static_cast<std::uint16_t>(c)));
        EXPECT_EQ(h["valor"], titulos[c]);
        EXPECT_TRUE(h["negrito"].get<bool>());
        EXPECT_EQ(h["formato"], "General");
    }
    // Every column holds text, "Data" and "Valor" included, except NSU.
    EXPECT_EQ(celula(f, "A2")["valor"], "12/03/2024");
    EXPECT_EQ(celula(f, "A2")["tipo"], "texto");
    EXPECT_EQ(celula(f, "F2")["valor"], "0,10");
    EXPECT_EQ(celula(f, "F2")["tipo"], "texto");
    EXPECT_FALSE(celula(f, "F2")["negrito"].get<bool>());
    // The type is checked as well as the value, because a text "42" would look the same in the
    // sheet.
    EXPECT_EQ(celula(f, "I2")["tipo"], "numero");
    EXPECT_EQ(celula(f, "I2")["valor"], 42);
    EXPECT_EQ(celula(f, "C3")["valor"], "=HYPERLINK(\"http://x\",\"clique\")");  // text, never a formula
    EXPECT_EQ(celula(f, "C3")["tipo"], "texto");
    // An NSU of zero keeps its cell, whereas the unset one in I4 leaves none.
    EXPECT_EQ(celula(f, "I3")["valor"], 0);
    // No value and empty text leave no cell at all.
    for (const char* vazia : {"B3", "E3", "H3", "J3", "A4", "I4"}) EXPECT_TRUE(celula(f, vazia).is_null()) << vazia;

    // Five records: rows 2-6, row 7 empty, the total in row 8.
    for (int c = 0; c < 10; ++c) EXPECT_TRUE(celula(f, planilha::referencia(6, static_cast<std::uint16_t>(c))).is_null());
    // The label goes in the "Prestador" column and the sum under "Valor", as text like the other
    // amounts. The fifth record has no amount and adds nothing to it.
    EXPECT_EQ(celula(f, "C8")["valor"], "TOTAL");
    EXPECT_EQ(celula(f, "F8")["valor"], "-9,70");
    EXPECT_EQ(celula(f, "F8")["tipo"], "texto");
    // All ten cells of the total row must exist and be bold, including those without a value; a
    // missing cell would make `get<bool>` throw.
    for (int c = 0; c < 10; ++c)
        EXPECT_TRUE(celula(f, planilha::referencia(7, static_cast<std::uint16_t>(c)))["negrito"].get<bool>()) << c;

    // Expected widths in column order. The tolerance of 0.72 means that 12, for example, accepts
    // 11.28 to 12.72.
    const double larguras[] = {12, 9, 34, 20, 20, 14, 10, 46, 8, 40};
    // `letras_coluna` counts from one, unlike `referencia`, hence the `c + 1`.
    for (int c = 0; c < 10; ++c)
        EXPECT_NEAR(f["larguras"][planilha::letras_coluna(c + 1)].get<double>(), larguras[c], 0.72) << c;
}

TEST_F(Exportacao, XlsxSemNotasTemTotalZero) {
    const fs::path arq = pasta / "vazio.xlsx";
    nfse_core::exportar_xlsx({}, arq);
    // Copied by value, not bound by reference: the parsed workbook is a temporary that dies at the
    // end of this statement.
    const json f = folha(ler_xlsx(arq), "NFS-e");
    EXPECT_EQ(celula(f, "A1")["valor"], "Data");
    for (int c = 0; c < 10; ++c) EXPECT_TRUE(celula(f, planilha::referencia(1, static_cast<std::uint16_t>(c))).is_null());
    EXPECT_EQ(celula(f, "C3")["valor"], "TOTAL");
    EXPECT_EQ(celula(f, "F3")["valor"], "0,00");
    // Ten header cells plus ten total cells. The blank row between them contributes none, so any
    // stray cell breaks the count.
    EXPECT_EQ(f["celulas"].size(), 20u);
}

// The masks must work by position and not demand digits: 12ABC34501DE35 becomes
// 12.ABC.345/01DE-35. The shorter "ABC123" in the shared records is left as it is.
TEST_F(Exportacao, CnpjsEChaveComLetrasNoCsvENoXlsx) {
    Nota n;
    n.data_iso = "2026-08-03";
    n.numero = "1687";
    n.nome_prestador = "Alfa";
    n.cnpj_prestador = "12ABC34501DE35";
    n.cnpj_tomador = "A1B2C3D4E5F668";
    n.valor_num = 10;
    n.papel = "RECEBIDA";
    n.chave = CHAVE_NFE_LETRAS;
    const fs::path csv = pasta / "notas.csv";
    nfse_core::exportar_csv({n}, csv);
    // Skips past the first CRLF, which drops the byte order mark and header and compares just the
    // record. NSU and file are unset, hence the two closing commas.
    EXPECT_EQ(
        ler(csv).substr(ler(csv).find("\r\n") + 2),
        "03/08/2026,1687,Alfa,12.ABC.345/01DE-35,A1.B2C.3D4/E5F6-68,\"10,00\",RECEBIDA," + CHAVE_NFE_LETRAS + ",,\r\n");

    const fs::path xlsx = pasta / "notas.xlsx";
    nfse_core::exportar_xlsx({n}, xlsx);
    const json f = folha(ler_xlsx(xlsx), "NFS-e");
    EXPECT_EQ(celula(f, "D2")["valor"], "12.ABC.345/01DE-35");
    EXPECT_EQ(celula(f, "E2")["valor"], "A1.B2C.3D4/E5F6-68");
    EXPECT_EQ(celula(f, "H2")["valor"], CHAVE_NFE_LETRAS);
}

// ---- XML copies -----------------------------------------------------------------

struct CopiasXml : Exportacao {
    // Sources live beside the destinations, not inside them, so the listings of a destination show
    // only what the export put there.
    fs::path origem = amb.raiz() / "xml";
    Nota nota(const fs::path& p) {
        Nota n;
        n.arquivo = p.string();
        return n;
    }
    // Writes a source file, creating its folders, and returns the path to hand to `nota`.
    fs::path arquivo(const std::string& rel, const std::string& conteudo) {
        gravar(origem / rel, conteudo);
        return origem / rel;
    }
};

TEST_F(CopiasXml, NomesRepetidosGanhamNumero) {
    const fs::path k1 = arquivo("111/K.xml", "<a/>"), k2 = arquivo("222/K.xml", "<b/>");
    const fs::path ab = arquivo("111/a.b.xml", "<c/>"), sem = arquivo("111/LEIAME", "d");
    const fs::path destino = amb.raiz() / "contador" / "2024-03";
    // These files were already in the destination and must keep their names and content; the
    // incoming copies are the ones renamed.
    gravar(destino / "a.b.xml", "do contador");
    gravar(destino / "LEIAME", "do contador");

    // The same source given twice is copied twice. In list order the three K files become K.xml,
    // K_2.xml and K_3.xml.
    const auto r = nfse_core::exportar_xmls({nota(k1), nota(k2), nota(k1), nota(ab), nota(sem)}, destino);
    EXPECT_EQ(r, (nfse_core::ResultadoCopias{5, 0}));
    // The number goes before the last extension, so a.b.xml gives a.b_2.xml, and at the end of a
    // name without one. The list is in byte order: capitals first, and "." before "_".
    EXPECT_EQ(nomes_em(destino),
              (std::vector<std::string>{"K.xml", "K_2.xml", "K_3.xml", "LEIAME", "LEIAME_2", "a.b.xml", "a.b_2.xml"}));
    EXPECT_EQ(ler(destino / "K.xml"), "<a/>");
    EXPECT_EQ(ler(destino / "K_2.xml"), "<b/>");
    EXPECT_EQ(ler(destino / "K_3.xml"), "<a/>");
    EXPECT_EQ(ler(destino / "a.b.xml"), "do contador");
    EXPECT_EQ(ler(destino / "a.b_2.xml"), "<c/>");
    EXPECT_EQ(ler(destino / "LEIAME_2"), "d");

    // A second export into the same folder never replaces a file.
    EXPECT_EQ(nfse_core::exportar_xmls({nota(k2)}, destino), (nfse_core::ResultadoCopias{1, 0}));
    // K.xml, K_2.xml and K_3.xml are taken, so the search goes on to the first free number.
    EXPECT_EQ(ler(destino / "K_4.xml"), "<b/>");
}

TEST_F(CopiasXml, NaPropriaPastaDoArquivo) {
    const fs::path k = arquivo("111/K.xml", "<a/>");
    // The source itself occupies K.xml in this folder, so the copy must take K_2.xml and not
    // overwrite the file it is reading.
    EXPECT_EQ(nfse_core::exportar_xmls({nota(k)}, origem / "111"), (nfse_core::ResultadoCopias{1, 0}));
    EXPECT_EQ(ler(k), "<a/>");
    EXPECT_EQ(ler(origem / "111" / "K_2.xml"), "<a/>");
}

// An event's file goes with the documents' and is counted apart.
TEST_F(CopiasXml, EventosContadosAParte) {
    const fs::path k = arquivo("K.xml", "<nfeProc/>"), e = arquivo("K_110110_1.xml", "<procEventoNFe/>");
    Nota evento = nota(e);
    evento.id_doc = std::string(44, '3') + "_110110_1";
    evento.tipo = "Evento 110110 \u2014 Carta de Correção";
    const fs::path destino = amb.raiz() / "destino";
    // The third count is for events: one document, none absent, one event. The event is not
    // included in the first count, though both files are copied.
    EXPECT_EQ(nfse_core::exportar_xmls({nota(k), evento}, destino), (nfse_core::ResultadoCopias{1, 0, 1}));
    EXPECT_EQ(nomes_em(destino), (std::vector<std::string>{"K.xml", "K_110110_1.xml"}));
}

TEST_F(CopiasXml, AusentesSoContam) {
    const fs::path k = arquivo("K.xml", "<a/>"), apagado = arquivo("apagado.xml", "x");
    fs::remove(apagado);
    Nota sem_campo, vazio, nulo;
    vazio.arquivo = "";
    const fs::path destino = amb.raiz() / "destino";
    // Four ways to have no file: two records with the field unset, one with an empty path, and one
    // whose file was deleted. None stops the export, and the valid record among them is still
    // copied.
    const auto r = nfse_core::exportar_xmls({sem_campo, nota(k), vazio, nota(apagado), nulo}, destino);
    EXPECT_EQ(r, (nfse_core::ResultadoCopias{1, 4}));
    EXPECT_EQ(nomes_em(destino), std::vector<std::string>{"K.xml"});

    const fs::path nova = amb.raiz() / "nova" / "sub";
    // An empty list still creates the destination, nested folders included.
    EXPECT_EQ(nfse_core::exportar_xmls({}, nova), (nfse_core::ResultadoCopias{0, 0}));
    EXPECT_TRUE(fs::is_directory(nova));
}

TEST_F(CopiasXml, CopiaGuardaDatasEPermissoes) {
    const fs::path k = arquivo("K.xml", "<nota/>");
    // A time 400 days back cannot be confused with the moment of copying, so equality proves that
    // the date was carried over.
    const auto quando = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(k, quando);
    fs::permissions(k, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const fs::path destino = amb.raiz() / "destino";
    nfse_core::exportar_xmls({nota(k)}, destino);
    EXPECT_EQ(fs::last_write_time(destino / "K.xml"), quando);
    // Compared with the source's actual permissions, not with the constants set above.
    EXPECT_EQ(fs::status(destino / "K.xml").permissions(), fs::status(k).permissions());
}

TEST_F(CopiasXml, DestinoQueNaoPodeSerPasta) {
    const fs::path k = arquivo("K.xml", "<a/>");
    // A plain file already holds the destination's name, so the folder cannot be created.
    gravar(amb.raiz() / "arquivo", "x");
    try {
        nfse_core::exportar_xmls({nota(k)}, amb.raiz() / "arquivo");
        ADD_FAILURE() << "no error";
    } catch (const exportacao::ErroSaida& e) {
        // `rfind` with position 0 matches only at the start, so this checks that the message
        // begins with the phrase; the rest is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Não foi possível criar a pasta ", 0), 0u) << e.what();
    }
    // A source that is a folder ends the export with its error; copies made stay.
    fs::create_directories(origem / "pasta.xml");
    const fs::path destino = amb.raiz() / "destino";
    // The good record must come first: records are copied in order, and its copy is what shows
    // that earlier work is kept when a later one fails.
    EXPECT_THROW(nfse_core::exportar_xmls({nota(k), nota(origem / "pasta.xml")}, destino), exportacao::ErroSaida);
    EXPECT_EQ(nomes_em(destino), std::vector<std::string>{"K.xml"});
}

}  // namespace
}  // namespace teste_export
