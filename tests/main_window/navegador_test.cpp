// The document browser in the window, on a data folder of a few hundred
// generated documents and the real NF-e, CT-e and NFS-e samples: filters,
// status line, sorting by every heading, marks, view and print through the
// shell stand-in, the folder import through the queue and the
// recurring-supplier alert.
#include "janela_teste.hpp"

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "application/constantes.hpp"
#include "application/tabela_notas.hpp"
#include "base/texto.hpp"
#include "main_window/navegador.hpp"
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"
#include "store/importacao.hpp"

namespace fs = std::filesystem;
using configuracao::Json;
using nfse_core::Nota;
using visual::Lista;
using namespace teste_janela;

namespace {

// The fourteen digits alone, as documents are stored with them. SetUp writes the same company
// punctuated in the configuration and the second one bare, so the company filter has to match both
// spellings.
const std::string EMP_A = "12345678000195";
const std::string EMP_B = "98765432000110";

std::string ler(const fs::path& p) { return teste::ler_arquivo(p); }

std::string amostra(const std::string& nome) { return teste::ler_fixture(nome); }

// The drawn row named `iid` (the test stops when there is none).
const Nota& listada(const aplicacao::EstadoApp& e, const std::string& iid) {
    // Throws instead of using an ASSERT macro, which can only leave a function returning void. The
    // reference points into the state's list of rows, so it must not be used after the list is
    // loaded again.
    const Nota* n = aplicacao::nota_por_iid(e, iid);
    if (!n) throw std::runtime_error("linha não desenhada: " + iid);
    return *n;
}

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" occurs
// once in "aaa". `sub` must not be empty, or the search would resume at the same place for ever.
std::size_t ocorrencias(const std::string& s, const std::string& sub) {
    std::size_t n = 0;
    for (auto p = s.find(sub); p != std::string::npos; p = s.find(sub, p + sub.size())) ++n;
    return n;
}

// One generated document in plain values. povoar stores it and the tests call gerada again to work
// out what the window should show, so both sides must use the same `i`. `empresa` is filled even
// for the role OUTRO, although povoar stores those documents with no company.
struct Gerada {
    std::string modelo, papel, data, numero, prestador, empresa;
    double valor;
};

// Document `i` of the generated folder: every third one issued by the
// company or without a company, three kinds, dates over 2024, values with
// cents, names with and without accents.
Gerada gerada(int i) {
    // The name lists have different lengths (6, 3 and 5) so that names, kinds and roles combine in
    // changing ways. The roles repeat every five documents: three received, one issued, one OUTRO,
    // which makes 144 received among 240.
    static const char* NOMES[] = {"Ágil Serviços", "zebra comércio", "Beta Ltda", "", "Éxito SA", "alfa me"};
    static const char* MODELOS[] = {"NFSE", "NFE", "CTE"};
    static const char* PAPEIS[] = {"RECEBIDA", "RECEBIDA", "EMITIDA", "RECEBIDA", "OUTRO"};
    char data[16];
    // The day stays between 1 and 28, so it exists in every month. For i = 13 the month is 1 + 1 =
    // 2 and the day 1 + 91 % 28 = 8, giving "2024-02-08". Year first and zero padding make
    // comparing the strings the same as comparing the dates, which the period filter case relies
    // on.
    std::snprintf(data, sizeof data, "2024-%02d-%02d", 1 + i % 12, 1 + (i * 7) % 28);
    // The values follow the order of the members of Gerada. For i = 13: NFE, RECEBIDA,
    // "2024-02-08", number "961" (1000 - 39, no prefix as 13 is not a multiple of 4), "zebra
    // comércio", EMP_A because 13 is odd, and 481 + 0.13 = 481.13.
    return {MODELOS[i % 3],
            PAPEIS[i % 5],
            data,
            (i % 4 == 0 ? "NF-" : "") + std::to_string(1000 - i * 3),
            NOMES[i % 6],
            i % 2 ? EMP_A : EMP_B,
            (i * 37 % 500) + (i % 100) / 100.0};
}

}  // namespace

// Fixture with two registered companies and an empty data folder. A test first fills the folder
// with povoar or importar_amostras, each of which opens and closes a store of its own, and only
// then calls abrir to build the window over it. The helpers that read or press widgets need that
// window.
class NavegadorTeste : public JanelaTeste {
protected:
    // A multiple of the cycle lengths used in gerada (2, 3, 4, 5, 6 and 12), so each kind, role,
    // company, name and month comes up in whole cycles and every filter case but the deliberately
    // empty one has rows to find.
    static constexpr int N_GERADAS = 240;

    void SetUp() override {
        JanelaTeste::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // configuration would still be written for a test that is not going to run.
        if (IsSkipped()) return;
        Json cfg = Json::object();
        cfg["pasta_dados"] = dados.string();
        // The same kind of number in two spellings: punctuated for Empresa A, digits alone for
        // Empresa B.
        cfg["empresas"] = Json::array({Json{{"nome", "Empresa A"}, {"cnpj", "12.345.678/0001-95"}},
                                       Json{{"nome", "Empresa B"}, {"cnpj", EMP_B}}});
        gravar_config(cfg);
    }

    // The generated documents, then the three samples as the import files them.
    void povoar(int n = N_GERADAS) {
        // Stores the first `n` documents that gerada yields and nothing else; a test that wants
        // the real samples calls importar_amostras as well. The store is closed at the end, before
        // the window opens the same folder.
        nfse_core::Armazenamento arm(dados);
        {
            // All the insertions go into one batch, confirmed once after the last. The inner block
            // ends the batch object's life before the store it refers to is closed.
            nfse_core::Armazenamento::Lote lote(arm);
            for (int i = 0; i < n; ++i) {
                const Gerada g = gerada(i);
                nfse_core::MetaDocumento m;
                // For "NFSE" the field keeps the default of MetaDocumento; only the other two
                // kinds set it.
                if (g.modelo != "NFSE") m.modelo = g.modelo;
                m.tipo = g.modelo == "NFSE" ? "NFSe" : g.modelo == "NFE" ? "NFe" : "CTe";
                // Starting from 100000 gives every key six digits, so no key is contained in
                // another. The marks test searches for one whole key and counts on a single row
                // coming back.
                m.chave = "CHAVE" + std::to_string(100000 + i);
                m.numero = g.numero;
                m.data_emissao = g.data;
                char v[32];
                // Two decimals with a point, from the binary value: 481.13 is stored as "481.13".
                std::snprintf(v, sizeof v, "%.2f", g.valor);
                m.valor = v;
                // Fourteen digits: "11" and a twelve-digit number ending in the index of the name
                // list, so each of the six names has its own supplier number.
                m.cnpj_prestador = "11" + std::to_string(100000000000 + i % 6);
                m.nome_prestador = g.prestador;
                m.papel = nfse_core::papel_do_texto(g.papel);
                // The sequence number starts at 1. The view and print test tells the imported NF-e
                // from the generated ones by its number 0, so 0 must not be used here. The index
                // inside the XML keeps every content different, and OUTRO is stored without a
                // company.
                arm.inserir_nota(i + 1, m, "<gerada n=\"" + std::to_string(i) + "\"/>", g.papel == "OUTRO" ? "" : g.empresa);
            }
            lote.confirmar();
        }
        arm.fechar();
    }

