// The export and report commands from the window: the "Arquivo" menu's
// entries and the buttons, on a data folder of an NF-e with items, an NF-e
// summary, a CT-e and an NFS-e; marks, selection, an empty list, cancelled
// dialogs, the missing XLSX writer and a report file held open.
#include "base/relogio_costura.hpp"
#include "janela_teste.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "application/constantes.hpp"
#include "base/arquivos.hpp"
#include "base/relogio.hpp"
#include "export/planilha.hpp"
#include "export/planilha_costura.hpp"
#include "export/relatorios.hpp"
#include "application/tabela_notas.hpp"
#include "main_window/exportar.hpp"
#include "store/armazenamento.hpp"
#include "store/importacao.hpp"

namespace fs = std::filesystem;
using configuracao::Json;
using namespace teste_janela;

namespace {

const std::string EMP = "98765432000110";
const std::string NOME(aplicacao::APP_NOME);
const std::string TITULO_RELATORIO = NOME + " — Relatório Excel";

// A file that cannot be read gives the text "<ausente>" instead of stopping the test, so a
// comparison fails with a readable value and linhas_csv counts 0 lines.
std::string ler(const fs::path& p) { return dorvalen::ler_arquivo_inteiro(p).value_or("<ausente>"); }

// Counts CRLF line ends, so the header is included: 2 exported notes give 3. The search resumes 2
// characters on, past the pair just found.
std::size_t linhas_csv(const fs::path& p) {
    const std::string s = ler(p);
    std::size_t n = 0;
    for (std::size_t i = s.find("\r\n"); i != std::string::npos; i = s.find("\r\n", i + 2)) ++n;
    return n;
}

}  // namespace

// Gives each test a fixed clock, an output folder and scripted dialogs. A test usually calls
// abrir_com_notas, queues its answers in `dialogos`, runs a command by menu() or a button's
// invoke, and then reads the recorded boxes and the files in `saida`. Answers must be queued
// before the command, because the command runs to its end inside the invoke call.
class ExportarTeste : public JanelaTeste {
protected:
    // 2 January 2025, 14:05 UTC.
    dorvalen::relogio::Substituto relogio_fixo{{}, [] { return std::chrono::system_clock::from_time_t(1735826700); }};
    // Where the tests send their output. It starts empty, which lets the cancelled-dialog test
    // check that nothing at all was written.
    fs::path saida;

    void SetUp() override {
        JanelaTeste::SetUp();
        // A skip raised in the base SetUp only leaves that function, so it has to be checked here
        // before going on.
        if (IsSkipped()) return;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        saida = amb.raiz() / "saida";
        fs::create_directories(saida);
        Json cfg = Json::object();
        cfg["pasta_dados"] = dados.string();
        cfg["apenas_recebidas"] = false;  // the four documents play different roles for the company
        cfg["empresas"] = Json::array({Json{{"nome", "Empresa B"}, {"cnpj", EMP}}});
        gravar_config(cfg);
    }
    void TearDown() override {
        // Drops the forced "no XLSX writer" state that some tests set. The override is not part of
        // the fixture object, so it would otherwise reach the next test in the same process.
        planilha::definir_disponivel(std::nullopt);
        JanelaTeste::TearDown();
    }

    // The four documents of tests/fixtures/export, filed as the import files them.
    void povoar() {
        // The samples go to a folder of their own, and the import then files them under `dados`. A
        // fixture that cannot be read becomes a file holding "<ausente>"; the count of 4 in
        // abrir_com_notas is the check that all of them arrived.
        const fs::path pasta = amb.raiz() / "amostras";
        fs::create_directories(pasta);
        for (const char* f : {"nfe_itens.xml", "nfe_resumo.xml", "cte.xml", "nfse.xml"})
            std::ofstream(pasta / f, std::ios::binary)
                << ler(fs::path(DORVALEN_BUILD) / ".." / "tests" / "fixtures" / "export" / f);
        nfse_core::Armazenamento arm(dados);
        nfse_core::importar_xmls(arm, nfse_core::listar_xmls(pasta), {EMP});
        // Closed before the window opens on the same data folder.
        arm.fechar();
    }

