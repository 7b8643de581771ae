// The "✍ Manifestar…" button of the main window against the event fakes over
// mutual TLS: the rows it takes, the dialog, the branch it starts, the log
// lines the queue brings, the buttons given back and the marks in the store.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"
#include "fakes/eventos_servicos.hpp"
#include "fakes/pki_teste.hpp"
#include "main_window/janela_teste.hpp"
#include "main_window/manifestacao.hpp"
#include "application/tabela_notas.hpp"
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"

using nfse_core::Nota;
using teste_janela::JanelaTeste;

namespace {

// Plain digits, as the store and the password map use them as keys. The log shows them punctuated:
// 12345678000195 appears as 12.345.678/0001-95.
const std::string CNPJ_A = "12345678000195";
const std::string CNPJ_B = "11222333000181";

// Sends the window's events to a local HTTPS server that holds the three fake services. A test
// stores notes, puts them in the table, marks rows, answers the dialog through manifestar and
// waits with esperar_fim. It then compares the log, the requests the fakes received and the marks
// read back from the store.
class ManifestarNaJanela : public JanelaTeste {
protected:
    // The process's PKI, made before any test's temporary folders.
    static void SetUpTestSuite() { dorvalen::fakes::PkiTeste::padrao(); }
    void SetUp() override {
        JanelaTeste::SetUp();
        // A skip in the base SetUp returns from that function only, so without this check the
        // window would be opened in a test already given up.
        if (IsSkipped()) return;
        dorvalen::fakes::instalar(srv, nfe);
        dorvalen::fakes::instalar(srv, cte);
        dorvalen::fakes::instalar(srv, sefin);
        ::setenv("DORVALEN_EVENTO_NFE_PRODUCAO", srv.base().c_str(), 1);
        // The CT-e service has one address per authorizer, so the six variables all point to the
        // same local server.
        for (const char* s : {"SP", "SVRS", "MG", "MS", "MT", "PR"})
            ::setenv((std::string("DORVALEN_EVENTO_CTE_") + s + "_PRODUCAO").c_str(), srv.base().c_str(), 1);
        ::setenv("DORVALEN_SEFIN_PRODUCAO", srv.base().c_str(), 1);
        abrir();
        mostrar();
        // The window and the helpers below use the same folder, so a mark written by the worker
        // can be read back by marca.
        app->estado.config.pasta_dados = dados.string();
        auto a = configuracao::Empresa::carregar(
            {{"nome", "EMPRESA A"}, {"cnpj", CNPJ_A}, {"pfx", pki.pfx_empresa.string()}, {"ambiente", "producao"}});
        auto b = a;
        b.nome = "EMPRESA B";
        b.cnpj = CNPJ_B;
        // The two companies cover both sources of a password: B carries it in its configuration,
        // while A has none there and depends on the one kept in memory below.
        b.senha = pki.senha;  // stored password
        app->estado.config.empresas = {a, b};
        app->estado.senha_mem[CNPJ_A] = pki.senha;  // typed in this run
    }
    void linhas_da_tabela(const std::vector<Nota>& notas) {
        auto& e = app->estado;
        e.notas = notas;
        // Rebuilds the row ids so that iids[i] belongs to notas[i]. Marks are made of these ids,
        // so a test fills the table first and marks afterwards.
        aplicacao::indexar_linhas(e);
    }
    Nota guardar(const std::string& modelo, const std::string& chave, const std::string& empresa,
                 const std::string& numero) {
        nfse_core::Armazenamento arm(dados);
        nfse_core::MetaDocumento m;
        // For an NFS-e the model keeps its default and only the type names it; the other documents
        // set both.
        if (modelo != "NFSE") m.modelo = modelo;
        m.tipo = modelo;
        m.chave = chave;
        m.numero = numero;
        m.papel = nfse_core::Papel::recebida;
        arm.inserir_nota(0, m, "<doc/>", empresa);
        Nota r;
        // Reads the note back, so the test works with what the store returns and not with what was
        // passed in.
        for (const auto& n : arm.listar_notas()) {
            if (n.chave == chave) r = n;
        }
        return r;
    }
    std::string marca(const std::string& chave) {
        nfse_core::Armazenamento arm(dados);
        for (const auto& n : arm.listar_notas()) {
            // A note without an event gives an empty text and an unknown key gives "?", so a note
            // that was never stored is not taken for one without a mark.
            if (n.chave == chave) return n.manifestacao.value_or("");
        }
        return "?";
    }
    // Presses the button; `responder` runs once the dialog is open.
    void manifestar(std::function<void(janela::DialogManifestar&)> responder) {
        // The action below waits inside the dialog, so the answer has to be scheduled before it is
        // called. The 20 ms timer then fires from the dialog's own event loop.
        tk_.depois(20, [this, responder] {
            if (!app || !app->manifestacao) return;
            if (auto* d = app->manifestacao->dialogo()) responder(*d);
        });
        app->acoes.at("_manifestar")();
    }
    // Runs the window's queue until the tracked worker has ended and its
    // messages are shown.
    void esperar_fim() {
        // The limit is real time, because the worker is a real thread, while the queue runs on the
        // virtual clock. The loop therefore moves that clock by 150 ms between checks to keep the
        // messages flowing.
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!app->operacao.aguardar(std::chrono::milliseconds(0)) && std::chrono::steady_clock::now() < limite) {
            relogio.avancar(150);
            std::this_thread::yield();
        }
        // Messages posted after the loop's last drain are still in the queue when the worker ends.
        relogio.avancar(150);
        relogio.avancar(150);
    }
    std::string log_da_janela() { return tk_(app->widgets().txt_log, "get", "1.0", "end-1c"); }