    // Imports the real samples (their company: EMP_A as the taker, when it is).
    void importar_amostras() {
        // Copies the samples to a folder of their own and runs the real import on it, with both
        // company numbers, so their roles and fields come from the XML itself. Each file keeps
        // only its name, without the "print/" part.
        const fs::path pasta = amb.raiz() / "amostras";
        fs::create_directories(pasta);
        for (const char* f : {"print/nfe_completa.xml", "print/cte_completo.xml", "print/nfse_completa.xml"})
            std::ofstream(pasta / fs::path(f).filename(), std::ios::binary) << amostra(f);
        nfse_core::Armazenamento arm(dados);
        nfse_core::importar_xmls(arm, nfse_core::listar_xmls(pasta), {EMP_A, EMP_B});
        arm.fechar();
    }

    // Valid only after abrir has built the window, as it dereferences the window's browser.
    janela::Navegador& nav() { return *app->navegador; }
    // The children of the root item "", which Tk returns in display order. Tests use the positions
    // in this list as row numbers on the screen.
    Lista linhas() { return tk_.lista(app->widgets().tabela, "children", ""); }
    std::string status() { return tk_(app->widgets().lbl_status, "cget", "-text"); }
    // The Treeview "set" command without a value reads the cell instead of writing it.
    std::string celula(const std::string& iid, const std::string& col) {
        return tk_(app->widgets().tabela, "set", iid, col);
    }
    // Reads the command attached to the heading and evaluates it, which does what a press on the
    // heading does without needing its position on the screen.
    void heading(const std::string& col) { tk_("eval", tk_(app->widgets().tabela, "heading", col, "-command")); }
    // A press of the left button on a cell, as the user makes it.
    void clicar(const std::string& iid, const std::string& col, bool duplo = false) {
        // Tk gives an empty box for a row outside the visible area, so the row is scrolled into
        // view and the display brought up to date before its position is asked for.
        tk_(app->widgets().tabela, "see", iid);
        tk_.atualizar();
        Lista bb = tk_.lista(app->widgets().tabela, "bbox", iid, col);
        ASSERT_EQ(bb.size(), 4u) << iid;
        // The box is x, y, width and height; the press goes to its centre. A box of 10 20 30 16
        // gives x = 10 + 15 = 25 and y = 20 + 8 = 28.
        const int x = std::stoi(bb[0]) + std::stoi(bb[2]) / 2, y = std::stoi(bb[1]) + std::stoi(bb[3]) / 2;
        // Presses far apart in time, so two of them never make a double click.
        tempo_ += 10000;
        // The two presses of a double click are 50 ms apart, each released after 10 ms. From the
        // time 1010000 they fall at 1010000 and 1010050, close enough for Tk to join them.
        for (int vez = 0; vez < (duplo ? 2 : 1); ++vez) {
            tk_("event", "generate", app->widgets().tabela, "<ButtonPress-1>", "-x", x, "-y", y, "-time",
                tempo_ + vez * 50);
            tk_("event", "generate", app->widgets().tabela, "<ButtonRelease-1>", "-x", x, "-y", y, "-time",
                tempo_ + vez * 50 + 10);
        }
        tk_.atualizar();
    }
    // Drains the queue until the tracked operation has ended and its end
    // message was handled.
    void esperar_operacao() {
        // Each round advances the window's clock by 150 ms, so its timers can drain the queue, and
        // then waits up to 2 ms of real time for the worker. Both conditions are needed: an ended
        // operation may still have messages in the queue. The limit of 2000 rounds lets a stuck
        // operation end in failed expectations instead of a test that hangs.
        for (int i = 0; i < 2000 && (!app->operacao.aguardar(std::chrono::milliseconds(0)) || !app->fila.vazia());
             ++i) {
            relogio.avancar(150);
            app->operacao.aguardar(std::chrono::milliseconds(2));
        }
        relogio.avancar(150);
    }
    // Time in milliseconds put on the generated mouse events. It only grows, by 10000 for each
    // clicar.
    long long tempo_ = 1000000;
    // The pages written to the private folder of the current user. With the error code, a folder
    // that does not exist gives an empty list instead of an exception, which is how a test sees
    // that no page was written. The directory gives no fixed order, so callers count the pages or
    // add them up.
    std::vector<fs::path> paginas() {
        std::vector<fs::path> r;
        const fs::path pasta = amb.raiz() / "tmp" / ("dorvalen-" + std::to_string(::geteuid()));
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(pasta, ec)) r.push_back(e.path());
        return r;
    }
};

// An event filed beside its NF-e: its row says it is an event and which,
// the status line counts it apart, and the total is the document's.
TEST_F(NavegadorTeste, EventoAoLadoDaNotaContadoAParte) {
    importar_amostras();
    {
        nfse_core::Armazenamento arm(dados);
        // The key is read from the stored NF-e and put into the event below, so that the event
        // refers to a document that is really in the folder.
        const auto notas = arm.listar_notas({.modelo = "NFE"});
        ASSERT_EQ(notas.size(), 1u);
        const std::string chave = nfse_core::texto_de(notas[0].chave);
        const std::string cce = "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><evento><infEvento>"
                                "<cOrgao>35</cOrgao><CNPJ>" + EMP_A + "</CNPJ><chNFe>" + chave +
                                "</chNFe><dhEvento>2024-05-18T09:00:00-03:00</dhEvento><tpEvento>110110</tpEvento>"
                                "<nSeqEvento>1</nSeqEvento><detEvento><descEvento>Carta de Correcao</descEvento>"
                                "<xCorrecao>Peso bruto 12,5 kg</xCorrecao></detEvento></infEvento></evento>"
                                "</procEventoNFe>";
        const auto ev = nfse_core::reconhecer_evento(cce);
        ASSERT_TRUE(ev);
        // Filed under the same company as the document and closed before the window opens, so the
        // first listing already finds it.
        arm.arquivar_evento(0, *ev, cce, EMP_A);
        arm.fechar();
    }
    auto& a = abrir();
    mostrar();
    // The start-up filter shows received documents only; with "Todas" the listing does not depend
    // on the role each sample got.
    a.var_f_papel->definir("Todas");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    tk_.atualizar();
    std::string id_evento;
    for (const std::string& iid : linhas())
        if (celula(iid, "modelo").rfind("Evento", 0) == 0) id_evento = iid;
    ASSERT_FALSE(id_evento.empty());
    // The first column tells that the row is an event and of which kind of document; the role
    // column carries the event's description taken from the XML; the value stays blank, so nothing
    // is added to the total.
    EXPECT_EQ(celula(id_evento, "modelo"), "Evento NFe");
    EXPECT_EQ(celula(id_evento, "papel"), "Carta de Correcao");  // the event's own words
    EXPECT_EQ(celula(id_evento, "valor"), "");
    EXPECT_NE(status().find(" • 1 evento(s)"), std::string::npos) << status();
    // Three samples and one event make four rows, and the line must begin with "3 nota(s)".
    // Searching backwards from position 0 finds the text only at the very start.
    EXPECT_EQ(status().rfind(std::to_string(linhas().size() - 1) + " nota(s)", 0), 0u) << status();
    EXPECT_TRUE(capturar("navegador-evento.png"));
}