    // The window on those documents. When no browser filled the table, the
    // rows are listed here as the browser lists them (same row ids).
    janela::App& abrir_com_notas() {
        // The documents must be filed before abrir(), so that the window starts on a filled
        // folder.
        povoar();
        janela::App& a = abrir();
        // The browser lists received documents first; these play every role.
        a.var_f_papel->definir("Todas");
        // Lists again, now with the role filter set just above.
        a._recarregar();
        if (a.estado.notas.empty()) {
            nfse_core::Armazenamento arm(dados);
            a.estado.notas = arm.listar_notas();
            // Rebuilds the row ids from `notas`, so it must follow the assignment. The table rows
            // are then inserted under those ids, which lets a test select a row by what iid()
            // returns.
            aplicacao::indexar_linhas(a.estado);
            for (const std::string& iid : a.estado.iids) tk_(a.widgets().tabela, "insert", "", "end", "-id", iid);
        }
        // The expected counts in the tests rest on these four: 5 CSV lines with the header, 4
        // copied XMLs.
        EXPECT_EQ(a.estado.notas.size(), 4u);
        return a;
    }
    // Writes the mark straight into the state, without a click on the table. An id that matches no
    // listed row is accepted too, and one test uses that.
    void marcar(const std::string& id) { app->estado.marcadas.insert(id); }

    // The listed row of a model ("NFE" …) whose number is `numero`.
    std::string iid(const std::string& modelo, const std::string& numero = "") {
        // `iids` runs parallel to `notas`, so the index of the matching note gives its row id. A
        // note with an empty model counts as "NFSE"; the model is dereferenced only when it has
        // text. Without `numero` the first row of the model wins, so iid("NFE") could be either
        // NF-e while iid("NFE", "100") names one.
        const auto& e = app->estado;
        for (std::size_t i = 0; i < e.notas.size(); ++i)
            if (nfse_core::texto_de(e.notas[i].modelo).empty() ? modelo == "NFSE"
                                                                 : *e.notas[i].modelo == modelo)
                if (numero.empty() || nfse_core::texto_de(e.notas[i].numero) == numero) return e.iids[i];
        // ADD_FAILURE marks the test as failed but does not end it, so an empty id is still
        // returned to the caller.
        ADD_FAILURE() << "no row " << modelo << " " << numero;
        return "";
    }

    // Runs the "Arquivo" menu entry as a click would.
    void menu(const std::string& rotulo) {
        const std::string m = app->widgets().menus.at("Arquivo");
        // "end" gives the index of the last entry, not the count, hence the `<=` in the loop.
        const int n = std::stoi(tk_(m, "index", "end"));
        for (int i = 0; i <= n; ++i) {
            // Separators have no -label option, and asking for it would raise a Tcl error.
            if (tk_(m, "type", i) != "command") continue;
            if (tk_(m, "entrycget", i, "-label") == rotulo) {
                tk_(m, "invoke", i);
                return;
            }
        }
        ADD_FAILURE() << "no menu entry " << rotulo;
    }

    // The last box shown, or a placeholder of type "nenhuma" when there was none, so a missing box
    // fails a comparison instead of calling back() on an empty vector. The reference points into
    // `caixas`: read it before the next command or clear().
    const DialogosTeste::Caixa& ultima() {
        static const DialogosTeste::Caixa nada{"nenhuma", "", ""};
        return dialogos.caixas.empty() ? nada : dialogos.caixas.back();
    }
    // Tk adds a newline at the end of the text, so the tests search this string rather than
    // compare it whole.
    std::string log_janela() { return tk_(app->widgets().txt_log, "get", "1.0", "end"); }
};