    const dorvalen::fakes::PkiTeste& pki = dorvalen::fakes::PkiTeste::padrao();
    dorvalen::fakes::AmbienteTls tls{pki};
    dorvalen::fakes::EventoNfeFalso nfe;
    dorvalen::fakes::AutorizadoraCteFalsa cte;
    dorvalen::fakes::SefinFalsa sefin;
    // Declared after the three fakes it serves: members are destroyed in reverse order, so the
    // server goes first and the fakes outlive it.
    dorvalen::fakes::ServidorHttps srv{pki};
    // Replaces the program's pauses with a function that returns at once, so waits between
    // requests cost no time.
    dorvalen::relogio::Substituto sem_pausas{[](std::chrono::duration<double>) {}};
};

TEST_F(ManifestarNaJanela, DuasNfeDeDuasEmpresasDasMarcadas) {
    const std::string k1 = "35260311222333000181550010000000011000000011";
    const std::string k2 = "35260311222333000181550010000000021000000022";
    const Nota n1 = guardar("NFE", k1, CNPJ_A, "11"), n2 = guardar("NFE", k2, CNPJ_B, "22"),
               n3 = guardar("NFE", "35260311222333000181550010000000031000000033", CNPJ_A, "33");
    linhas_da_tabela({n1, n2, n3});
    // The third note stays unmarked as a control: it must get neither a request nor a mark.
    app->estado.marcadas = {app->estado.iids[0], app->estado.iids[1]};
    manifestar([this](janela::DialogManifestar& d) {
        EXPECT_EQ(d.modelo, "NFE");
        tk_(d.radios.at(1), "invoke");
        // The answers are queued before the confirmation because an empty queue answers "Não",
        // which would send nothing.
        dialogos.respostas = {true, true};
        d._ok();
    });
    // The clock has not moved yet, so the busy display is still there however fast the worker is.
    EXPECT_EQ(tk_(app->widgets().lbl_status, "cget", "-text"), "Enviando manifestação…");
    EXPECT_TRUE(tk_.booleano(app->widgets().btn_baixar, "instate", "disabled"));
    esperar_fim();
    const std::string log = log_da_janela();
    // The notes are grouped by company: two headers with one note each, then a total of 2.
    EXPECT_NE(log.find("=== Confirmada — EMPRESA A (12.345.678/0001-95) — 1 nota(s) ==="), std::string::npos) << log;
    EXPECT_NE(log.find("=== Confirmada — EMPRESA B (11.222.333/0001-81) — 1 nota(s) ==="), std::string::npos) << log;
    EXPECT_NE(log.find("### Confirmada: 2 nota(s) manifestada(s) com sucesso."), std::string::npos) << log;
    EXPECT_FALSE(tk_.booleano(app->widgets().btn_baixar, "instate", "disabled"));
    EXPECT_TRUE(app->estado.marcadas.empty());
    EXPECT_EQ(marca(k1), "Confirmada");
    EXPECT_EQ(marca(k2), "Confirmada");
    EXPECT_EQ(marca("35260311222333000181550010000000031000000033"), "");
    EXPECT_EQ(nfe.pedidos().size(), 2u);
    // The end reloads the table from the store: the rows show their event.
    std::map<std::string, std::string> coluna;
    const auto& e = app->estado;
    for (std::size_t i = 0; i < e.notas.size(); ++i)
        coluna[e.notas[i].chave.value_or("")] = tk_(app->widgets().tabela, "set", e.iids[i], "ciencia");
    EXPECT_EQ(coluna[k1], "Confirmada");
    EXPECT_EQ(coluna[k2], "Confirmada");
    EXPECT_EQ(coluna["35260311222333000181550010000000031000000033"], "");
}

