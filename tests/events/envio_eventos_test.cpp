// The three event senders against the event fakes over real mutual TLS:
// the NF-e manifestation batch, the CT-e disagreement and the NFS-e event
// registration, with their requests byte for byte, their log lines and the
// marks they leave on the store.
#include <gtest/gtest.h>

#include <set>

#include "download/sessao_local.hpp"
#include "download/distribuicao.hpp"
#include "events/apoio_eventos.hpp"
#include "events/evento_cte.hpp"
#include "events/evento_nfe.hpp"
#include "events/evento_nfse.hpp"
#include "events/texto_evento.hpp"

using namespace nfse_core;
using dorvalen::fakes::RespostaFalsa;

namespace {

const std::string CNPJ_A = "12345678000195";
const std::string CNPJ_B = "11222333000181";

// The prefix has 25 digits and n is padded with zeros to 19, which makes 44. chave_nfe(7)
// therefore ends in 0007, and the log lines show such a key as 35260311…0007. No check digit is
// computed.
std::string chave_nfe(int n) {
    std::string s = std::to_string(n);
    return "3526031122233300018155001" + std::string(19 - s.size(), '0') + s;
}

// Compares `real` with the fixture `nome`; on a difference prints the text.
void igual_fixture(const std::string& real, const std::string& nome) {
    // The whole actual text is printed on a difference, so that it can be compared with the stored
    // fixture or replace it after an intended change.
    const std::string f = teste::ler_fixture("eventos/" + nome);
    EXPECT_EQ(real, f) << "=== " << nome << " real:\n" << real << "\n===";
}

class Envio : public teste::BaseEventos {
protected:
    // Each connection has its own client port, so the size of this set tells how many connections
    // the requests used.
    std::set<int> portas() const {
        std::set<int> p;
        for (const auto& r : srv.requisicoes()) p.insert(r.porta_cliente);
        return p;
    }
    std::vector<std::string> caminhos() const {
        std::vector<std::string> c;
        for (const auto& r : srv.requisicoes()) c.push_back(r.caminho);
        return c;
    }
};

// ---- NF-e batch ------------------------------------------------------------

TEST_F(Envio, LotePorEmpresaComUmaConexaoCada) {
    guardar("NFE", chave_nfe(1), CNPJ_A, "101");
    guardar("NFE", chave_nfe(2), CNPJ_B, "202");
    guardar("NFE", chave_nfe(3), CNPJ_A, "303");
    // The rows are interleaved on purpose: company A, company B, A again. The first CNPJ is
    // written with punctuation and must still join the group of the third row. The third value is
    // the number shown in the log, where an empty one becomes "?".
    const std::vector<ItemManifestacao> itens = {
        {"12.345.678/0001-95", chave_nfe(1), "101", "2025-01-01"},
        {CNPJ_B, chave_nfe(2), "202", ""},
        {CNPJ_A, chave_nfe(3), "", "2026-03-10"},
    };
    const std::vector<configuracao::Empresa> empresas = {empresa_b(), empresa_a1()};
    // Groups follow the order in which companies first appear in the rows, so A goes first
    // although the company list starts with B. The requests are thus for notes 1, 3 and 2.
    EXPECT_EQ(manifestar_varias(itens, empresas, pasta, logger(), {}, 10, "210200"), 3);
    EXPECT_EQ(linhas, (std::vector<std::string>{
                          "=== Confirmada — EMPRESA TESTE (12.345.678/0001-95) — 2 nota(s) ===",
                          "  ✓ nº 101 (35260311…0001) — Confirmada OK (135 Evento registrado e vinculado a NF-e)",
                          "  ✓ nº ? (35260311…0003) — Confirmada OK (135 Evento registrado e vinculado a NF-e)",
                          "=== Confirmada — OUTRA (11.222.333/0001-81) — 1 nota(s) ===",
                          "  ✓ nº 202 (35260311…0002) — Confirmada OK (135 Evento registrado e vinculado a NF-e)",
                          "### Confirmada: 3 nota(s) manifestada(s) com sucesso.",
                      }));
    const auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_NE(reqs[0].corpo.find(chave_nfe(1)), std::string::npos);
    EXPECT_NE(reqs[1].corpo.find(chave_nfe(3)), std::string::npos);
    EXPECT_NE(reqs[2].corpo.find(chave_nfe(2)), std::string::npos);
    // The certificate presented in the TLS handshake must belong to the company of the group; a
    // session carried over from one company to the next would show the wrong name here.
    EXPECT_EQ(reqs[0].cn_cliente, "EMPRESA TESTE LTDA:12345678000195");
    EXPECT_EQ(reqs[2].cn_cliente, "OUTRA EMPRESA:11222333000181");
    // Both notes of A share a connection, and B needs its own because the client certificate
    // differs. That gives two ports and two handshakes for three requests.
    EXPECT_EQ(reqs[0].porta_cliente, reqs[1].porta_cliente);
    EXPECT_EQ(portas().size(), 2u);
    EXPECT_EQ(srv.handshakes(), 2u);
    // There is a pause after every note, including the last one of each company: three notes,
    // three pauses.
    EXPECT_EQ(pausas, (std::vector<double>{0.3, 0.3, 0.3}));
    for (int i : {1, 2, 3}) EXPECT_EQ(marca(chave_nfe(i)), "Confirmada");
}

TEST_F(Envio, PedidoNfeExatoECabecalhos) {
    EXPECT_EQ(manifestar_varias({{CNPJ_A, chave_nfe(7), "7", ""}}, {empresa_a1()}, pasta, logger(), {}, 10, "210240",
                                "Mercadoria devolvida: \"avaria\" & atraso"),
              1);
    const auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].caminho, "/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx");
    // Only the parts that depend on the key are masked, so the rest of the envelope must match the
    // fixture byte for byte. A change of spacing, attribute order or escaping shows up here.
    igual_fixture(teste::sem_partes_da_chave(reqs[0].corpo), "envelope_nfe_210240.xml");
    EXPECT_EQ(reqs[0].header("Content-Type"),
              "application/soap+xml; charset=utf-8; "
              "action=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4/nfeRecepcaoEvento\"");
    EXPECT_EQ(reqs[0].header("SOAPAction"), "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4/nfeRecepcaoEvento");
    EXPECT_EQ(reqs[0].header("Accept"), "application/soap+xml, text/xml, */*");
    EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0");
    // The event is cut out of the SOAP envelope before it is verified. Inclusive canonicalization
    // takes in the namespaces declared by surrounding elements, so the signature must hold for the
    // event standing alone.
    const std::string env = teste::trecho(reqs[0].corpo, "<envEvento", "</envEvento>");
    std::string saida;
    EXPECT_TRUE(teste::xmlsec_aceita(env, NS_NFE, "infEvento", &saida)) << saida;
    EXPECT_EQ(marca(chave_nfe(7)), "?");  // no row stored: marking it changes nothing
}