TEST_F(ExportarTeste, EntradasDoMenuArquivo) {
    abrir();
    const std::string m = app->widgets().menus.at("Arquivo");
    // An empty string stands for a separator. The list covers the first seven entries by position;
    // entries after them are not checked.
    const std::vector<std::string> esperado = {"Exportar CSV…",
                                               "Exportar Excel…",
                                               "Exportar XMLs para pasta…",
                                               "",
                                               "📊 Relatório Excel (dados dos XMLs)…",
                                               "Como funcionam os relatórios",
                                               ""};
    for (std::size_t i = 0; i < esperado.size(); ++i) {
        if (esperado[i].empty())
            EXPECT_EQ(tk_(m, "type", static_cast<int>(i)), "separator") << i;
        else
            EXPECT_EQ(tk_(m, "entrycget", static_cast<int>(i), "-label"), esperado[i]) << i;
    }
    menu("Como funcionam os relatórios");
    EXPECT_EQ(ultima().tipo, "info");
    EXPECT_EQ(ultima().titulo, NOME + " — Relatórios Excel");
    EXPECT_EQ(ultima().mensagem, relatorios::EXPLICACAO);
}

TEST_F(ExportarTeste, ListaVaziaSoAvisa) {
    abrir();
    // No documents were filed, so the list is empty. The loop below depends on that.
    ASSERT_TRUE(app->estado.notas.empty());
    const std::pair<const char*, const char*> casos[] = {
        {"Exportar CSV…", "Não há notas para exportar (marque notas ou ajuste os filtros)."},
        {"Exportar Excel…", "Não há notas para exportar (marque notas ou ajuste os filtros)."},
        {"Exportar XMLs para pasta…", "Não há notas para exportar (marque notas ou ajuste os filtros)."},
        {"📊 Relatório Excel (dados dos XMLs)…", "Não há notas na lista (ajuste os filtros)."},
    };
    for (const auto& [entrada, msg] : casos) {
        // Cleared for each entry, so a size of 1 proves that this command showed one box and no
        // more.
        dialogos.caixas.clear();
        menu(entrada);
        ASSERT_EQ(dialogos.caixas.size(), 1u) << entrada;
        EXPECT_EQ(ultima().tipo, "info") << entrada;
        EXPECT_EQ(ultima().titulo, NOME);
        EXPECT_EQ(ultima().mensagem, msg);
    }
    // `pedidos_salvar` is not cleared in the loop, so this covers all four commands: none got as
    // far as a save dialog.
    EXPECT_TRUE(dialogos.pedidos_salvar.empty());
}

TEST_F(ExportarTeste, CsvDasMarcadasOuDeTodas) {
    janela::App& a = abrir_com_notas();
    // Two marks against one selected row: the 2 in the message and the 3 lines in the file (header
    // plus 2) show that the marks decide.
    marcar(iid("CTE"));
    marcar(iid("NFSE"));
    tk_(a.widgets().tabela, "selection", "set", iid("NFE", "100"));  // the exports ignore the selection
    const fs::path arq = saida / "marcadas.csv";
    // The answer the save dialog will give; the command itself shows no real chooser.
    dialogos.arquivos = {arq.string()};
    menu("Exportar CSV…");
    ASSERT_EQ(dialogos.pedidos_salvar.size(), 1u);
    const janela::PedidoSalvar& p = dialogos.pedidos_salvar[0];
    EXPECT_EQ(p.titulo, "Exportar CSV");
    EXPECT_EQ(p.nome_inicial, "nfse.csv");
    EXPECT_EQ(p.extensao, ".csv");
    ASSERT_EQ(p.tipos.size(), 1u);
    EXPECT_EQ(p.tipos[0].nome, "CSV");
    EXPECT_EQ(p.tipos[0].padrao, "*.csv");
    EXPECT_EQ(linhas_csv(arq), 3u);
    EXPECT_EQ(ultima().tipo, "info");
    EXPECT_EQ(ultima().mensagem, "2 nota(s) exportada(s) para:\n" + arq.string());

    // Marks on rows the filter hides count for nothing: every listed row.
    a.estado.marcadas = {"/nao/listada.xml"};
    const fs::path todas = saida / "todas.csv";
    dialogos.arquivos = {todas.string()};
    tk_(a.widgets().w_csv, "invoke");
    EXPECT_EQ(linhas_csv(todas), 5u);
    EXPECT_EQ(ultima().mensagem, "4 nota(s) exportada(s) para:\n" + todas.string());
    EXPECT_TRUE(log_janela().find("[Relatório]") == std::string::npos) << "the exports write nothing to the log";
}