// A Ciência for a note already "Confirmada": the dialog asks first ("Não"
// sends nothing), and once sent the row keeps its conclusive mark.
TEST_F(ManifestarNaJanela, CienciaSobreConfirmadaPerguntaENaoRebaixaAMarca) {
    const std::string k1 = "35260311222333000181550010000000011000000011";
    guardar("NFE", k1, CNPJ_A, "11");
    {
        nfse_core::Armazenamento arm(dados);
        arm.marcar_manifestado(k1, "2026-03-01T10:00:00", "Confirmada");
    }
    // Read again in each round, so the dialog receives the note with the mark the store holds at
    // that moment.
    const auto com_marca = [this] {
        nfse_core::Armazenamento arm(dados);
        return arm.listar_notas();
    };
    const std::string AVISO = "⚠ 1 de 1 nota(s) já tem manifestação conclusiva (Confirmada, Desconhecida ou Não "
                              "realizada). A Ciência não a substitui e a marca da nota continua a mesma.\n\nEnviar a "
                              "Ciência mesmo assim?";
    for (const bool enviar : {false, true}) {
        SCOPED_TRACE(enviar ? "Sim" : "Não");
        linhas_da_tabela(com_marca());
        app->estado.marcadas = {app->estado.iids[0]};
        // Boxes pile up over both rounds, so the first one of this round is found by the count
        // taken before it.
        const std::size_t antes = dialogos.caixas.size();
        manifestar([&](janela::DialogManifestar& d) {
            // Sending takes two yes answers, the first of them to the warning; a single "Não"
            // stops at the warning.
            dialogos.respostas = enviar ? std::deque<bool>{true, true} : std::deque<bool>{false};
            d._ok();
            // Refusing the warning leaves the dialog open, and manifestar would not return until
            // it closes.
            if (!enviar) d._fechar();
        });
        ASSERT_GT(dialogos.caixas.size(), antes);
        EXPECT_EQ(dialogos.caixas[antes].mensagem, AVISO);
        if (enviar) esperar_fim();
        // The count runs over both rounds: 0 after the refusal, then 1.
        EXPECT_EQ(nfe.pedidos().size(), enviar ? 1u : 0u);
        EXPECT_EQ(marca(k1), "Confirmada");
    }
    EXPECT_NE(log_da_janela().find("Ciência"), std::string::npos) << log_da_janela();
}