// Each expected count is worked out from gerada, not written as a number, and compared with the
// rows in the table. The filter cases share one window, then an invalid date and the "Limpar"
// button are tried on what they left behind.
TEST_F(NavegadorTeste, FiltrosContagemETotal) {
    povoar();
    auto& a = abrir();
    mostrar();
    // Start-up: the received documents of every company and kind.
    int recebidas = 0;
    // The expected line comes from the same formatting function the application offers, so this
    // checks the count and the sum; the wording is checked by the folder import test, on an empty
    // list.
    double soma = 0;
    for (int i = 0; i < N_GERADAS; ++i)
        if (gerada(i).papel == "RECEBIDA") {
            ++recebidas;
            soma += gerada(i).valor;
        }
    EXPECT_EQ(linhas().size(), static_cast<std::size_t>(recebidas));
    EXPECT_EQ(status(), aplicacao::texto_status(recebidas, soma));
    // Before any heading is pressed the list is sorted by date, newest first.
    EXPECT_EQ(tk_(a.widgets().tabela, "heading", "data", "-text"), "Data  ▼");
    EXPECT_TRUE(capturar("navegador-lista.png"));

    // `mudar` acts on the filters as a user would and `aceita` says which generated documents must
    // then be listed. The cases run in order and each starts from the filters the one before left,
    // so moving or removing one changes what the next must reset.
    struct Caso {
        const char* nome;
        std::function<void()> mudar;
        std::function<bool(const Gerada&)> aceita;
    };
    auto filtrar = [&] { tk_(a.widgets().w_filtros + ".filtrar", "invoke"); };
    const std::vector<Caso> casos{
        {"modelo NFe pela lista",
         [&] {
             a.var_f_modelo->definir("NFe");
             // A variable set from code does not send the event that a choice in the list sends,
             // so the event is generated to start the listing.
             tk_("event", "generate", a.widgets().w_modelo, "<<ComboboxSelected>>");
         },
         [](const Gerada& g) { return g.papel == "RECEBIDA" && g.modelo == "NFE"; }},
        {"todas as emitidas da Empresa A",
         [&] {
             // Puts back the kind changed by the previous case. Issued by Empresa A means i % 5 =
             // 2 with `i` odd, so 7, 17, 27 and so on: 24 of the 240.
             a.var_f_modelo->definir("Todos");
             a.var_f_papel->definir("Emitidas");
             a.var_f_empresa->definir("Empresa A");
             tk_("event", "generate", a.widgets().cb_empresa, "<<ComboboxSelected>>");
         },
         [](const Gerada& g) { return g.papel == "EMITIDA" && g.empresa == EMP_A; }},
        {"período pelo Enter",
         [&] {
             a.var_f_empresa->definir("Todas");
             a.var_f_papel->definir("Todas");
             a.var_f_ini->definir("01/03/2024");
             a.var_f_fim->definir("30/04/2024");
             // Tk delivers key events to the widget that has the focus, so the field must take it
             // before the Enter key is generated.
             tk_("focus", "-force", a.widgets().w_data_fim);
             tk_.atualizar();
             tk_("event", "generate", a.widgets().w_data_fim, "<Return>");
         },
         [](const Gerada& g) { return g.data >= "2024-03-01" && g.data <= "2024-04-30"; }},
        {"busca pelo nome, sem diferença de caixa ASCII",
         [&] {
             // The period is cleared here, while role, company and kind are already open from the
             // earlier cases. The spaces around the word and its capitals must not matter: "
             // ZEBRA " finds the 40 rows of "zebra comércio".
             a.var_f_ini->definir("");
             a.var_f_fim->definir("");
             a.var_f_busca->definir("  ZEBRA ");
             filtrar();
         },
         [](const Gerada& g) { return g.prestador == "zebra comércio"; }},
        {"busca com aspas e porcentagem não lista nada a mais",
         [&] {
             // The quotes are ordinary characters of the search text. If they took part in the
             // query, the condition would hold for every row and the list would come back full
             // instead of empty.
             a.var_f_busca->definir("' OR '1'='1");
             filtrar();
         },
         [](const Gerada&) { return false; }},
    };
    for (const auto& c : casos) {
        c.mudar();
        std::size_t n = 0;
        for (int i = 0; i < N_GERADAS; ++i) n += c.aceita(gerada(i));
        // Only the number of rows is compared, and no case may open a dialog.
        EXPECT_EQ(linhas().size(), n) << c.nome;
        EXPECT_TRUE(dialogos.caixas.empty()) << c.nome;
    }

    // An invalid date warns once and changes nothing.
    const Lista antes = linhas();
    const std::string status_antes = status();
    // The last case left an empty list. With the search cleared, a listing that ran in spite of
    // the dates would bring rows back, so an unchanged table shows that none ran.
    a.var_f_busca->definir("");
    // April has 30 days and the other date has a year of three digits. Two wrong fields must still
    // give a single warning.
    a.var_f_ini->definir("31/04/2024");
    a.var_f_fim->definir("12/03/202");
    filtrar();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "aviso");
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Data inválida. Use dd/mm/aaaa.");
    EXPECT_EQ(linhas(), antes);
    EXPECT_EQ(status(), status_antes);

    // "Limpar" restores the start-up values, removes the marks and lists again.
    a.estado.marcadas = {"x", "y"};
    // The two marks set above name no listed row, so the button has to empty the whole set and not
    // just unmark the rows on the screen.
    tk_(a.widgets().w_filtros + ".limpar", "invoke");
    EXPECT_EQ(a.var_f_ini->valor(), "");
    EXPECT_EQ(a.var_f_fim->valor(), "");
    EXPECT_EQ(a.var_f_busca->valor(), "");
    EXPECT_EQ(a.var_f_papel->valor(), "Recebidas");
    EXPECT_EQ(a.var_f_empresa->valor(), "Todas");
    EXPECT_EQ(a.var_f_modelo->valor(), "Todos");
    EXPECT_TRUE(a.estado.marcadas.empty());
    EXPECT_EQ(linhas().size(), static_cast<std::size_t>(recebidas));
}

