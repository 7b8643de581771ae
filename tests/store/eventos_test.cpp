// Fiscal events: recognised as events, filed under their own identity beside
// the document, never over it; the cancellation is reported with the
// cancelled document's number and issuer.
#include "armazenamento_apoio.hpp"

#include "store/eventos.hpp"
#include "store/importacao.hpp"
#include "store/reconhecimento.hpp"

#include "letras_apoio.hpp"

using namespace teste;
using nfse_core::Armazenamento;
using nfse_core::EventoFiscal;
using nfse_core::texto_de;

namespace {

const std::string K_NFE = "35240512345678000195550010000012341000012345";
const std::string K_CTE = "35240598765432000110570010000007891000007893";
const std::string K_NFSE = "35503082123456780001950000000000000123240500000123";

TEST(Eventos, ReconheceCadaLeiaute) {
    struct Caso {
        std::string arquivo, modelo, chave, tipo, seq;
        bool resumo;
    } casos[] = {
        {"evento_nfse_cancelamento.xml", "NFSE", K_NFSE, "101101", "1", false},
        {"proc_evento_nfe_cancelamento.xml", "NFE", K_NFE, "110111", "1", false},
        {"res_evento_nfe.xml", "NFE", K_NFE, "110111", "1", true},
        {"proc_evento_cte_cancelamento.xml", "CTE", K_CTE, "110111", "1", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.arquivo);
        const auto ev = nfse_core::reconhecer_evento(fixture(c.arquivo));
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->modelo, c.modelo);
        EXPECT_EQ(ev->chave, c.chave);
        EXPECT_EQ(ev->tipo_evento, c.tipo);
        EXPECT_EQ(ev->sequencia, c.seq);
        EXPECT_EQ(ev->resumo, c.resumo);
        EXPECT_TRUE(ev->cancela());
        EXPECT_EQ(ev->id(), c.chave + "_" + c.tipo + "_1");
    }
    // Documents are not events.
    for (const char* doc : {"nfse.xml", "nfe_proc.xml", "res_nfe.xml", "cte_proc.xml"}) {
        EXPECT_FALSE(nfse_core::reconhecer_evento(fixture(doc))) << doc;
    }
    // A correction letter is an event that cancels nothing.
    std::string cce = fixture("proc_evento_nfe_cancelamento.xml");
    cce.replace(cce.find("<tpEvento>110111"), 16, "<tpEvento>110110");
    const auto ev = nfse_core::reconhecer_evento(cce);
    ASSERT_TRUE(ev);
    EXPECT_FALSE(ev->cancela());
}

// An event of a document whose issuer's CNPJ has letters carries its key as
// it is (any case in the file), and its author keeps its letters.
TEST(Eventos, ChaveEAutorComLetras) {
    const std::string nfe = trocar(fixture("proc_evento_nfe_cancelamento.xml"),
                                   {{K_NFE, "26180812abc34501de35550010000016871922133317"},
                                    {"<CNPJ>12345678000195", "<CNPJ>12.ABC.345/01DE-35"}});
    const std::string nfse = trocar(fixture("evento_nfse_cancelamento.xml"),
                                    {{"<chNFSe>" + K_NFSE, "<chNFSe>" + CHAVE_NFSE_LETRAS},
                                     {"<CNPJAutor>12345678000195", "<CNPJAutor>12abc34501de35"}});
    const std::pair<std::string, std::string> casos[] = {{nfe, CHAVE_NFE_LETRAS}, {nfse, CHAVE_NFSE_LETRAS}};
    for (const auto& [xml, chave] : casos) {
        const auto ev = nfse_core::reconhecer_evento(xml);
        ASSERT_TRUE(ev) << chave;
        EXPECT_EQ(ev->chave, chave);
        EXPECT_EQ(ev->cnpj_autor, CNPJ_LETRAS);
        EXPECT_EQ(ev->id(), chave + "_" + ev->tipo_evento + "_1");
    }
}

class EventosArmazenados : public PastaDados {
protected:
    void SetUp() override { arm.emplace(pasta); }
    std::optional<Armazenamento> arm;
    std::vector<std::string> linhas;
    nfse_core::FuncaoLog log = [this](const std::string& l) { linhas.push_back(l); };
};