TEST_F(ExportarTeste, DialogoCanceladoNaoEscreveNada) {
    abrir_com_notas();
    for (const char* entrada : {"Exportar CSV…", "Exportar Excel…", "Exportar XMLs para pasta…"}) {
        dialogos.caixas.clear();
        // Both kinds of dialog get a cancel, because the CSV and Excel entries ask for a file and
        // the XML entry for a folder.
        dialogos.arquivos = {std::nullopt};
        dialogos.pastas = {std::nullopt};
        menu(entrada);
        // Only the dialog itself may appear; a cancel must bring neither a success message nor an
        // error.
        for (const auto& c : dialogos.caixas) EXPECT_TRUE(c.tipo == "salvar" || c.tipo == "pasta") << entrada << c.tipo;
    }
    // The report: "Não" to the confirmation, then a cancelled save dialog.
    marcar(iid("NFE", "100"));
    dialogos.caixas.clear();
    dialogos.respostas = {false};
    menu("📊 Relatório Excel (dados dos XMLs)…");
    // A single box means that "Não" ended the command before the save dialog.
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(ultima().tipo, "sim_nao");
    dialogos.respostas = {true};
    dialogos.arquivos = {std::nullopt};
    menu("📊 Relatório Excel (dados dos XMLs)…");
    EXPECT_EQ(ultima().tipo, "salvar");
    // Covers every cancelled command above, as they share this folder.
    EXPECT_TRUE(fs::is_empty(saida));
}

TEST_F(ExportarTeste, ExcelESemEscritorOfereceCsv) {
    janela::App& a = abrir_com_notas();
    const fs::path arq = saida / "nfse.xlsx";
    dialogos.arquivos = {arq.string()};
    // This run goes through the button and the later ones through the menu, so both ways into the
    // command are covered.
    tk_(a.widgets().w_xlsx, "invoke");
    EXPECT_EQ(dialogos.pedidos_salvar.back().titulo, "Exportar Excel");
    EXPECT_EQ(dialogos.pedidos_salvar.back().nome_inicial, "nfse.xlsx");
    EXPECT_EQ(dialogos.pedidos_salvar.back().tipos[0].padrao, "*.xlsx");
    EXPECT_TRUE(fs::file_size(arq) > 0);
    EXPECT_EQ(ultima().mensagem, "4 nota(s) exportada(s) para:\n" + arq.string());

    // Forces the writer to count as missing from here on; TearDown undoes it.
    planilha::definir_disponivel(false);
    dialogos.caixas.clear();
    // Two file answers, taken in order: the first save dialog gets x.xlsx, and after "Sim" to the
    // CSV offer the second gets nfse.csv. Only the second file may exist afterwards.
    dialogos.arquivos = {(saida / "x.xlsx").string(), (saida / "nfse.csv").string()};
    dialogos.respostas = {true};
    menu("Exportar Excel…");
    EXPECT_FALSE(fs::exists(saida / "x.xlsx"));
    EXPECT_EQ(dialogos.pedidos_salvar.back().titulo, "Exportar CSV");
    EXPECT_EQ(dialogos.pedidos_salvar.back().nome_inicial, "nfse.csv");
    EXPECT_EQ(linhas_csv(saida / "nfse.csv"), 5u);
    ASSERT_GE(dialogos.caixas.size(), 3u);
    // Index 1 because the .xlsx save dialog is recorded first; the question comes only once a file
    // has been chosen.
    const auto& pergunta = dialogos.caixas[1];
    EXPECT_EQ(pergunta.tipo, "sim_nao");
    EXPECT_EQ(pergunta.titulo, NOME);
    EXPECT_NE(pergunta.mensagem.find("Excel"), std::string::npos);
    EXPECT_NE(pergunta.mensagem.find("CSV"), std::string::npos);

    dialogos.caixas.clear();
    dialogos.arquivos = {(saida / "y.xlsx").string()};
    dialogos.respostas = {false};
    menu("Exportar Excel…");
    // The question being the last box shows that no CSV save dialog followed it.
    EXPECT_EQ(ultima().tipo, "sim_nao") << "\"Não\" ends the command";
    EXPECT_FALSE(fs::exists(saida / "y.xlsx"));
}