TEST_F(Envio, RespostasDoServicoNfe) {
    struct Caso {
        std::string nome;
        // A value here is played back as the raw answer and c_stat and x_motivo go unused; when
        // empty, those two shape the answer registered for the key.
        std::optional<RespostaFalsa> roteiro;  // else the service's answer for the key
        std::string c_stat, x_motivo;
        // Compared as a prefix only, because the line for a body that is not XML goes on with the
        // parser's own message.
        std::string linha;
        // Stands for both the returned count and the mark in the store: 135, 136 and the duplicate
        // 573 count as success, everything else leaves the note unmarked. A batch without
        // retEvento falls back to the status of the batch, 215 here.
        bool marca;
        // False only for the body that cannot be parsed: that error leaves the normal path before
        // the pause is reached.
        bool pausa;
    } casos[] = {
        {"registrado", {}, "135", "Evento registrado e vinculado a NF-e",
         "  ✓ nº 1 (35260311…0009) — Ciência OK (135 Evento registrado e vinculado a NF-e)", true, true},
        {"nao vinculado", {}, "136", "Evento registrado, mas não vinculado a NF-e",
         "  ✓ nº 1 (35260311…0009) — Ciência OK (136 Evento registrado, mas não vinculado a NF-e)", true, true},
        {"duplicado", {}, "573", "Rejeição: Duplicidade de evento",
         "  ✓ nº 1 (35260311…0009) — Ciência OK (573 Rejeição: Duplicidade de evento)", true, true},
        {"recusado", {}, "650", "Rejeição: Evento de \"Ciência da Operação\" para NF-e Cancelada",
         "  ✗ nº 1 (35260311…0009) — 650 Rejeição: Evento de \"Ciência da Operação\" para NF-e Cancelada", false, true},
        {"lote sem retEvento", RespostaFalsa{.corpo = dorvalen::fakes::resposta_evento_nfe("215", "", "")}, "", "",
         "  ✗ nº 1 (35260311…0009) — 215 Lote de evento processado", false, true},
        {"http 500", RespostaFalsa{.status = 500, .corpo = std::string(250, 'z')}, "", "",
         "  ✗ nº 1 (35260311…0009) — 500 " + std::string(200, 'z'), false, true},
        {"200 que nao e xml", RespostaFalsa{.status = 200, .corpo = "<html><body>portal"}, "", "",
         "  ✗ nº 1 (35260311…0009): Resposta inválida do serviço de eventos: ", false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string chave = chave_nfe(9);
        guardar("NFE", chave, CNPJ_A);
        {
            // The inner block closes this store before the sender opens the same folder. The empty
            // label removes the mark of the previous case, which would otherwise make a failed
            // send look marked.
            nfse_core::Armazenamento arm(pasta);
            arm.marcar_manifestado(chave, "2000-01-01T00:00:00", "");
        }
        linhas.clear();
        pausas.clear();
        if (c.roteiro) nfe.roteirizar({*c.roteiro});
        else nfe.retorno(chave, c.c_stat, c.x_motivo);
        // No event code is passed, so the default applies, which the log names Ciência.
        EXPECT_EQ(manifestar_varias({{CNPJ_A, chave, "1", ""}}, {empresa_a1()}, pasta, logger()), c.marca ? 1 : 0);
        // Header, note and summary make three lines, so the line under test has index 1. The
        // assertion stops the test before a shorter log is indexed.
        ASSERT_EQ(linhas.size(), 3u);
        EXPECT_EQ(linhas[1].substr(0, c.linha.size()), c.linha);
        EXPECT_EQ(marca(chave), c.marca ? "Ciência" : "");
        EXPECT_EQ(pausas.size(), c.pausa ? 1u : 0u);
    }
}

// The ages rest on a current date of 2026-03-10 in the fixture: 2026-02-28 is exactly 10 days back
// and still within the limit, 2026-02-27 is 11 days back and over it.
TEST_F(Envio, CienciaPulaDocumentosAntigos) {
    const std::vector<ItemManifestacao> itens = {
        {CNPJ_A, chave_nfe(1), "1", "2026-02-28"},  // 10 days: sent
        {CNPJ_A, chave_nfe(2), "2", "2026-02-27"},  // 11 days: left out
        {CNPJ_A, chave_nfe(3), "3", "data ruim"},   // unreadable: sent
        {CNPJ_A, chave_nfe(4), "4", "2026-04-01"},  // future: sent
    };
    EXPECT_EQ(manifestar_varias(itens, {empresa_a1()}, pasta, logger()), 3);
    // Index 2, because the header and the line of note 1 come first.
    EXPECT_EQ(linhas[2], "  ⤳ nº 2 (35260311…0002) pulada — emitida há 11 dias (limite 10).");
    EXPECT_EQ(linhas.back(), "### Ciência: 3 nota(s) manifestada(s) com sucesso. | 1 pulada(s) por prazo (>10 dias)");
    EXPECT_EQ(srv.requisicoes().size(), 3u);
    // Four rows give three pauses: a skipped note sends nothing and does not wait.
    EXPECT_EQ(pausas.size(), 3u);
    // Other events are never left out for their age.
    linhas.clear();
    // The limit is still passed as 10, yet note 2, at 11 days, goes out as well: the age check
    // belongs to the Ciência event alone.
    EXPECT_EQ(manifestar_varias(itens, {empresa_a1()}, pasta, logger(), {}, 10, "210220"), 4);
    EXPECT_EQ(linhas.back(), "### Desconhecida: 4 nota(s) manifestada(s) com sucesso.");
}

TEST_F(Envio, ParadaEntreDocumentosEEmpresas) {
    int perguntas = 0;
    // The question is put before each company and again before each row. Calls 1 and 2 answer
    // false, so note 1 is sent; call 3, before note 2, answers true. The rows then end quietly,
    // and the "Interrompido" line comes from call 4, before company B.
    auto parar = [&] { return ++perguntas > 2; };  // group A, row 1; then stop
    const std::vector<ItemManifestacao> itens = {
        {CNPJ_A, chave_nfe(1), "1", ""}, {CNPJ_A, chave_nfe(2), "2", ""}, {CNPJ_B, chave_nfe(3), "3", ""}};
    EXPECT_EQ(manifestar_varias(itens, {empresa_a1(), empresa_b()}, pasta, logger(), parar, 10, "210200"), 1);
    EXPECT_EQ(linhas, (std::vector<std::string>{
                          "=== Confirmada — EMPRESA TESTE (12.345.678/0001-95) — 2 nota(s) ===",
                          "  ✓ nº 1 (35260311…0001) — Confirmada OK (135 Evento registrado e vinculado a NF-e)",
                          "Interrompido pelo usuário.",
                          "### Confirmada: 1 nota(s) manifestada(s) com sucesso.",
                      }));
    EXPECT_EQ(srv.requisicoes().size(), 1u);
    // A stop during the last company's rows: no "Interrompido" line.
    linhas.clear();
    // Without this reset the counter would already be past 2 and not even the first note would be
    // sent.
    perguntas = 0;
    EXPECT_EQ(manifestar_varias({itens[0], itens[1]}, {empresa_a1()}, pasta, logger(), parar, 10, "210200"), 1);
    // Header, note 1 and summary. No further company follows, so the question that writes the
    // "Interrompido" line is not asked.
    EXPECT_EQ(linhas.size(), 3u);
    EXPECT_EQ(linhas.back(), "### Confirmada: 1 nota(s) manifestada(s) com sucesso.");
}

TEST_F(Envio, EmpresasQueNaoPodemEnviar) {
    auto sem_ambiente = empresa_a1("SEM AMBIENTE");
    sem_ambiente.cnpj = "22333444000155";
    // An environment that is present but empty is an error here, not a default.
    sem_ambiente.ambiente = "";
    auto sem_cert = empresa_a1("SEM CERT");
    sem_cert.cnpj = "33444555000166";
    sem_cert.pfx = (amb.raiz() / "nao-existe.pfx").string();
    auto senha_errada = empresa_a1("SENHA ERRADA");
    senha_errada.cnpj = "44555666000177";
    // The file exists and only the password is wrong, so this company gets past the file check and
    // fails when the certificate is opened.
    senha_errada.senha = "errada";
    const std::vector<ItemManifestacao> itens = {
        {"", chave_nfe(1), "1", ""},
        {"99888777000166", chave_nfe(2), "2", ""},
        {sem_ambiente.cnpj, chave_nfe(3), "3", ""},
        {sem_cert.cnpj, chave_nfe(4), "4", ""},
        {senha_errada.cnpj, chave_nfe(5), "5", ""},
    };
    EXPECT_EQ(manifestar_varias(itens, {sem_ambiente, sem_cert, senha_errada}, pasta, logger()), 0);
    // Two unknown CNPJs, one line each for the two companies refused early, a header and an error
    // for the wrong password, and the summary: 2 + 2 + 2 + 1 = 7. A company that fails does not
    // stop those after it.
    ASSERT_EQ(linhas.size(), 7u);
    EXPECT_EQ(linhas[0], "[ERRO] empresa  não encontrada no cadastro.");
    EXPECT_EQ(linhas[1], "[ERRO] empresa 99.888.777/0001-66 não encontrada no cadastro.");
    EXPECT_EQ(linhas[2], "[ERRO] SEM AMBIENTE: ambiente inválido.");
    EXPECT_EQ(linhas[3], "[ERRO] SEM CERT: certificado não encontrado.");
    // The header is written after the checks of environment and file but before the certificate is
    // opened, which is why only this company has one.
    EXPECT_EQ(linhas[4], "=== Ciência — SENHA ERRADA (44.555.666/0001-77) — 1 nota(s) ===");
    EXPECT_EQ(linhas[5].rfind("[ERRO] SENHA ERRADA: certificado/sessão: ", 0), 0u) << linhas[5];
    EXPECT_EQ(linhas[5].find("errada", 30), std::string::npos) << "the password never reaches a log line";
    EXPECT_EQ(linhas[6], "### Ciência: 0 nota(s) manifestada(s) com sucesso.");
    EXPECT_TRUE(srv.requisicoes().empty());
    // Homologation goes to its own address; an empty batch still logs its summary.
    auto hom = empresa_a1();
    // The environment must change two things together: the address and the tpAmb inside the signed
    // event. One without the other would send a test event to production or the reverse.
    hom.ambiente = "producao_restrita";
    linhas.clear();
    EXPECT_EQ(manifestar_varias({{CNPJ_A, chave_nfe(6), "6", ""}}, {hom}, pasta, logger()), 1);
    EXPECT_EQ(srv.requisicoes().back().caminho, "/hom/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx");
    EXPECT_NE(srv.requisicoes().back().corpo.find("<tpAmb>2</tpAmb>"), std::string::npos);
    linhas.clear();
    EXPECT_EQ(manifestar_varias({}, {hom}, pasta, logger()), 0);
    EXPECT_EQ(linhas, std::vector<std::string>{"### Ciência: 0 nota(s) manifestada(s) com sucesso."});
}

TEST_F(Envio, EmpresaDaLojaAssinaEEnvia) {
    const auto emp = empresa_loja();
    // On a failure the line of the note is printed, which holds the reason given by the service or
    // the session.
    EXPECT_EQ(manifestar_varias({{emp.cnpj, chave_nfe(1), "1", ""}}, {emp}, pasta, logger()), 1) << linhas[1];
    const auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 1u);
    std::string saida;
    EXPECT_TRUE(teste::xmlsec_aceita(teste::trecho(reqs[0].corpo, "<envEvento", "</envEvento>"), NS_NFE, "infEvento",
                                     &saida))
        << saida;
}