// The download files what parse_nfse gives: an NFS-e cancellation carries the
// NFS-e's key and used to replace its row (no number, no value).
TEST_F(EventosArmazenados, EventoNfseNaoSubstituiANota) {
    const std::string nota = fixture("nfse.xml");
    arm->inserir_nota(10, *nfse_core::parse_nfse(nota, CNPJ_A), nota, CNPJ_A);
    const std::string evento = fixture("evento_nfse_cancelamento.xml");
    const auto meta_evento = nfse_core::parse_nfse(evento, CNPJ_A);
    ASSERT_TRUE(meta_evento);
    const fs::path arq = arm->inserir_nota(11, *meta_evento, evento, CNPJ_A, log);

    const auto notas = arm->listar_notas();
    ASSERT_EQ(notas.size(), 2u);
    nfse_core::Nota doc, ev;
    for (const auto& n : notas) (n.id_doc == K_NFSE ? doc : ev) = n;
    EXPECT_EQ(doc.numero, "123");
    EXPECT_EQ(doc.valor, "1500.00");
    EXPECT_EQ(doc.empresa_cnpj, CNPJ_A);
    EXPECT_EQ(doc.tipo, "NFSe");
    EXPECT_EQ(ev.id_doc, K_NFSE + "_101101_1");
    EXPECT_EQ(ev.chave, ev.id_doc);
    EXPECT_EQ(ev.numero, "123");  // taken from the stored NFS-e
    EXPECT_EQ(texto_de(ev.valor), "");
    EXPECT_EQ(ev.arquivo, arq.string());
    EXPECT_EQ(arq.filename(), K_NFSE + "_101101_1.xml");
    EXPECT_EQ(ev.tipo, "Evento 101101 \u2014 Cancelamento de NFS-e");
    // The document's file is the NFS-e, not the event.
    EXPECT_NE(ler_arquivo(texto_de(doc.arquivo)).find("<nNFSe>123"), std::string::npos);
    // Totals count the value once.
    EXPECT_DOUBLE_EQ(arm->resumo().soma, 1500.0);

    const auto canc = arm->documento_cancelado(*nfse_core::reconhecer_evento(evento), CNPJ_A);
    ASSERT_TRUE(canc);
    EXPECT_EQ(canc->numero, "123");
    EXPECT_EQ(canc->cnpj_emitente, "12345678000195");
    EXPECT_EQ(canc->nome_emitente, "Prestadora Exemplo Ltda");
}

TEST_F(EventosArmazenados, EventosNfeECteAoLadoDoDocumento) {
    const std::string nfe = fixture("nfe_proc.xml");
    arm->inserir_nota(5, *nfse_core::parse_dfe_doc(nfe, "98765432000110"), nfe, "98765432000110");
    const std::string proc = fixture("proc_evento_nfe_cancelamento.xml");
    const auto ev = nfse_core::reconhecer_evento(proc);
    arm->arquivar_evento(6, *ev, proc, "98765432000110", log);
    // The distribution's summary of the same event arrives later: the full
    // event with its registration stays.
    const std::string res = fixture("res_evento_nfe.xml");
    arm->arquivar_evento(7, *nfse_core::reconhecer_evento(res), res, "98765432000110", log);
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_NE(linhas[0].find("[aviso]"), std::string::npos);
    EXPECT_NE(linhas[0].find("mantida a versão autorizada"), std::string::npos);

    EXPECT_EQ(arm->contar(), 2);
    const auto doc = arm->listar_notas({.texto = K_NFE});
    ASSERT_EQ(doc.size(), 2u);  // the search by key finds the document and its event
    for (const auto& n : doc) {
        if (n.id_doc == K_NFE) {
            EXPECT_EQ(n.tipo, "NFe");
            EXPECT_EQ(n.nsu, 5);
        } else {
            EXPECT_EQ(n.id_doc, K_NFE + "_110111_1");
            EXPECT_EQ(n.nsu, 6);
            EXPECT_EQ(n.papel, "RECEBIDA");
            EXPECT_EQ(n.modelo, "NFE");
            EXPECT_NE(ler_arquivo(texto_de(n.arquivo)).find("procEventoNFe"), std::string::npos);
        }
    }
    // Listed beside the document, counted apart from it.
    for (const auto& n : doc) EXPECT_EQ(nfse_core::eh_evento(n), n.id_doc != K_NFE) << texto_de(n.id_doc);
    const nfse_core::ResumoNotas r = arm->resumo();
    EXPECT_EQ(r.qtd, 1);
    EXPECT_EQ(r.eventos, 1);
    EXPECT_EQ(arm->resumo({.modelo = "NFE"}).qtd, 1);
    const auto canc = arm->documento_cancelado(*ev);
    ASSERT_TRUE(canc);
    EXPECT_EQ(canc->numero, "1234");
    EXPECT_EQ(canc->nome_emitente, "Distribuidora Exemplo Ltda");

    // A CT-e cancellation of a CT-e the store does not hold: filed, nothing to report.
    const std::string cte = fixture("proc_evento_cte_cancelamento.xml");
    const auto ev_cte = nfse_core::reconhecer_evento(cte);
    arm->arquivar_evento(8, *ev_cte, cte, "98765432000110", log);
    EXPECT_FALSE(arm->documento_cancelado(*ev_cte));
    EXPECT_EQ(arm->contar(), 3);
}

TEST_F(EventosArmazenados, ImportacaoArquivaEventosComoEventos) {
    const fs::path origem = amb.raiz() / "origem";
    fs::create_directories(origem);
    std::vector<fs::path> arquivos;
    for (const char* nome : {"nfse.xml", "evento_nfse_cancelamento.xml", "nfe_proc.xml",
                             "proc_evento_nfe_cancelamento.xml"}) {
        gravar_arquivo(origem / nome, fixture(nome));
        arquivos.push_back(origem / nome);
    }
    const auto r = nfse_core::importar_xmls(*arm, arquivos, {CNPJ_A}, log);
    EXPECT_EQ(r, (nfse_core::ResultadoImportacao{4, 0, 0}));
    EXPECT_EQ(arm->contar(), 4);
    bool achou = false;
    for (const auto& n : arm->listar_notas()) {
        if (n.id_doc == K_NFSE) {
            EXPECT_EQ(n.numero, "123");
            achou = true;
        }
    }
    EXPECT_TRUE(achou);
}

}  // namespace