// Types into the start date one key at a time and reads the variable after each, so every
// intermediate text is checked and not just the finished date.
TEST_F(NavegadorTeste, MascaraDosCamposDeData) {
    auto& a = abrir();
    mostrar();
    tk_("focus", "-force", a.widgets().w_data_ini);
    tk_.atualizar();
    // Sends the press and the release of the key, lets the pending events run and returns the text
    // left in the field.
    auto tecla = [&](const std::string& k) {
        tk_("event", "generate", a.widgets().w_data_ini, "<KeyPress>", "-keysym", k);
        tk_("event", "generate", a.widgets().w_data_ini, "<KeyRelease>", "-keysym", k);
        tk_.atualizar();
        return a.var_f_ini->valor();
    };
    std::vector<std::string> vistos;
    // A slash appears only when a digit follows it: "12" stays "12" after the typed slash and
    // becomes "12/0" with the next digit. After eight digits the field is full, so the final 5
    // changes nothing.
    for (const char* k : {"1", "2", "slash", "0", "3", "2", "0", "2", "4", "5"}) vistos.push_back(tecla(k));
    EXPECT_EQ(vistos, (std::vector<std::string>{"1", "12", "12", "12/0", "12/03", "12/03/2", "12/03/20", "12/03/202",
                                                "12/03/2024", "12/03/2024"}));
    // Ten is the length of "12/03/2024": rewriting the text must leave the cursor at its end,
    // ready for the next key. The two Left keys then take it to 8.
    EXPECT_EQ(tk_(a.widgets().w_data_ini, "index", "insert"), "10");
    // Arrows move the cursor without a rewrite; Backspace never leaves a slash at the end.
    tecla("Left");
    tecla("Left");
    EXPECT_EQ(tk_(a.widgets().w_data_ini, "index", "insert"), "8");
    a.var_f_ini->definir("12/03/2");
    // Setting the variable does not place the cursor, and Backspace deletes what is before it.
    // Without the 2 the text would be "12/03/", and the mask drops the slash as well.
    tk_(a.widgets().w_data_ini, "icursor", "end");
    EXPECT_EQ(tecla("BackSpace"), "12/03");
}

// Presses every sorting heading twice and compares neighbouring rows. The samples are added to the
// generated documents so that real values are sorted among the regular ones.
TEST_F(NavegadorTeste, OrdenaPorCadaTitulo) {
    povoar();
    importar_amostras();
    auto& a = abrir();
    mostrar();
    a.var_f_papel->definir("Todas");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    ASSERT_GT(linhas().size(), 200u);
    // A selected row lets the check after the first sort see that the rows were drawn again, since
    // drawing them anew loses the selection.
    tk_(a.widgets().tabela, "selection", "set", linhas().front());
    for (const std::string& col : a.widgets().cols) {
        // This heading marks and unmarks rows instead of sorting.
        if (col == "sel") continue;
        // The order is judged with the application's own sort key, so the test proves that the
        // table follows the key and its direction, not that the key itself is right.
        const auto chave = aplicacao::chave_ordenacao(col, a.estado.config.empresas);
        for (bool desc : {false, true}) {
            heading(col);
            // A different heading starts ascending; the same one flips.
            EXPECT_EQ(a.estado.ordenacao, (std::pair<std::string, bool>{col, desc})) << col;
            EXPECT_EQ(tk_(a.widgets().tabela, "heading", col, "-text"),
                      a.widgets().titulos.at(col) + (desc ? "  ▼" : "  ▲"))
                << col;
            const Lista ids = linhas();
            ASSERT_EQ(ids.size(), a.estado.notas.size());
            for (std::size_t i = 1; i < ids.size(); ++i) {
                // Equal keys may stand in either order: ascending, 1 1 2 passes and 2 1 fails.
                // Comparing each pair of neighbours is enough to prove the whole list sorted.
                const auto k0 = chave(listada(a.estado, ids[i - 1]));
                const auto k1 = chave(listada(a.estado, ids[i]));
                ASSERT_FALSE(desc ? k0 < k1 : k1 < k0) << col << " linha " << i;
            }
            EXPECT_TRUE(tk_.lista(a.widgets().tabela, "selection").empty()) << col;  // a sort redraws every row
        }
    }
    EXPECT_TRUE(capturar("navegador-ordenado.png"));
    // The reload keeps the chosen sort: arrow and rows agree.
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    // The loop ended on the key column, in descending order, and the new listing must keep both.
    EXPECT_EQ(tk_(a.widgets().tabela, "heading", "chave", "-text"), "Chave de acesso  ▼");
}

// Marks belong to documents and not to the rows on the screen, so they outlive a filter that hides
// them. Thirty documents give 18 received rows, enough for the positions up to 5 used below.
TEST_F(NavegadorTeste, MarcasPelaColunaEPeloTitulo) {
    povoar(30);
    auto& a = abrir();
    mostrar();
    const Lista ids = linhas();
    ASSERT_GE(ids.size(), 6u);
    const std::string linha_total = status();

    // A press on the mark cell toggles the glyph and leaves the selection alone.
    tk_(a.widgets().tabela, "selection", "set", ids[3]);
    // The press is on row 0 while row 3 is selected, so a press that also selected its row would
    // be noticed.
    clicar(ids[0], "sel");
    EXPECT_EQ(celula(ids[0], "sel"), "☑");
    EXPECT_EQ(tk_.lista(a.widgets().tabela, "selection"), (Lista{ids[3]}));
    EXPECT_EQ(status(), "1 nota(s) marcada(s) — 👁/🖨 imprime as marcadas");
    // A press elsewhere on the row selects it and keeps the mark.
    clicar(ids[0], "numero");
    EXPECT_EQ(tk_.lista(a.widgets().tabela, "selection"), (Lista{ids[0]}));
    EXPECT_EQ(celula(ids[0], "sel"), "☑");
    clicar(ids[0], "sel");
    EXPECT_EQ(celula(ids[0], "sel"), "☐");
    EXPECT_EQ(status(), linha_total);  // no mark left: the count and total again

    // The heading marks every listed row, then unmarks them.
    heading("sel");
    for (const auto& i : ids) EXPECT_EQ(celula(i, "sel"), "☑");
    EXPECT_EQ(status(), std::to_string(ids.size()) + " nota(s) marcada(s) — 👁/🖨 imprime as marcadas");
    EXPECT_TRUE(capturar("navegador-marcas.png"));
    heading("sel");
    for (const auto& i : ids) EXPECT_EQ(celula(i, "sel"), "☐");
    EXPECT_TRUE(a.estado.marcadas.empty());

    // Three marks hidden by a filter, then one listed row marked.
    for (int i = 0; i < 3; ++i) clicar(ids[i], "sel");
    const std::set<std::string> tres(ids.begin(), ids.begin() + 3);
    // Searching for a full key leaves exactly one row, which is not among the three marked ones.
    a.var_f_busca->definir(nfse_core::texto_de(listada(a.estado, ids[5]).chave));
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    ASSERT_EQ(linhas(), (Lista{ids[5]}));
    EXPECT_EQ(aplicacao::notas_alvo(a.estado).size(), 1u);  // all marks hidden: every listed row
    clicar(ids[5], "sel");
    // The status line counts every mark, the three hidden ones included, but the documents to
    // print are only the marked ones that are listed: four marks, one target.
    EXPECT_EQ(status(), "4 nota(s) marcada(s) — 👁/🖨 imprime as marcadas");
    const auto alvo = nav()._notas_alvo();
    ASSERT_EQ(alvo.size(), 1u);
    // The file identifies a document and is also the name of its row in the table.
    EXPECT_EQ(alvo[0].arquivo, listada(a.estado, ids[5]).arquivo);
    // Listed again, the hidden marks show their glyph.
    a.var_f_busca->definir("");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(celula(ids[i], "sel"), "☑");
    EXPECT_EQ(aplicacao::notas_alvo(a.estado).size(), 4u);
    // The empty table: the heading changes no mark.
    a.var_f_busca->definir("nada-assim");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    // With no row listed there is nothing to mark or unmark, and the four marks hidden by the
    // filter must stay.
    heading("sel");
    EXPECT_EQ(a.estado.marcadas.size(), 4u);
}