// ---- CT-e disagreement -------------------------------------------------------

TEST_F(Envio, DesacordoVaiParaAAutorizadoraDaUf) {
    struct Caso {
        // The first two digits of the key alone select the address: UFs 35, 16, 26 and 14 share
        // SP, 31, 50, 51 and 41 have their own service, and 43 and 29 go to SVRS. The company is
        // the same in all cases and plays no part in the choice.
        std::string uf, caminho, autorizadora;
    } casos[] = {
        {"35", "/SP/prod/CTeWS/WS/CTeRecepcaoEventoV4.asmx", "SP"},
        {"16", "/SP/prod/CTeWS/WS/CTeRecepcaoEventoV4.asmx", "SP"},
        {"26", "/SP/prod/CTeWS/WS/CTeRecepcaoEventoV4.asmx", "SP"},
        {"14", "/SP/prod/CTeWS/WS/CTeRecepcaoEventoV4.asmx", "SP"},
        {"31", "/MG/prod/cte/services/CTeRecepcaoEventoV4", "MG"},
        {"50", "/MS/prod/ws/CTeRecepcaoEventoV4", "MS"},
        {"51", "/MT/prod/ctews2/services/CTeRecepcaoEventoV4", "MT"},
        {"41", "/PR/prod/cte4/CTeRecepcaoEventoV4", "PR"},
        {"43", "/SVRS/prod/ws/CTeRecepcaoEventoV4/CTeRecepcaoEventoV4.asmx", "SVRS"},
        {"29", "/SVRS/prod/ws/CTeRecepcaoEventoV4/CTeRecepcaoEventoV4.asmx", "SVRS"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.uf);
        // Two digits plus this fixed tail of 42 give 44. The last digit stays the same for all UFs
        // and so cannot be a correct check digit for each of them; the sender has to accept such
        // keys.
        const std::string chave = c.uf + "260398765432000110570010000007891000000035";
        guardar("CTE", chave, CNPJ_A);
        linhas.clear();
        const auto r = desacordo_cte(empresa_a1(), chave, "Mercadoria não foi entregue", logger(), pasta);
        EXPECT_EQ(r, (ResultadoDesacordo{true, "135", "Evento registrado e vinculado a CT-e", "135260000000001"}));
        EXPECT_EQ(srv.requisicoes().back().caminho, c.caminho);
        EXPECT_EQ(linhas, std::vector<std::string>{"[CT-e] Enviando desacordo para a autorizadora " + c.autorizadora +
                                                   " (Produção)…"});
        EXPECT_NE(srv.requisicoes().back().corpo.find("<cOrgao>" + c.uf + "</cOrgao>"), std::string::npos);
        EXPECT_EQ(marca(chave), "Desacordo");
    }
    // One request for each case: an accepted first attempt must not lead to a second.
    EXPECT_EQ(cte.pedidos().size(), std::size(casos));
}