TEST_F(ExportarTeste, FalhaAoExportar) {
    abrir_com_notas();
    // The folder "nao" does not exist, so the file cannot be created.
    dialogos.arquivos = {(saida / "nao" / "existe.csv").string()};
    menu("Exportar CSV…");
    EXPECT_EQ(ultima().tipo, "erro");
    EXPECT_EQ(ultima().titulo, NOME);
    // rfind with position 0 tests for a prefix. The rest of the message is the error's own text,
    // which is left open here.
    EXPECT_EQ(ultima().mensagem.rfind("Falha ao exportar:\n", 0), 0u) << ultima().mensagem;

    // A plain file stands where the destination folder should be, so the copies have nowhere to
    // go.
    std::ofstream(saida / "arquivo") << "x";
    dialogos.pastas = {(saida / "arquivo").string()};
    menu("Exportar XMLs para pasta…");
    EXPECT_EQ(ultima().tipo, "erro");
    EXPECT_EQ(ultima().mensagem.rfind("Falha ao exportar XMLs:\n", 0), 0u) << ultima().mensagem;
}

// A listed event is exported with the documents and counted apart.
TEST_F(ExportarTeste, EventosContadosAParte) {
    janela::App& a = abrir_com_notas();
    const fs::path arq_evento = saida / "evento" / "K_110110_1.xml";
    fs::create_directories(arq_evento.parent_path());
    std::ofstream(arq_evento) << "<procEventoNFe/>";
    // The event is added to the window's state by hand and gets no table row; the exports work
    // from the state. Its `arquivo` must name a real file, or the XML export would count it as not
    // found.
    nfse_core::Nota ev;
    ev.id_doc = std::string(44, '3') + "_110110_1";
    ev.chave = ev.id_doc;
    ev.modelo = "NFE";
    ev.tipo = "Evento 110110 \u2014 Carta de Correção";
    ev.arquivo = arq_evento.string();
    a.estado.notas.push_back(ev);
    // Needed after the push_back, so that `iids` has an entry for the new note as well.
    aplicacao::indexar_linhas(a.estado);
    const fs::path arq = saida / "com_evento.csv";
    dialogos.arquivos = {arq.string()};
    tk_(a.widgets().w_csv, "invoke");
    // A header, 4 documents and 1 event. The file holds them together, while the message counts
    // them apart.
    EXPECT_EQ(linhas_csv(arq), 6u);
    EXPECT_EQ(ultima().mensagem, "4 nota(s) e 1 evento(s) exportados para:\n" + arq.string());
    const fs::path destino = saida / "contador";
    dialogos.pastas = {destino.string()};
    tk_(a.widgets().w_xmls, "invoke");
    EXPECT_EQ(ultima().mensagem, "4 XML(s) copiado(s) e 1 XML(s) de evento(s) para:\n" + destino.string());
}

TEST_F(ExportarTeste, CopiasDosXmls) {
    janela::App& a = abrir_com_notas();
    const fs::path destino = saida / "contador";
    dialogos.pastas = {destino.string()};
    tk_(a.widgets().w_xmls, "invoke");
    // The first box is the folder dialog, recorded with its title.
    EXPECT_EQ(dialogos.caixas.front().titulo, "Pasta de destino dos XMLs");
    EXPECT_EQ(ultima().mensagem, "4 XML(s) copiado(s) para:\n" + destino.string());

    // Removes the stored XML but leaves the note listed, so the second export has 4 notes and 3
    // files to copy.
    fs::remove(nfse_core::texto_de(aplicacao::nota_por_iid(a.estado, iid("CTE"))->arquivo));
    dialogos.pastas = {destino.string()};
    menu("Exportar XMLs para pasta…");
    EXPECT_EQ(ultima().mensagem,
              "3 XML(s) copiado(s) para:\n" + destino.string() + "\n\n(1 arquivo(s) não localizado(s) no disco.)");
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(destino)) ++n;
    // 4 files from the first export and 3 from the second. Had names been reused, the folder would
    // still hold 4.
    EXPECT_EQ(n, 7u) << "a second export never replaces the first";
}