TEST_F(NavegadorTeste, VisualizarEImprimirAbremAPaginaPrivada) {
    povoar(20);
    importar_amostras();
    auto& a = abrir();
    mostrar();
    a.var_f_papel->definir("Todas");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    const Lista ids = linhas();
    ASSERT_EQ(ids.size(), 23u);
    const fs::path privada = amb.raiz() / "tmp" / ("dorvalen-" + std::to_string(::geteuid()));

    // No mark, no selection: the question names every listed row; "yes" opens them all.
    dialogos.respostas = {true};
    // The queued answer "yes" is for the one question expected here. The 23 rows are the 20
    // generated documents and the three samples.
    tk_(a.widgets().w_visualizar, "invoke");
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem,
              "Nenhuma nota marcada (☑) ou selecionada.\nVisualizar/imprimir TODAS as 23 nota(s) do filtro atual?");
    ASSERT_EQ(plat.abertos.size(), 1u);
    const fs::path lote = plat.abertos[0];
    EXPECT_TRUE(lote.is_absolute());
    EXPECT_EQ(lote.parent_path(), privada);
    EXPECT_TRUE(lote.filename().string().starts_with("danfse_lote_")) << lote;
    const std::string html = ler(lote);
    // The generated XML is a single tag with nothing to lay out, so those documents come out in
    // the plain mirror layout, while each sample uses the layout of its kind.
    EXPECT_EQ(ocorrencias(html, "<div class=\"gen\">"), 20u);  // the generated ones: the mirror
    EXPECT_EQ(ocorrencias(html, "<div class=\"dfs\">"), 1u);   // the NFS-e sample
    EXPECT_NE(html.find("DANFE"), std::string::npos);
    EXPECT_NE(html.find("DACTE"), std::string::npos);
    // The script that prints on loading belongs to printing only; a page opened for viewing must
    // not have it.
    EXPECT_EQ(html.find("addEventListener('load'"), std::string::npos);
    EXPECT_NE(a.widgets().txt_log.size(), 0u);
    EXPECT_NE(tk_(a.widgets().txt_log, "get", "1.0", "end").find("Visualização: 23 documento(s) → " + lote.string()),
              std::string::npos);

    // A second batch in the same second gets a name of its own.
    dialogos.respostas = {true};
    tk_(a.widgets().w_visualizar, "invoke");
    ASSERT_EQ(plat.abertos.size(), 2u);
    EXPECT_NE(plat.abertos[1], plat.abertos[0]);
    // The first page still has its content, so the second batch wrote another file instead of
    // replacing it.
    EXPECT_EQ(ler(plat.abertos[0]), html);

    // Marks win over the selection; printing asks the browser to print.
    tk_(a.widgets().tabela, "selection", "set", Lista{ids[0], ids[1], ids[2]});
    clicar(ids[4], "sel");
    // The selection is made again after the press, so that marks and selection surely both exist
    // when the print button is invoked.
    tk_(a.widgets().tabela, "selection", "set", Lista{ids[0], ids[1], ids[2]});
    dialogos.caixas.clear();
    tk_(a.widgets().w_imprimir, "invoke");
    EXPECT_TRUE(dialogos.caixas.empty());
    ASSERT_EQ(plat.abertos.size(), 3u);
    const Nota& marcada = listada(a.estado, ids[4]);
    // A page with a single document is named after its key; the "lote" name is for several. The
    // name therefore proves that the marked row was printed and not the three selected ones.
    EXPECT_EQ(fs::path(plat.abertos[2]).filename(), "danfse_" + nfse_core::texto_de(marcada.chave) + ".html");
    EXPECT_NE(ler(plat.abertos[2]).find("addEventListener('load'"), std::string::npos);
    EXPECT_NE(tk_(a.widgets().txt_log, "get", "1.0", "end").find("Impressão: 1 documento(s) → "), std::string::npos);

    // No mark: the selection, in display order whatever order it was made in.
    clicar(ids[4], "sel");
    // The mark is gone, so the selection counts. It is given as row 7 and then row 2, and must
    // come back as 2 and then 7.
    tk_(a.widgets().tabela, "selection", "set", Lista{ids[7], ids[2]});
    EXPECT_EQ(nav().selecionados(), (std::vector<std::string>{ids[2], ids[7]}));
    tk_(a.widgets().w_visualizar, "invoke");
    ASSERT_EQ(plat.abertos.size(), 4u);
    EXPECT_EQ(ocorrencias(ler(plat.abertos[3]), "<section class=\"pg\">"), 2u);

    // A double click views the row under the pointer, even with marks elsewhere.
    clicar(ids[9], "sel");
    // With the selection removed and the mark on row 9, only the pointer's position can lead to
    // row 1.
    tk_(a.widgets().tabela, "selection", "remove", tk_.lista(a.widgets().tabela, "selection"));
    clicar(ids[1], "numero", true);
    ASSERT_EQ(plat.abertos.size(), 5u);
    EXPECT_EQ(fs::path(plat.abertos[4]).filename(),
              "danfse_" + nfse_core::texto_de(listada(a.estado, ids[1]).chave) + ".html");
    EXPECT_EQ(ler(plat.abertos[4]).find("addEventListener('load'"), std::string::npos);
    // Below the last row with nothing selected: the information box.
    tk_(a.widgets().tabela, "selection", "remove", tk_.lista(a.widgets().tabela, "selection"));
    dialogos.caixas.clear();
    // A vertical position far below the last row, so no row is under the pointer. The mark still
    // on row 9 does not replace it.
    nav()._visualizar_nfse(100000);
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Selecione uma nota na lista.");

    // A row whose XML file was deleted still prints, as the mirror, with no box.
    const Nota& nfe = *std::find_if(a.estado.notas.begin(), a.estado.notas.end(),
                                    [](const Nota& n) { return n.modelo == std::string("NFE") && n.nsu == 0; });
    // The document is the imported NF-e, the only one of its kind with sequence number 0. The
    // reference points into the list of rows, so nothing from here to the end of the test may list
    // again.
    fs::remove(*nfe.arquivo);
    dialogos.caixas.clear();
    nav()._gerar_e_abrir({nfe}, false);
    EXPECT_TRUE(dialogos.caixas.empty());
    EXPECT_NE(ler(plat.abertos.back()).find("<div class=\"gen\">"), std::string::npos);
    EXPECT_TRUE(plat.no_navegador.empty());  // the shell opened every page so far

    // The shell cannot open the page: its "file://" address goes to the web
    // browser; when that fails too, the error box and no line claiming it opened.
    plat.shell_abre = false;
    dialogos.caixas.clear();
    nav()._gerar_e_abrir({nfe}, false);
    EXPECT_TRUE(dialogos.caixas.empty());
    ASSERT_EQ(plat.no_navegador.size(), 1u);
    // The path is percent-encoded except for the listed marks, the slash among them, so the
    // folders stay separate in the address.
    EXPECT_EQ(plat.no_navegador[0], "file://" + dorvalen::texto::codificar_percentual(plat.abertos.back(), "-._~/"));
    // The text widget adds a newline of its own after the one that ends the log entry, so the last
    // written line begins two lines before "end".
    EXPECT_NE(tk_(a.widgets().txt_log, "get", "end-2l", "end-1c")
                  .find("Visualização: 1 documento(s) → " + plat.abertos.back()),
              std::string::npos);
    plat.navegador_abre = false;
    std::string log_antes = tk_(a.widgets().txt_log, "get", "1.0", "end");
    // Both ways of opening fail now. The browser is still tried, which makes two recorded
    // addresses, but the log must stay as it was because no page opened.
    nav()._gerar_e_abrir({nfe}, true);
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "erro");
    EXPECT_EQ(dialogos.caixas[0].mensagem,
              "Não foi possível gerar a visualização:\nnão foi possível abrir a página no navegador padrão.");
    EXPECT_EQ(plat.no_navegador.size(), 2u);
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end"), log_antes);
    plat.shell_abre = plat.navegador_abre = true;
    dialogos.caixas.clear();

    // A temporary folder that cannot be written: the error box, no log line.
    log_antes = tk_(a.widgets().txt_log, "get", "1.0", "end");
    ::setenv("TMPDIR", (amb.raiz() / "nao" / "existe").c_str(), 1);
    // The folder already made is removed and a plain file takes the name of a directory in the new
    // path. No directory can be created below a file, whatever the user's permissions.
    fs::remove_all(privada);
    std::ofstream(amb.raiz() / "nao") << "um arquivo no caminho";
    nav()._gerar_e_abrir({nfe}, false);
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "erro");
    // Only the start is compared, as the rest carries the reason of the failure.
    EXPECT_TRUE(dialogos.caixas[0].mensagem.starts_with("Não foi possível gerar a visualização:\n")) << dialogos.caixas[0].mensagem;
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end"), log_antes);
}