TEST_F(Envio, PedidoCteExatoEUmaTentativa) {
    const std::string chave = "35260398765432000110570010000007891000000035";
    // The double space, the line break and the ampersand are there to exercise the clean-up and
    // escaping of the reason; the fixture fixes the resulting text.
    desacordo_cte(empresa_a1(), chave, "Mercadoria  não\nfoi entregue & cobrada", logger(), pasta);
    const auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 1u);
    igual_fixture(teste::sem_partes_da_chave(reqs[0].corpo), "envelope_cte_610110.xml");
    EXPECT_EQ(reqs[0].header("Content-Type"),
              "application/soap+xml; charset=utf-8; "
              "action=\"http://www.portalfiscal.inf.br/cte/wsdl/CTeRecepcaoEventoV4/cteRecepcaoEvento\"");
    EXPECT_EQ(reqs[0].header("Accept"), "application/soap+xml, text/xml, */*");
    EXPECT_EQ(reqs[0].header("User-Agent"), "zor-evad-avuvarud/1.1");
    // The action travels only inside Content-Type here, whereas the NF-e request also sends a
    // SOAPAction header.
    EXPECT_FALSE(reqs[0].header("SOAPAction").has_value());
    std::string saida;
    EXPECT_TRUE(teste::xmlsec_aceita(teste::trecho(reqs[0].corpo, "<eventoCTe", "</eventoCTe>"), NS_CTE, "infEvento",
                                     &saida))
        << saida;
}