TEST_F(ExportarTeste, RelatorioRecusaMisturaEAceitaUmTipo) {
    janela::App& a = abrir_com_notas();
    // With no marks and no selection the report takes the whole list, which mixes three types.
    menu("📊 Relatório Excel (dados dos XMLs)…");
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(ultima().tipo, "aviso");
    EXPECT_EQ(ultima().titulo, TITULO_RELATORIO);
    EXPECT_EQ(ultima().mensagem, "A seleção tem tipos diferentes (CT-e, NF-e, NFS-e).\n\n" + relatorios::EXPLICACAO);

    // Marks on the two NF-e, and a selection that the marks override.
    dialogos.caixas.clear();
    for (std::size_t i = 0; i < a.estado.notas.size(); ++i)
        if (nfse_core::texto_de(a.estado.notas[i].modelo) == "NFE") marcar(a.estado.iids[i]);
    // The CT-e is selected but not marked. If the selection counted, the types would mix or the
    // question would speak of CT-e.
    tk_(a.widgets().tabela, "selection", "set", iid("CTE"));
    const fs::path arq = saida / "relatorio.xlsx";
    dialogos.arquivos = {arq.string()};
    // The first answer confirms the report, the second agrees to open the file.
    dialogos.respostas = {true, true};
    tk_(a.widgets().w_relatorio, "invoke");
    // At least three boxes: the confirmation, the save dialog and the offer to open.
    ASSERT_GE(dialogos.caixas.size(), 3u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "sim_nao");
    EXPECT_EQ(dialogos.caixas[0].titulo, TITULO_RELATORIO);
    EXPECT_EQ(dialogos.caixas[0].mensagem,
              "Gerar relatório de NF-e com 2 documento(s)?\n\n"
              "Formato: uma linha por ITEM (produto), em ordem de DATA DE EMISSÃO, com totais e uma aba "
              "\"Por emitente\".\n\n"
              "Lembrete: o relatório é sempre de um único tipo de documento. Para outro tipo, troque o filtro "
              "\"Modelo\" e gere de novo.");
    const janela::PedidoSalvar& p = dialogos.pedidos_salvar.back();
    EXPECT_EQ(p.titulo, "Salvar relatório Excel");
    // The type and the fixed clock make the name: "nfe", then 2025-01-02 at 14:05.
    EXPECT_EQ(p.nome_inicial, "relatorio_nfe_20250102_1405.xlsx");
    EXPECT_EQ(p.extensao, ".xlsx");
    EXPECT_EQ(p.tipos[0].nome, "Excel");
    EXPECT_EQ(ultima().tipo, "sim_nao");
    EXPECT_EQ(ultima().titulo, NOME);
    // Lines are counted per item and not per document, so 2 documents can give 4 lines.
    EXPECT_EQ(ultima().mensagem, "Relatório gerado (2 documento(s), 4 linha(s)).\n\nAbrir agora?");
    EXPECT_TRUE(fs::file_size(arq) > 0);
    EXPECT_NE(log_janela().find("[Relatório] NF-e: 2 documento(s), 4 linha(s) → " + arq.string()), std::string::npos)
        << log_janela();
    // `plat` records what the program asked to open, so exactly one request must be there.
    ASSERT_EQ(plat.abertos.size(), 1u);
    EXPECT_EQ(plat.abertos[0], arq.string());
}

// The question counts the documents the report will list: a marked event
// of the same type is left out of the count, and a selection of events only
// is refused before any question.
TEST_F(ExportarTeste, RelatorioContaSoOsDocumentos) {
    janela::App& a = abrir_com_notas();
    nfse_core::Nota ev;
    ev.id_doc = std::string(44, '3') + "_110110_1";
    ev.chave = ev.id_doc;
    ev.modelo = "NFE";
    ev.tipo = "Evento 110110 \u2014 Carta de Correção";
    a.estado.notas.push_back(ev);
    aplicacao::indexar_linhas(a.estado);
    // Marks three rows, the two NF-e and the event, since the event has the model "NFE" too. The
    // question must still say 2.
    for (std::size_t i = 0; i < a.estado.notas.size(); ++i)
        if (nfse_core::texto_de(a.estado.notas[i].modelo) == "NFE") marcar(a.estado.iids[i]);
    // "Não" ends the command at the question, whose text is what is being tested.
    dialogos.respostas = {false};
    tk_(a.widgets().w_relatorio, "invoke");
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem.rfind("Gerar relatório de NF-e com 2 documento(s)?\n\n", 0), 0u)
        << dialogos.caixas[0].mensagem;

    dialogos.caixas.clear();
    a.estado.marcadas.clear();
    // The event was added last and the ids were rebuilt after that, so the last id is the event's.
    marcar(a.estado.iids.back());
    tk_(a.widgets().w_relatorio, "invoke");
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(ultima().tipo, "aviso");
    EXPECT_EQ(ultima().titulo, TITULO_RELATORIO);
    EXPECT_EQ(ultima().mensagem,
              "A seleção só tem eventos (cancelamentos, cartas de correção…); o relatório lista documentos.");
}