// Checks both sides of the limit: 301 documents ask first, 300 do not. The rows are all marked, so
// the question about having no mark does not come up.
TEST_F(NavegadorTeste, MaisDeTrezentasPerguntamAntes) {
    povoar(301);
    auto& a = abrir();
    a.var_f_papel->definir("Todas");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    ASSERT_EQ(linhas().size(), 301u);
    heading("sel");
    dialogos.respostas = {false};
    tk_(a.widgets().w_visualizar, "invoke");
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "São 301 documentos — a página pode ficar pesada no navegador.\nContinuar?");
    // After a "no", no page is opened and none is left on the disk: the question comes before any
    // writing.
    EXPECT_TRUE(plat.abertos.empty());
    EXPECT_TRUE(paginas().empty());
    // Exactly 300 open without a question.
    clicar(linhas().front(), "sel");
    // One row was unmarked, so 300 of the 301 remain. The earlier question is cleared to show that
    // no new one appears.
    dialogos.caixas.clear();
    tk_(a.widgets().w_visualizar, "invoke");
    EXPECT_TRUE(dialogos.caixas.empty());
    ASSERT_EQ(plat.abertos.size(), 1u);
    // Their 300 sheets are more than a browser prints at once: three parts of
    // 100, the first opened, each page leading to the next.
    const auto escritas = paginas();
    // With at most 130 sheets to a part, 300 sheets need three parts, filled evenly with 100 each
    // and not 130, 130 and 40.
    ASSERT_EQ(escritas.size(), 3u);
    EXPECT_TRUE(plat.abertos[0].ends_with("_parte_1_de_3.html")) << plat.abertos[0];
    std::size_t folhas = 0;
    // Adds the sheets of all the parts, so none is lost or repeated in number whatever order the
    // directory lists them in.
    for (const auto& p : escritas) folhas += ocorrencias(ler(p), "<section class=\"pg\">");
    EXPECT_EQ(folhas, 300u);
    const std::string primeira = ler(plat.abertos[0]);
    EXPECT_NE(primeira.find("parte 1 de 3: documentos 1 a 100 de 300"), std::string::npos);
    EXPECT_NE(primeira.find("_parte_2_de_3.html\">Próxima parte"), std::string::npos);
    EXPECT_NE(tk_(a.widgets().txt_log, "get", "1.0", "end")
                  .find("Visualização: 300 documento(s) → " + plat.abertos[0] +
                        " (3 partes de até 130 folhas; cada página leva à seguinte)"),
              std::string::npos);
}