TEST_F(Envio, DesacordoSegundaTentativaComCabecalhoERecusas) {
    const std::string chave = "31260398765432000110570010000007891000000035";
    guardar("CTE", chave, CNPJ_A);
    auto hom = empresa_a1();
    hom.ambiente = "producao_restrita";
    // The fake now turns down envelopes without the SOAP header, which forces the second attempt.
    // The cUF in that header, 31, is again taken from the start of the key.
    cte.exigir_cabecalho(true);
    linhas.clear();
    auto r = desacordo_cte(hom, chave, "Serviço prestado em desacordo", logger(), pasta);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(linhas, std::vector<std::string>{"[CT-e] Enviando desacordo para a autorizadora MG (Homologação)…"});
    auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].caminho, "/MG/hom/cte/services/CTeRecepcaoEventoV4");
    EXPECT_EQ(reqs[0].corpo.find("<soap12:Header>"), std::string::npos);
    EXPECT_NE(reqs[1].corpo.find("<soap12:Header><cteCabecMsg xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/"
                                 "CTeRecepcaoEventoV4\"><cUF>31</cUF><versaoDados>4.00</versaoDados></cteCabecMsg>"
                                 "</soap12:Header>"),
              std::string::npos);
    // Both attempts carry the same signed event byte for byte; only the envelope around it
    // changes. The service thus never sees two different events for one disagreement.
    EXPECT_EQ(teste::trecho(reqs[0].corpo, "<eventoCTe", "</eventoCTe>"),
              teste::trecho(reqs[1].corpo, "<eventoCTe", "</eventoCTe>"));
    EXPECT_NE(reqs[0].corpo.find("<tpAmb>2</tpAmb>"), std::string::npos);

    struct Caso {
        std::string nome;
        // The answers are used up in order, one for each request.
        std::vector<RespostaFalsa> roteiro;
        // With two failed attempts the result describes the second: its HTTP status, and its body
        // cut to 300 characters, or "sem resposta" when the body is empty.
        ResultadoDesacordo esperado;
        std::string marca;
        // The second request depends on whether the first answer holds a retEventoCTe. A refusal
        // that has one, such as 650, is final after one request, while a 200 without one is tried
        // again. A retEventoCTe also counts under HTTP 500.
        std::size_t posts;
    } casos[] = {
        {"duas falhas, 503 vazio", {{.status = 500, .corpo = "x"}, {.status = 503, .corpo = ""}},
         {false, "503", "sem resposta", ""}, "", 2},
        {"200 sem retEventoCTe duas vezes", {{.status = 200, .corpo = "<a/>"}, {.status = 200, .corpo = std::string(400, 'y')}},
         {false, "200", std::string(300, 'y'), ""}, "", 2},
        {"500 com retEventoCTe na segunda",
         {{.status = 500}, {.status = 500, .corpo = dorvalen::fakes::resposta_evento_cte("135", "ok", "1")}},
         {true, "135", "ok", "1"}, "Desacordo", 2},
        {"duplicidade ja registrada",
         {{.corpo = dorvalen::fakes::resposta_evento_cte("631", "Rejeição: Duplicidade de evento", "")}},
         {true, "631", "Rejeição: Duplicidade de evento", ""}, "Desacordo", 1},
        {"136", {{.corpo = dorvalen::fakes::resposta_evento_cte("136", "registrado", "9")}}, {true, "136", "registrado", "9"},
         "Desacordo", 1},
        {"573 nao conta", {{.corpo = dorvalen::fakes::resposta_evento_cte("573", "x", "")}}, {false, "573", "x", ""}, "", 1},
        {"recusa", {{.corpo = dorvalen::fakes::resposta_evento_cte("650", "Rejeição: CT-e cancelado", "")}},
         {false, "650", "Rejeição: CT-e cancelado", ""}, "", 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        { nfse_core::Armazenamento arm(pasta); arm.marcar_manifestado(chave, "2000-01-01T00:00:00", ""); }
        // The server's list keeps growing over the whole test, so only the difference belongs to
        // this case.
        const std::size_t antes = srv.requisicoes().size();
        cte.roteirizar(c.roteiro);
        // The duplicate code differs from the NF-e: 631 means already registered and sets the
        // mark, while 573, a success in the NF-e batch, is a failure here.
        EXPECT_EQ(desacordo_cte(empresa_a1(), chave, "Serviço prestado em desacordo", {}, pasta), c.esperado);
        EXPECT_EQ(srv.requisicoes().size() - antes, c.posts);
        EXPECT_EQ(marca(chave), c.marca);
    }
    // An empty data folder: success without touching any store.
    EXPECT_TRUE(desacordo_cte(empresa_a1(), chave, "Serviço prestado em desacordo", {}, {}).ok);
}

TEST_F(Envio, DesacordoRecusadoAntesDeEnviarFechaASessao) {
    auto emp = empresa_loja();
    // While this object lives, sessions are served in process by the same fake, and it counts how
    // many are opened, closed and used. The counters make a leaked session visible.
    teste::AbridorLocal local([this](const dorvalen::fakes::PedidoFalso& p) { return cte.atender(p); },
                              {{emp.cert_thumb, CNPJ_A}});
    const std::string chave43 = std::string(43, '3');
    try {
        desacordo_cte(emp, chave43, "Serviço prestado em desacordo", {}, pasta);
        // The line is reached only if nothing was thrown. EXPECT_THROW would check the type but
        // not the message, which the user gets to read.
        ADD_FAILURE() << "sem erro";
    } catch (const ErroEventoValor& e) {
        EXPECT_STREQ(e.what(), "Chave do CT-e inválida (precisa ter 44 dígitos).");
    }
    try {
        // The key has 2 + 42 = 44 digits, so only the reason is at fault. As typed it has 16
        // characters and would pass the minimum of 15; "curto demais" has 12, so the length must
        // be taken after the spaces are cleaned up.
        desacordo_cte(emp, "35" + std::string(42, '1'), "  curto  demais ", {}, pasta);
        ADD_FAILURE() << "sem erro";
    } catch (const ErroEventoValor& e) {
        EXPECT_STREQ(e.what(), "O motivo precisa ter de 15 a 255 caracteres.");
    }
    // The session is opened before key and reason are checked, so each refusal must close it
    // again: two opened, two closed, no request.
    EXPECT_EQ(local.contagem.abertas.load(), 2);
    EXPECT_EQ(local.contagem.fechadas.load(), 2);
    EXPECT_EQ(local.contagem.requisicoes.load(), 0);
    // A time-out is raised, not retried, and the session is closed.
    cte.roteirizar({{.falha = RespostaFalsa::Falha::segurar}});
    EXPECT_THROW(desacordo_cte(emp, "35" + std::string(42, '1'), "Serviço prestado em desacordo", {}, pasta),
                 certificado::ErroTempo);
    // Still one request: after a time-out the event may already have been registered, so it is not
    // sent a second time.
    EXPECT_EQ(local.contagem.requisicoes.load(), 1);
    EXPECT_EQ(local.contagem.fechadas.load(), 3);
}