TEST_F(ExportarTeste, RelatorioDaSelecaoSemMarcas) {
    janela::App& a = abrir_com_notas();
    tk_(a.widgets().tabela, "selection", "set", iid("CTE"));
    const fs::path arq = saida / "cte.xlsx";
    dialogos.arquivos = {arq.string()};
    // Yes to the report, no to opening it.
    dialogos.respostas = {true, false};
    menu("📊 Relatório Excel (dados dos XMLs)…");
    EXPECT_EQ(dialogos.caixas[0].mensagem.rfind("Gerar relatório de CT-e com 1 documento(s)?", 0), 0u);
    EXPECT_EQ(dialogos.pedidos_salvar.back().nome_inicial, "relatorio_cte_20250102_1405.xlsx");
    EXPECT_EQ(ultima().mensagem, "Relatório gerado (1 documento(s), 1 linha(s)).\n\nAbrir agora?");
    EXPECT_TRUE(plat.abertos.empty()) << "\"Não\": nothing opened";

    // The selection is still the CT-e alone, so one note is returned; with every row selected the
    // same call returns all four. Types are not checked at this stage: the refusal of a mix comes
    // later in the command.
    EXPECT_EQ(a.exportar->notas_do_relatorio().size(), 1u);
    tk_(a.widgets().tabela, "selection", "set", a.estado.iids);
    EXPECT_EQ(a.exportar->notas_do_relatorio().size(), 4u);
}

TEST_F(ExportarTeste, RelatorioQueNaoPodeSerSalvo) {
    janela::App& a = abrir_com_notas();
    tk_(a.widgets().tabela, "selection", "set", iid("NFSE"));
    const fs::path arq = saida / "aberto.xlsx";
    // Old content that must survive the failed save.
    std::ofstream(arq) << "antigo";
    // A lock file beside the report, named after it, is the sign that another program has it open.
    // No real lock is held, so the refusal comes from this name.
    std::ofstream(saida / ".~lock.aberto.xlsx#") << "x";
    dialogos.arquivos = {arq.string()};
    // One answer is enough, as the command fails before it can offer to open the file.
    dialogos.respostas = {true};
    menu("📊 Relatório Excel (dados dos XMLs)…");
    EXPECT_EQ(ultima().tipo, "erro");
    EXPECT_EQ(ultima().titulo, NOME);
    EXPECT_EQ(ultima().mensagem, "Não foi possível salvar: o arquivo está aberto no Excel? Feche e tente de novo.");
    // The refused save must leave the earlier file as it was.
    EXPECT_EQ(ler(arq), "antigo");

    // The second cause of failure: no XLSX writer, with a new file name that has no lock beside
    // it.
    planilha::definir_disponivel(false);
    dialogos.arquivos = {(saida / "outro.xlsx").string()};
    dialogos.respostas = {true};
    menu("📊 Relatório Excel (dados dos XMLs)…");
    EXPECT_EQ(ultima().tipo, "erro");
    EXPECT_NE(ultima().mensagem.find("XLSX"), std::string::npos) << ultima().mensagem;
    EXPECT_FALSE(fs::exists(saida / "outro.xlsx"));
    // Checked after both attempts: neither failure may leave the log line that a finished report
    // writes.
    EXPECT_EQ(log_janela().find("[Relatório] NFS-e"), std::string::npos);
}