// Runs the import from the button to the reloaded table, with the worker and the message queue in
// between. It also checks the buttons during the operation, the log and the refusal of a second
// import.
TEST_F(NavegadorTeste, ImportacaoDaPastaPelaFila) {
    auto& a = abrir();
    EXPECT_TRUE(linhas().empty());
    EXPECT_EQ(status(), "0 nota(s) • Total R$ 0,00");
    const fs::path origem = amb.raiz() / "origem";
    fs::create_directories(origem / "a" / "b");
    // Two levels down and with a capital extension, to show that the search enters subfolders and
    // ignores the case of ".XML". The text file is not counted, and the last XML is counted but
    // ignored: 3 found, 2 imported, 1 ignored.
    std::ofstream(origem / "a" / "b" / "NFE.XML", std::ios::binary) << amostra("print/nfe_completa.xml");
    std::ofstream(origem / "cte.xml", std::ios::binary) << amostra("print/cte_completo.xml");
    std::ofstream(origem / "nota.txt") << "não é xml";
    std::ofstream(origem / "outro.xml") << "<qualquer/>";

    // Cancelled chooser: nothing happens.
    tk_(a.widgets().w_importar, "invoke");
    EXPECT_FALSE(a.operacao.em_curso());
    dialogos.pastas = {origem.string()};
    tk_(a.widgets().w_importar, "invoke");
    EXPECT_EQ(dialogos.caixas.back().titulo, "Pasta onde estão os XMLs a importar");
    // Looked at before the queue is drained: the download button is already off and the stop
    // button on as soon as the import starts. Both are reversed once its end has been handled.
    EXPECT_EQ(tk_(a.widgets().btn_baixar, "instate", "disabled"), "1");
    EXPECT_EQ(tk_(a.widgets().btn_parar, "instate", "disabled"), "0");
    esperar_operacao();
    const std::string log = tk_(a.widgets().txt_log, "get", "1.0", "end");
    EXPECT_NE(log.find("Encontrados 3 arquivo(s) .xml em: " + origem.string()), std::string::npos) << log;
    EXPECT_NE(log.find("Importação concluída: 2 importada(s), 1 ignorada(s)"), std::string::npos) << log;
    // One of them no registered company received: the start-up type "Recebidas" hides it, and the log says so.
    EXPECT_NE(log.find("importada(s), 1 ignorada(s) (não eram NFS-e, NF-e nem CT-e), 0 erro(s).\n"
                       "1 de 2 nota(s) importada(s) não aparece(m) na lista com os filtros atuais: o filtro Tipo "
                       "\"Recebidas\" esconde 1. Para vê-las, escolha Tipo \"Todas\".\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(linhas().size(), 1u);
    EXPECT_EQ(tk_(a.widgets().btn_baixar, "instate", "disabled"), "0");
    EXPECT_EQ(tk_(a.widgets().btn_parar, "instate", "disabled"), "1");
    // The end message reloaded the table (every role: the samples' companies differ).
    a.var_f_papel->definir("Todas");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    EXPECT_EQ(linhas().size(), 2u);

    // While an operation runs another import is refused, status untouched.
    std::atomic<bool> solto{false};
    // An operation that lasts until the test releases it, so the refusal below does not depend on
    // timing. It reads a local variable by reference and must therefore end before the test
    // returns.
    a.operacao.iniciar("Outra…", [&](std::stop_token, const auto&) {
        while (!solto) usleep(1000);
    });
    const std::string st = status();
    dialogos.caixas.clear();
    tk_(a.widgets().w_importar, "invoke");
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Aguarde a operação atual terminar.");
    EXPECT_EQ(status(), st);
    // Releases the worker and waits for it while the variable it reads still exists.
    solto = true;
    esperar_operacao();
}

TEST_F(NavegadorTeste, ImportacaoSemEmpresaPerguntaAntes) {
    // Replaces the configuration from SetUp with one without companies. This must come before
    // abrir, which builds the window from it.
    gravar_config(Json{{"pasta_dados", dados.string()}});
    auto& a = abrir();
    const fs::path origem = amb.raiz() / "origem";
    fs::create_directories(origem);
    std::ofstream(origem / "nfe.xml", std::ios::binary) << amostra("print/nfe_completa.xml");
    // Folders and answers for two tries: the first is refused at the question and starts nothing,
    // the second goes on and imports.
    dialogos.pastas = {origem.string(), origem.string()};
    dialogos.respostas = {false, true};
    tk_(a.widgets().w_importar, "invoke");
    EXPECT_FALSE(a.operacao.em_curso());
    EXPECT_EQ(dialogos.caixas.back().mensagem,
              "Nenhuma empresa cadastrada — as notas serão importadas sem vínculo de empresa (Tipo = OUTRO).\nContinuar?");
    tk_(a.widgets().w_importar, "invoke");
    esperar_operacao();
    a.var_f_papel->definir("Outros");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    ASSERT_EQ(linhas().size(), 1u);
    // With no company to compare with, the document can be neither received nor issued.
    EXPECT_EQ(a.estado.notas[0].papel, "OUTRO");
}

// Failing to open a new data folder must not leave rows or marks of the previous one behind, as
// they would lead to documents of a store that is no longer open. The rows are marked first so
// that clearing the marks can be seen.
TEST_F(NavegadorTeste, PastaQueNaoAbreLimpaTudo) {
    povoar(10);
    auto& a = abrir();
    ASSERT_FALSE(linhas().empty());
    heading("sel");
    const fs::path arquivo = amb.raiz() / "sou_um_arquivo";
    // A regular file where a folder is expected, so opening it as the data folder fails.
    std::ofstream(arquivo) << "x";
    dialogos.pastas = {arquivo.string()};
    tk_(a.widgets().w_procurar, "invoke");
    ASSERT_EQ(dialogos.caixas.back().tipo, "erro");
    EXPECT_TRUE(dialogos.caixas.back().mensagem.starts_with("Não foi possível abrir a pasta de dados:\n"));
    EXPECT_EQ(a.arm, nullptr);
    EXPECT_TRUE(linhas().empty());
    EXPECT_TRUE(a.estado.notas.empty());
    EXPECT_TRUE(a.estado.marcadas.empty());
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(aplicacao::notas_alvo(a.estado).empty());
    // "Filtrar" changes nothing until a folder opens.
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    EXPECT_TRUE(linhas().empty());
    dialogos.caixas.clear();
    tk_(a.widgets().w_visualizar, "invoke");
    // An empty list gives this notice at once, not the question about printing every row.
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Não há notas na lista (ajuste os filtros).");
}

// A listing that fails leaves the rows shown, their identifiers, what they
// lead to and the status line as they were; the next listing that works
// shows the table's rows again.
TEST_F(NavegadorTeste, ListagemQueFalhaMantemAsLinhasMostradas) {
    povoar(10);
    auto& a = abrir();
    const Lista antes = linhas();
    ASSERT_FALSE(antes.empty());
    const std::string status_antes = status();
    // The state keeps two parallel lists, identifiers and documents. Entry i of one must belong to
    // entry i of the other, and looking up an identifier must give that very element, which is why
    // addresses are compared. The size is asserted first, so that the loop cannot run past the
    // end.
    auto confere = [&](const char* quando) {
        EXPECT_EQ(linhas(), antes) << quando;
        EXPECT_EQ(a.estado.iids, antes) << quando;
        ASSERT_EQ(a.estado.notas.size(), antes.size()) << quando;
        for (std::size_t i = 0; i < antes.size(); ++i) {
            EXPECT_EQ(aplicacao::nota_por_iid(a.estado, antes[i]), &a.estado.notas[i]) << quando;
            EXPECT_EQ(nfse_core::texto_de(a.estado.notas[i].arquivo), antes[i]) << quando;
        }
        EXPECT_EQ(status(), status_antes) << quando;
    };
    // Renaming the table makes the listing query fail while the connection stays open. Renaming it
    // back restores the same data, so the second listing must show exactly the rows from before.
    a.arm->conexao().executar("ALTER TABLE notas RENAME TO notas_fora");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    EXPECT_NE(tk_(a.widgets().txt_log, "get", "1.0", "end").find("[ERRO] Não foi possível listar as notas: "),
              std::string::npos);
    confere("após a falha");
    a.arm->conexao().executar("ALTER TABLE notas_fora RENAME TO notas");
    tk_(a.widgets().w_filtros + ".filtrar", "invoke");
    confere("após listar de novo");
}

TEST_F(NavegadorTeste, AbrirPastaDeDadosCriaEAbre) {
    auto& a = abrir();
    // Neither the folder nor its parent exists, and the name has a space: both levels must be
    // created, and the shell must get the path as it was written.
    const fs::path nova = amb.raiz() / "ainda" / "nao existe";
    a.var_pasta->definir(nova.string());
    a._abrir_pasta();
    EXPECT_TRUE(fs::is_directory(nova));
    ASSERT_EQ(plat.abertos.size(), 1u);
    EXPECT_EQ(plat.abertos[0], nova.string());
}

TEST_F(NavegadorTeste, AlertaDeFornecedorRecorrenteUmaVezPorChave) {
    {
        nfse_core::Armazenamento arm(dados);
        int nsu = 0;
        // Stores one small document. The counter goes up when the key is set, so key, number and
        // sequence number agree: the first is "K1", "1" and 1.
        auto doc = [&](const std::string& empresa, const std::string& forn, const std::string& nome, const std::string& data,
                       const std::string& papel = "RECEBIDA") {
            nfse_core::MetaDocumento m;
            m.tipo = "NFSe";
            m.chave = "K" + std::to_string(++nsu);
            m.numero = std::to_string(nsu);
            m.data_emissao = data;
            m.valor = "10.00";
            m.cnpj_prestador = forn;
            m.nome_prestador = nome;
            m.papel = nfse_core::papel_do_texto(papel);
            arm.inserir_nota(nsu, m, "<x n=\"" + std::to_string(nsu) + "\"/>", empresa);
        };
        // Started in January 2025: last month is 2024-12; the three before it 11, 10, 09.
        for (const char* mes : {"2024-09-10", "2024-10-10", "2024-11-10"}) {
            doc(EMP_A, "11111111000111", "Mensal Ltda", mes);
            doc(EMP_A, "22222222000122", "", mes);                  // no name: masked CNPJ
            doc("33333333000133", "44444444000144", "Órfã", mes);   // company no longer registered
            doc(EMP_B, "55555555000155", "Em dia", mes);
            doc(EMP_B, "66666666000166", "Emitida", mes, "EMITIDA");
        }
        // This supplier's December document arrived, so nothing is overdue. The next one has
        // September and November but not October, which is not every month. That leaves three
        // suppliers to report.
        doc(EMP_B, "55555555000155", "Em dia", "2024-12-05");
        doc(EMP_B, "77777777000177", "Falhou outubro", "2024-09-01");
        doc(EMP_B, "77777777000177", "Falhou outubro", "2024-11-01");
        arm.fechar();
    }
    const auto janeiro = [] {
        // The year counts from 1900 and the month from 0, so 125 and 0 mean January 2025. Noon in
        // the middle of the month stays clear of month limits, and -1 lets the library work out
        // daylight saving time.
        std::tm tm{};
        tm.tm_year = 125;
        tm.tm_mon = 0;
        tm.tm_mday = 15;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    };
    // The window arms the alert once, 45 s after start-up; it is run here
    // directly (the other timers of the window are not this test's business).
    auto disparar = [&](janela::App& w) {
        // Finds the alert among the window's timers, checks how it was armed and runs its function
        // at once instead of waiting. If it is not there the test fails, rather than passing with
        // no alert run.
        for (const auto& l : w.temporizadores().linhas())
            if (l.nome == "_alerta_recorrentes") {
                EXPECT_EQ(l.atraso_ms, 45000);
                EXPECT_FALSE(l.quando);
                l.alvo();
                return;
            }
        ADD_FAILURE() << "sem o temporizador do alerta";
    };
    auto& a = abrir();
    // The clock belongs to the browser of this window, so it is replaced after abrir and before
    // the alert runs, and again for the second window.
    nav().agora = janeiro;
    disparar(a);
    // One box lists all the suppliers. A missing name gives way to the formatted number, and a
    // company that is no longer registered appears as its bare digits.
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "info");
    const std::string& m = dialogos.caixas[0].mensagem;
    EXPECT_TRUE(m.starts_with("Estes fornecedores mandam nota TODO MÊS, mas a de 12/2024 ainda não chegou:\n\n")) << m;
    EXPECT_NE(m.find("• Mensal Ltda → Empresa A\n"), std::string::npos) << m;
    EXPECT_NE(m.find("• 22.222.222/0001-22 → Empresa A\n"), std::string::npos) << m;
    EXPECT_NE(m.find("• Órfã → 33333333000133\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("Em dia"), std::string::npos);
    EXPECT_EQ(m.find("Emitida"), std::string::npos);
    EXPECT_EQ(m.find("Falhou"), std::string::npos);
    const std::string log = tk_(a.widgets().txt_log, "get", "1.0", "end");
    EXPECT_NE(log.find("[Aviso] Notas mensais que ainda não chegaram (12/2024): "), std::string::npos) << log;
    const Json vistos = config_gravada()["recorrentes_vistos"];
    // One entry for each supplier reported, made of company, supplier and missing month, as in
    // "12345678000195|11111111000111|2024-12". With the month in the key, another missing month
    // makes a new entry.
    EXPECT_EQ(vistos.size(), 3u);
    EXPECT_NE(std::find(vistos.begin(), vistos.end(), EMP_A + "|11111111000111|2024-12"), vistos.end());

    // A later start in the same month alerts nothing and saves nothing.
    desmontar();
    dialogos.caixas.clear();
    // Taken after the first window is gone, so whatever it saved on closing is included. The
    // comparison at the end then shows only what the second start wrote.
    const std::string antes = ler(configuracao::ARQ_CONFIG());
    auto& b = abrir();
    nav().agora = janeiro;
    disparar(b);
    EXPECT_TRUE(dialogos.caixas.empty());
    EXPECT_EQ(ler(configuracao::ARQ_CONFIG()), antes);
}