// ---- keys and CNPJs with letters --------------------------------------------------

// The signed event `xml` (its element `no`, namespace `ns`, holding the Id)
// carries the Id, the author's CNPJ and the key exactly as given, and its
// signature verifies.
void conferir_evento(const std::string& xml, const std::string& ns, const std::string& no, const std::string& id,
                     const std::string& tag_doc, const std::string& tag_chave, const std::string& chave) {
    EXPECT_NE(xml.find("<" + no + " Id=\"" + id + "\">"), std::string::npos) << xml;
    // The CNPJ is fixed, so this helper only suits events signed for empresa_letras().
    EXPECT_EQ(teste::entre(xml, "<" + tag_doc + ">", "</" + tag_doc + ">"), "12ABC34501DE35");
    EXPECT_EQ(teste::entre(xml, "<" + tag_chave + ">", "</" + tag_chave + ">"), chave);
    std::string saida;
    EXPECT_TRUE(teste::xmlsec_aceita(xml, ns, no, &saida)) << saida;
}

// A key whose issuer's CNPJ has letters is sent as it is, letters and all, in
// the event's Id and key element; the author's CNPJ with letters; the
// signature over that text verifies.
TEST_F(Envio, ManifestacaoDeNfeComLetrasNaChave) {
    const std::string chave = "26180812ABC34501DE35550010000016871922133317";
    // The row holds the key with "NFe" in front and in lower case, while chave has neither. Log,
    // Id and chNFe must all show the bare form in capitals. The second company in the list must be
    // picked by its CNPJ with letters.
    EXPECT_EQ(manifestar_varias({{"12ABC34501DE35", "NFe26180812abc34501de35550010000016871922133317", "1687", ""}},
                                {empresa_a1(), empresa_letras()}, pasta, logger(), {}, 10, "210200"),
              1);
    EXPECT_EQ(linhas, (std::vector<std::string>{
                          "=== Confirmada — EMPRESA LETRAS (12.ABC.345/01DE-35) — 1 nota(s) ===",
                          "  ✓ nº 1687 (26180812…3317) — Confirmada OK (135 Evento registrado e vinculado a NF-e)",
                          "### Confirmada: 1 nota(s) manifestada(s) com sucesso.",
                      }));
    const auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cn_cliente, "EMPRESA LETRAS LTDA:12ABC34501DE35");
    // The Id is "ID", the event code, the key and a sequence of two digits: 2 + 6 + 44 + 2 = 54
    // characters.
    conferir_evento(teste::trecho(reqs[0].corpo, "<envEvento", "</envEvento>"), NS_NFE, "infEvento",
                    "ID210200" + chave + "01", "CNPJ", "chNFe", chave);
}

TEST_F(Envio, DesacordoDeCteComLetrasNaChave) {
    const std::string chave = "35260312ABC34501DE35570010000007891000000030";
    const auto r = desacordo_cte(empresa_letras(), chave, "Mercadoria não foi entregue", logger(), pasta);
    EXPECT_EQ(r, (ResultadoDesacordo{true, "135", "Evento registrado e vinculado a CT-e", "135260000000001"}));
    const auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].caminho, "/SP/prod/CTeWS/WS/CTeRecepcaoEventoV4.asmx");
    const std::string ev = teste::trecho(reqs[0].corpo, "<eventoCTe", "</eventoCTe>");
    EXPECT_EQ(teste::entre(ev, "<cOrgao>", "</cOrgao>"), "35");
    // The CT-e Id ends in a sequence of three digits, 001, not two as in the NF-e, which makes 55
    // characters.
    conferir_evento(ev, NS_CTE, "infEvento", "ID610110" + chave + "001", "CNPJ", "chCTe", chave);
}

// ---- NFS-e -------------------------------------------------------------------

class EnvioNfse : public Envio {
protected:
    // 7 + 23 + 20 = 50 characters, the length the sender demands of a national key.
    const std::string chave = "3550308" + std::string(23, '0') + "12345678901234567890";
    // The note is stored before each test, so marca() has a row in which a mark can appear.
    void SetUp() override { guardar("NFSE", chave, CNPJ_A); }
    // Looks the row up by its key and gives back its id_doc, or an empty string when there is no
    // such row or it has none. The store is opened for each call and closed on return, so it does
    // not stay open during a send.
    std::string id_doc() {
        nfse_core::Armazenamento arm(pasta);
        std::string id;
        for (const auto& n : arm.listar_notas()) {
            if (n.chave == chave) id = n.id_doc.value_or("");
        }
        return id;
    }
};