TEST_F(ManifestarNaJanela, OperacaoIniciadaDuranteODialogoRecusa) {
    const Nota n1 = guardar("NFE", "35260311222333000181550010000000011000000011", CNPJ_A, "11");
    linhas_da_tabela({n1});
    app->estado.marcadas = {app->estado.iids[0]};
    // Holds the other operation open until the test lets it go. The worker reads it by reference,
    // so the test must wait for the worker before it returns.
    std::atomic<bool> soltar{false};
    manifestar([&](janela::DialogManifestar& d) {
        // A timer's operation starts while the dialog is open.
        app->operacao.iniciar("Baixando…", [&](std::stop_token, const auto&) {
            while (!soltar) std::this_thread::yield();
        });
        dialogos.respostas = {true};
        d._ok();
    });
    // Released only after the dialog has been answered, so the operation was surely running when
    // the confirmation was refused.
    soltar = true;
    ASSERT_FALSE(dialogos.caixas.empty());
    EXPECT_EQ(dialogos.caixas.back().tipo, "info");
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Aguarde a operação atual terminar.");
    esperar_fim();
    EXPECT_TRUE(nfe.pedidos().empty());
    // With nothing marked and nothing selected there is nothing to manifest.
    linhas_da_tabela({});
    // Called directly and not through manifestar, since a message box appears and no dialog opens
    // to be answered.
    app->acoes.at("_manifestar")();
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Marque (☐ na 1ª coluna) ou selecione as notas a manifestar.");
}

TEST_F(ManifestarNaJanela, DesacordoRecusadoENfseConfirmada) {
    const std::string kc = "35260398765432000110570010000007891000000035";
    const Nota c = guardar("CTE", kc, CNPJ_A, "789");
    linhas_da_tabela({c});
    app->estado.marcadas = {app->estado.iids[0]};
    // The fake replies with rejection 755, so the request goes through but the event is refused.
    cte.roteirizar({{.corpo = dorvalen::fakes::resposta_evento_cte("755", "Rejeição: não é tomador", "")}});
    manifestar([this](janela::DialogManifestar& d) {
        tk_(d.txt, "insert", "1.0", "a carga chegou avariada");
        dialogos.respostas = {true, true};
        d._ok();
    });
    // The marks are cleared when the sending starts, not when it succeeds: the refusal has not
    // been shown yet.
    EXPECT_TRUE(app->estado.marcadas.empty());
    esperar_fim();
    std::string log = log_da_janela();
    EXPECT_NE(log.find("[CT-e] Enviando desacordo para a autorizadora SP (Produção)…\n[CT-e] ✗ Recusado: 755 Rejeição: "
                       "não é tomador — só o TOMADOR do CT-e pode registrar."),
              std::string::npos)
        << log;
    EXPECT_EQ(marca(kc), "");

    // Each key has 50 digits: the 7 of the prefix and 43 repeated ones, which differ between the
    // two notes.
    const std::string k1 = "3550308" + std::string(43, '1'), k2 = "3550308" + std::string(43, '2');
    const Nota s1 = guardar("NFSE", k1, CNPJ_A, "1"), s2 = guardar("NFSE", k2, CNPJ_B, "2");
    linhas_da_tabela({s1, s2});
    app->estado.marcadas = {app->estado.iids[0], app->estado.iids[1]};
    // The replies are used in the order of the requests. The second is an HTML page with status
    // 200, which must count as a failure, so the status alone does not confirm an event.
    sefin.roteirizar({{.status = 201, .corpo = R"({"eventoXmlGZipB64": "x"})"}, {.status = 200, .corpo = "<html>"}});
    manifestar([this](janela::DialogManifestar& d) {
        dialogos.respostas = {true, true};
        d._ok();
    });
    EXPECT_TRUE(app->estado.marcadas.empty());
    esperar_fim();
    log = log_da_janela();
    EXPECT_NE(log.find("[NFS-e] ✓ nº 1 — Confirmada (HTTP 201)\n[NFS-e] ✗ nº 2 — HTTP 200: <html>"), std::string::npos)
        << log;
    // The failure of the second note does not undo the mark of the first.
    EXPECT_EQ(marca(k1), "Confirmada");
    EXPECT_EQ(marca(k2), "");
}

}  // namespace