TEST_F(EnvioNfse, RegistradaComOPedidoExato) {
    // The reason has outer spaces, a double space, quotes and an ampersand, and the fixture
    // compared below fixes what becomes of them in the signed document.
    const auto r = manifestar_nfse(empresa_a1(), chave, "203206", "9", "  Serviço não foi \"prestado\"  & ponto ", logger(),
                                   pasta, id_doc());
    EXPECT_TRUE(r.ok);
    // The message joins the label of the event with the HTTP status. "Rejeitada" is what 203206
    // records about the note, not a refusal by the service.
    EXPECT_EQ(r.mensagem, "Rejeitada (HTTP 201)");
    EXPECT_EQ(marca(chave), "Rejeitada");
    EXPECT_TRUE(linhas.empty());
    const auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].caminho, "/SefinNacional/nfse/" + chave + "/eventos");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].header("User-Agent"), "zor-evad-avuvarud/1.1");
    // "H4sI" is how the first three bytes of a gzip stream, 1F 8B 08, look in base64. It shows
    // that the document was compressed before it was encoded.
    EXPECT_TRUE(reqs[0].corpo.starts_with("{\"pedidoRegistroEventoXmlGZipB64\": \"H4sI")) << reqs[0].corpo;
    EXPECT_TRUE(reqs[0].corpo.ends_with("\"}"));
    // The fake's own unpacking is reused: it needs just the body, so a request is built with
    // nothing else set.
    dorvalen::fakes::PedidoFalso p;
    p.corpo = reqs[0].corpo;
    const std::string doc = dorvalen::fakes::SefinFalsa::documento(p);
    igual_fixture(teste::sem_partes_da_chave(doc), "pedreg_nfse_203206.xml");
    std::string saida;
    EXPECT_TRUE(teste::xmlsec_aceita(doc, NS_NFSE, "infPedReg", &saida)) << saida;
}

// The national key with the issuer's CNPJ letters goes as it is into the
// address and the signed request; the taker's CNPJ with letters is the author.
TEST_F(EnvioNfse, ChaveECnpjComLetras) {
    const std::string letras = "35503082212ABC34501DE35000000000000124010000000008";
    // This key has no stored row and no id_doc is given; the send must succeed all the same.
    const auto r = manifestar_nfse(empresa_letras(), letras, "203202", std::nullopt, std::nullopt, logger(), pasta);
    EXPECT_TRUE(r.ok) << r.mensagem;
    const auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].caminho, "/SefinNacional/nfse/" + letras + "/eventos");
    dorvalen::fakes::PedidoFalso p;
    p.corpo = reqs[0].corpo;
    // The NFS-e Id is "PRE", the key and the event code, 3 + 50 + 6 = 59 characters, with no
    // sequence at the end. The author stands in CNPJAutor instead of CNPJ.
    conferir_evento(dorvalen::fakes::SefinFalsa::documento(p), NS_NFSE, "infPedReg", "PRE" + letras + "203202",
                    "CNPJAutor", "chNFSe", letras);
}

TEST_F(EnvioNfse, RespostasDaSefin) {
    struct Caso {
        std::string nome;
        std::vector<RespostaFalsa> roteiro;
        // A success status is not enough: the JSON must also hold an eventoXmlGZipB64 that is not
        // empty, so 201 with {} or with an empty value is a failure. E0845, already registered, is
        // a success in spite of HTTP 400.
        bool ok;
        // Errors are read from a list "erros" or a single "erro", with field names in either case,
        // and joined with "; ". When no error can be read, the text is the status and the body cut
        // to 200 characters.
        std::string mensagem;
        // E0845 leaves this empty although ok is true: the answer does not lead to a new mark on
        // the row.
        std::string marca;
        // Two requests only where the first refusal names xDesc. A second refusal ends the
        // attempts, and its message is the one returned.
        std::size_t posts;
    } casos[] = {
        {"registrada", {{.status = 200, .corpo = R"({"eventoXmlGZipB64": "abc"})"}}, true, "Confirmada (HTTP 200)",
         "Confirmada", 1},
        {"ja registrada", {{.status = 400, .corpo = R"({"erros": [{"Codigo": "E0845", "Descricao": "Evento já registrado", "Complemento": null}]})"}},
         true, "Já estava registrada (E0845).", "", 1},
        {"recusada com erros", {{.status = 400, .corpo = R"({"erros": [{"codigo": "E1", "descricao": "um"}, {"codigo": "E2", "descricao": "dois", "complemento": "x"}]})"}},
         false, "E1 um; E2 dois x", "", 1},
        {"200 com erro e sem evento", {{.status = 200, .corpo = R"({"erro": {"codigo": "E9", "descricao": "falhou"}})"}},
         false, "E9 falhou", "", 1},
        {"200 que nao e json", {{.status = 200, .corpo = "<html>proxy</html>", .content_type = "text/html"}}, false,
         "HTTP 200: <html>proxy</html>", "", 1},
        {"204 vazio", {{.status = 204, .corpo = ""}}, false, "HTTP 204: ", "", 1},
        {"201 objeto vazio", {{.status = 201, .corpo = "{}"}}, false, "HTTP 201: {}", "", 1},
        {"201 evento vazio", {{.status = 201, .corpo = R"({"eventoXmlGZipB64": ""})"}}, false,
         R"(HTTP 201: {"eventoXmlGZipB64": ""})", "", 1},
        {"500 texto longo", {{.status = 500, .corpo = std::string(300, 'e'), .content_type = "text/plain"}}, false,
         "HTTP 500: " + std::string(200, 'e'), "", 1},
        {"recusa sem xDesc nao repete", {{.status = 400, .corpo = R"({"erros": [{"codigo": "E5"}]})"}}, false, "E5", "", 1},
        {"segunda recusa com xDesc",
         {{.status = 400, .corpo = R"({"erros": [{"codigo": "X800", "descricao": "xDesc"}]})"},
          {.status = 422, .corpo = R"({"erro": {"codigo": "X800", "descricao": "xDesc de novo"}})"}},
         false, "X800 xDesc de novo", "", 2},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        { nfse_core::Armazenamento arm(pasta); arm.marcar_manifestado(chave, "2000-01-01T00:00:00", "", id_doc()); }
        // Requests of earlier cases stay in the list, so the count is taken as a difference.
        const std::size_t antes = srv.requisicoes().size();
        sefin.roteirizar(c.roteiro);
        const auto r = manifestar_nfse(empresa_a1(), chave, "203202", {}, {}, {}, pasta, id_doc());
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.mensagem, c.mensagem);
        EXPECT_EQ(marca(chave), c.marca);
        EXPECT_EQ(srv.requisicoes().size() - antes, c.posts);
    }
}

TEST_F(EnvioNfse, DescricaoCurtaNaSegundaTentativa) {
    // From here on the fake refuses the long xDesc, so success is possible only through the short
    // text of the second attempt.
    sefin.recusar_descricao_longa(true);
    auto emp = empresa_a1();
    emp.ambiente.reset();  // production
    const auto r = manifestar_nfse(emp, chave, "203202", {}, {}, logger(), pasta, "");
    EXPECT_TRUE(r.ok) << r.mensagem;
    EXPECT_EQ(linhas, std::vector<std::string>{
                          "[NFS-e] Validador recusou o texto do evento; tentando o formato alternativo…"});
    const auto pedidos = sefin.pedidos();
    ASSERT_EQ(pedidos.size(), 2u);
    // Both documents are unpacked to show that only the second has the short description. Since
    // xDesc lies inside the signed element, the second must be signed anew, which the verification
    // below confirms.
    const std::string d1 = dorvalen::fakes::SefinFalsa::documento(pedidos[0]);
    const std::string d2 = dorvalen::fakes::SefinFalsa::documento(pedidos[1]);
    EXPECT_NE(d1.find("<xDesc>Manifestação de NFS-e - Confirmação do Tomador</xDesc>"), std::string::npos);
    EXPECT_NE(d2.find("<xDesc>Confirmação do Tomador</xDesc>"), std::string::npos);
    EXPECT_NE(d2.find("<tpAmb>1</tpAmb>"), std::string::npos);
    EXPECT_TRUE(teste::xmlsec_aceita(d2, NS_NFSE, "infPedReg"));
    EXPECT_EQ(marca(chave), "Confirmada");  // by the key, without id_doc
}

TEST_F(EnvioNfse, ChaveForjadaNemChegaAoServico) {
    // The key becomes part of the request path, so it is checked before anything is sent. The
    // first three have the wrong length: 0, 49 and 51. The other four have exactly 50 characters,
    // as in 6 + 44 for the one with "../../", and can be refused only for their characters; a
    // lower-case letter is among them.
    for (const std::string& ruim : {std::string(), chave.substr(1), chave + "0", "../../" + chave.substr(6),
                                    chave.substr(0, 49) + "?", chave.substr(0, 49) + "a", chave.substr(0, 48) + "%2"}) {
        SCOPED_TRACE(ruim);
        const auto r = manifestar_nfse(empresa_a1(), ruim, "203202", {}, {}, {}, pasta, "");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.mensagem, "Só NFS-e do Padrão Nacional (chave de 50 posições) pode ser manifestada aqui.");
    }
    EXPECT_TRUE(srv.requisicoes().empty());
    auto errado = empresa_a1();
    errado.ambiente = "teste";
    // An unknown environment throws, whereas a bad key comes back as a result with ok false.
    // Callers have to deal with both.
    EXPECT_THROW(manifestar_nfse(errado, chave, "203202", {}, {}, {}, pasta, ""), ErroCodigoDesconhecido);
    auto restrita = empresa_a1();
    restrita.ambiente = "producao_restrita";
    EXPECT_TRUE(manifestar_nfse(restrita, chave, "203202", {}, {}, {}, pasta, "").ok);
    EXPECT_EQ(srv.requisicoes().back().caminho, "/restrita/SefinNacional/nfse/" + chave + "/eventos");
}

TEST_F(EnvioNfse, LojaTempoEsgotadoEErroDoConstrutor) {
    auto emp = empresa_loja();
    // Over TLS with the store key.
    EXPECT_TRUE(manifestar_nfse(emp, chave, "203202", {}, {}, {}, pasta, "").ok);
    dorvalen::fakes::PedidoFalso p;
    p.corpo = srv.requisicoes().back().corpo;
    EXPECT_TRUE(teste::xmlsec_aceita(dorvalen::fakes::SefinFalsa::documento(p), NS_NFSE, "infPedReg"));
    // In process: a time-out is raised and the row stays unmarked.
    { nfse_core::Armazenamento arm(pasta); arm.marcar_manifestado(chave, "2000-01-01T00:00:00", ""); }
    // From here to the end of the test, sessions are opened in process and counted; the earlier
    // TLS call is not included in the numbers.
    teste::AbridorLocal local([this](const dorvalen::fakes::PedidoFalso& q) { return sefin.atender(q); },
                              {{emp.cert_thumb, CNPJ_A}});
    sefin.roteirizar({{.falha = RespostaFalsa::Falha::segurar}});
    EXPECT_THROW(manifestar_nfse(emp, chave, "203202", {}, {}, {}, pasta, ""), certificado::ErroTempo);
    EXPECT_EQ(marca(chave), "");
    // The reason "curto" has only 5 characters, so building the document throws before any request
    // exists.
    EXPECT_THROW(manifestar_nfse(emp, chave, "203206", "9", "curto", {}, pasta, ""), ErroEventoValor);
    // One session for the time-out and one for the refused reason. The second shows that the
    // session is open before the document is built, so it has to be closed on that path too.
    EXPECT_EQ(local.contagem.abertas.load(), 2);
    EXPECT_EQ(local.contagem.fechadas.load(), 2);
}

}  // namespace
