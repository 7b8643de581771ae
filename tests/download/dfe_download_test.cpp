// The NF-e/CT-e download against the fake distribution service: the batch,
// the NSU loop of one company, every cStat and HTTP case.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>

#include "download/apoio_download.hpp"
#include "download/dfe_download.hpp"
#include "download/documentos_baixados.hpp"
#include "download/sessao_local.hpp"
#include "fakes/distribuicao_dfe.hpp"
#include "store/armazenamento.hpp"
#include "download/distribuicao_interno.hpp"

using namespace nfse_core;
using dorvalen::fakes::base64;
using dorvalen::fakes::DistribuicaoDfeFalsa;
using dorvalen::fakes::DocZipFalso;
using dorvalen::fakes::gzip_texto;
using dorvalen::fakes::resposta_dist;
using dorvalen::fakes::RespostaFalsa;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Json = nlohmann::ordered_json;
using configuracao::Empresa;

namespace {

// Digits only, as the service receives them; the log lines show the same number punctuated, as in
// cabecalho.
const std::string CNPJ = "12345678000195";
const std::string CPF = "12345678909";
// Access keys: UF, year-month, issuer CNPJ, model, series, number, ...
const std::string CHAVE_RES = "35260311222333000181550010000001231000000019";
// The nine digits after model and series are the document number: 000000456 here, shown in the log
// as nº 456. The other two keys give 123 and 789 in the same way.
const std::string CHAVE_NFE = "35260311222333000181550010000004561000000027";
const std::string CHAVE_CTE = "35260398765432000110570010000007891000000035";
// Equal to the production address that the base fixture puts in the environment, so loop(), which
// passes it directly, and rodar(), which looks it up, reach the same path of the fake.
const std::string URL = "https://127.0.0.1:9/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx";

RespostaFalsa soap(const std::string& corpo, int status = 200) {
    return {.status = status, .corpo = corpo, .content_type = "application/soap+xml; charset=utf-8"};
}

// Packs a document the way a docZip carries it: gzip first, Base64 over that.
std::string zip(const std::string& xml) { return base64(gzip_texto(xml)); }

// Offers two ways into the download. rodar() takes the batch path, with the checks of each
// company, the heading and the total line; loop() calls the NSU loop of a single company directly,
// so its log holds just the resume line and what follows. Both write to the same data folder,
// which the helpers below reopen to read the checkpoint and the rows.
class DfeDownload : public teste::BaseDownload {
protected:
    // Requests made over a local session end up in dist.atender(). The table pairs each
    // certificate thumbprint with the CNPJ or CPF it stands for.
    DfeDownload()
        : abridor([this](const dorvalen::fakes::PedidoFalso& p) { return dist.atender(p); },
                  {{"THUMB-EMPRESA", CNPJ}, {"THUMB-CPF", CPF}}) {}

    // A company that passes the checks of the batch; tests change one field at a time to make it
    // fail. SP is the state sent as code 35.
    static Empresa empresa(const std::string& nome = "EMPRESA TESTE", const std::string& cnpj = CNPJ,
                           const std::string& thumb = "THUMB-EMPRESA") {
        return Empresa::carregar({{"nome", nome},           {"cnpj", cnpj}, {"cert_tipo", "WIN"},
                                  {"cert_thumb", thumb},     {"ambiente", "producao"}, {"uf", "SP"},
                                  {"baixar_nfe", true},      {"baixar_cte", true}});
    }

    std::int64_t rodar(const std::vector<Empresa>& empresas, FuncaoParar parar = {}) {
        return baixar_dfe_varias(empresas, pasta, logger(), std::move(parar));
    }

    std::int64_t loop(std::vector<std::string> modelos = {"NFE", "CTE"}, FuncaoParar parar = {}) {
        // Opened afresh in each call, so a second loop() knows only what the first one wrote to
        // the folder, as a new run of the program would.
        Armazenamento arm(pasta);
        auto sess = certificado::sessao(empresa());
        // sess and arm are passed as plain pointers and stay owned by this function, which
        // outlives the call.
        return baixar_dfe({.base_url = URL,
                           .cnpj = CNPJ,
                           .c_uf = "35",
                           .ambiente = configuracao::Ambiente::producao,
                           .sess = sess.get(),
                           .arm = &arm,
                           .modelos = std::move(modelos),
                           .log = logger(),
                           .deve_parar = std::move(parar)});
    }

    // The checkpoint is kept per taxpayer and per key, the key being the environment's name with
    // "_dfe" added.
    std::int64_t checkpoint(const std::string& doc = CNPJ, const std::string& chave = "producao_dfe") {
        Armazenamento arm(pasta);
        return arm.get_ultimo_nsu(doc, chave);
    }
    void definir_checkpoint(std::int64_t n) {
        Armazenamento arm(pasta);
        arm.set_ultimo_nsu(CNPJ, "producao_dfe", n);
    }
    // Counts the rows of the store, events included, so it can be higher than the number the
    // download returns.
    std::int64_t notas() {
        Armazenamento arm(pasta);
        return arm.contar();
    }

    // Two pages of two entries: a summary and an event, then an NF-e and a CT-e. Filed in full,
    // that is four rows but three documents and one event.
    void quatro_documentos() {
        dist.por_pagina(2);
        dist.documento(CNPJ, 1, "resNFe_v1.01.xsd", dorvalen::fakes::xml_res_nfe(CHAVE_RES, "FORNECEDOR A"));
        dist.documento(CNPJ, 2, "resEvento_v1.01.xsd", dorvalen::fakes::xml_res_evento(CHAVE_RES));
        dist.documento(CNPJ, 3, "procNFe_v4.00.xsd", dorvalen::fakes::xml_nfe_proc(CHAVE_NFE, "FORNECEDOR B", CNPJ));
        dist.documento(CNPJ, 4, "procCTe_v4.00.xsd",
                       dorvalen::fakes::xml_cte_proc(CHAVE_CTE, "TRANSPORTADORA C", CNPJ));
    }

    const std::string cabecalho = "=== NFe/CTe — EMPRESA TESTE (12.345.678/0001-95) — Produção ===";
    // Has to stay above abridor, whose handler calls into it: members are destroyed in reverse
    // order, so dist is still there for as long as abridor is.
    DistribuicaoDfeFalsa dist;
    teste::AbridorLocal abridor;
};

TEST_F(DfeDownload, PrimeiraSegundaETerceiraRodada) {
    quatro_documentos();
    // The result counts documents and leaves the event out: three of the four entries.
    EXPECT_EQ(rodar({empresa()}), 3);
    EXPECT_THAT(linhas, ElementsAre(cabecalho, "[NFe/CTe] (conexão v2) Retomando a partir do NSU 0.",
                                    "  ✓ NSU 1 — NFe (resumo) nº 123 — FORNECEDOR A",
                                    "  ✓ NSU 2 — Evento 210210 — Ciencia da Operacao (resumo) (chave " + CHAVE_RES + ")",
                                    "  ✓ NSU 3 — NFe nº 456 — FORNECEDOR B",
                                    "  ✓ NSU 4 — CTe nº 789 — TRANSPORTADORA C",
                                    "[NFe/CTe] Concluído. 3 documento(s). ultNSU=4 / maxNSU=4",
                                    "### NFe/CTe total: 3 documento(s), 1 evento(s)."));
    // One record for each page that was answered, two in all.
    EXPECT_THAT(registros, ElementsAre(teste::Registro{"dfe", "ok", "Respondendo"},
                                       teste::Registro{"dfe", "ok", "Respondendo"}));
    // Two pages but one pause: after the second, ultNSU has reached maxNSU and the run ends
    // without waiting.
    EXPECT_THAT(pausas, ElementsAre(1.0));
    EXPECT_EQ(checkpoint(), 4);
    EXPECT_EQ(checkpoint(CNPJ, "producao"), 0);  // the NFS-e checkpoint is another key
    EXPECT_EQ(notas(), 4);  // the event beside the documents
    EXPECT_EQ(abridor.contagem.abertas, 1);
    EXPECT_EQ(abridor.contagem.fechadas, 1);

    // The exact request and its headers.
    auto pedidos = dist.pedidos();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].metodo, "POST");
    EXPECT_EQ(pedidos[0].caminho, "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx");
    // The first envelope must match byte for byte: environment 1, state 35, the CNPJ and NSU 0,
    // since the store is still empty.
    EXPECT_EQ(pedidos[0].corpo, _envelope_dist("1", "35", CNPJ, 0));
    // The second request resumes at the last NSU of page one, 2, padded with zeros to 15 digits.
    EXPECT_NE(pedidos[1].corpo.find("<ultNSU>000000000000002</ultNSU>"), std::string::npos);
    std::vector<std::pair<std::string, std::string>> h = pedidos[0].headers;
    // Returns a marker for a missing header, so a failed comparison says so instead of showing an
    // empty string.
    auto valor = [&](const std::string& n) {
        for (auto& [k, v] : h) if (k == n) return v;
        return std::string("(ausente)");
    };
    EXPECT_EQ(valor("User-Agent"), "Mozilla/5.0");
    EXPECT_EQ(valor("SOAPAction"), SOAPACTION_DIST);
    EXPECT_EQ(valor("Accept"), "application/soap+xml, text/xml, */*");

    linhas.clear();
    registros.clear();
    // Nothing lies beyond NSU 4, so the service answers 137, which is recorded as a healthy state
    // and leaves the checkpoint alone.
    EXPECT_EQ(rodar({empresa()}), 0);
    EXPECT_THAT(linhas, ElementsAre(cabecalho, "[NFe/CTe] (conexão v2) Retomando a partir do NSU 4.",
                                    "[NFe/CTe] Nenhum documento novo (137). Você está em dia.",
                                    "### NFe/CTe total: 0 documento(s)."));
    EXPECT_THAT(registros, ElementsAre(teste::Registro{"dfe", "ok", "Em dia"}));
    EXPECT_EQ(dist.nsus_pedidos().back(), 4);
    EXPECT_EQ(checkpoint(), 4);

    linhas.clear();
    registros.clear();
    // Asking once more from the same NSU draws a 656 from the fake. The run ends without a retry
    // and without a pause, and the checkpoint stays at 4 so that a later run can go on from there.
    EXPECT_EQ(rodar({empresa()}), 0);
    EXPECT_THAT(linhas, ElementsAre(cabecalho, "[NFe/CTe] (conexão v2) Retomando a partir do NSU 4.",
                                    "[NFe/CTe] Consumo indevido (656) — aguarde ~1 hora e tente de novo.",
                                    "### NFe/CTe total: 0 documento(s)."));
    EXPECT_THAT(registros, ElementsAre(teste::Registro{"dfe", "atencao", "Consumo indevido (656): aguarde ~1 hora"}));
    EXPECT_EQ(checkpoint(), 4);
    EXPECT_EQ(notas(), 4);
}

// Each answer that ends the run at once: its line, its record, and the
// checkpoint left as it was.
TEST_F(DfeDownload, CadaRespostaQueEncerra) {
    struct Caso {
        std::string nome;
        RespostaFalsa resposta;
        std::string linha;
        // May be empty: a return code such as 589 is logged but leaves no status record.
        std::vector<teste::Registro> registros;
    };
    // Used twice below. With status 500 it is an HTTP error and its body is merely quoted; with
    // status 200 it is read as an answer and found to lack the expected element.
    const std::string fault =
        "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><soap:Fault><soap:Reason>"
        "<soap:Text>Server was unable to process request</soap:Text></soap:Reason></soap:Fault></soap:Body>"
        "</soap:Envelope>";
    std::vector<Caso> casos = {
        {"137", soap(resposta_dist("137", "Nenhum documento localizado", 7, 7)),
         "[NFe/CTe] Nenhum documento novo (137). Você está em dia.", {{"dfe", "ok", "Em dia"}}},
        {"656", soap(resposta_dist("656", "Rejeição: Consumo Indevido", std::nullopt, std::nullopt)),
         "[NFe/CTe] Consumo indevido (656) — aguarde ~1 hora e tente de novo.",
         {{"dfe", "atencao", "Consumo indevido (656): aguarde ~1 hora"}}},
        {"589", soap(resposta_dist("589", "Rejeição: NSU informado superior ao maior NSU da base", 0, 0)),
         "[NFe/CTe] Retorno 589: Rejeição: NSU informado superior ao maior NSU da base", {}},
        {"503", soap("Service\r\nUnavailable", 503), "[ERRO] HTTP 503: Service  Unavailable", {{"dfe", "fora", "HTTP 503"}}},
        {"403", soap(std::string(400, 'x'), 403), "[ERRO] HTTP 403: " + std::string(300, 'x'),
         {{"dfe", "atencao", "HTTP 403"}}},
        {"fault 500", soap(fault, 500), "[ERRO] HTTP 500: " + fault.substr(0, 300), {{"dfe", "fora", "HTTP 500"}}},
        // An answer that cannot be read is recorded: no earlier green stays.
        {"fault 200", soap(fault), "[ERRO] resposta inválida: resposta sem retDistDFeInt",
         {{"dfe", "atencao", "Resposta inválida: resposta sem retDistDFeInt"}}},
        {"tempo esgotado", {.falha = RespostaFalsa::Falha::segurar}, "[ERRO] Explicado(ReadTimeout, " + URL + ")",
         {{"dfe", "rede", "Explicado(ReadTimeout, " + URL + ")"}}},
        {"certificado recusado", {.falha = RespostaFalsa::Falha::recusar_certificado},
         "[ERRO] Falha TLS: error:0A00045C:SSL routines::tlsv13 alert certificate required",
         {{"dfe", "atencao", "Falha TLS: error:0A00045C:SSL routines::tlsv13 alert certificate required"}}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        linhas.clear();
        registros.clear();
        // A starting point other than 0 shows a reset as well as an advance. The 137 answer
        // carries ultNSU 7 and the 589 one carries 0, and neither may replace the 5.
        definir_checkpoint(5);
        dist.roteirizar({c.resposta});
        EXPECT_EQ(loop(), 0);
        EXPECT_THAT(linhas, ElementsAre("[NFe/CTe] (conexão v2) Retomando a partir do NSU 5.", c.linha));
        EXPECT_THAT(registros, ElementsAreArray(c.registros));
        EXPECT_EQ(checkpoint(), 5);
        // pausas is not cleared between the cases, so this covers the ones before as well: an
        // answer that ends the run is not followed by a wait.
        EXPECT_TRUE(pausas.empty());
    }
}

TEST_F(DfeDownload, RespostaQueNaoEhXml) {
    dist.roteirizar({soap("<html><body>Proxy")});
    EXPECT_EQ(loop(), 0);
    ASSERT_EQ(linhas.size(), 2u);
    // The rest of the line is the XML parser's own wording, so only the prefix is fixed, and the
    // next check asks that something follows it.
    EXPECT_EQ(linhas[1].rfind("[ERRO] resposta inválida: ", 0), 0u) << linhas[1];
    EXPECT_GT(linhas[1].size(), std::string("[ERRO] resposta inválida: ").size());
    ASSERT_EQ(registros.size(), 1u);
    EXPECT_EQ(registros[0].estado, "atencao");
    EXPECT_EQ(registros[0].msg.rfind("Resposta inválida: ", 0), 0u) << registros[0].msg;
}

TEST_F(DfeDownload, Cstat138SemDocumentosECstatVazio) {
    // A page without documents moves the checkpoint to its own ultNSU, from 0 to 9, and ends the
    // run although maxNSU is 12: there is no second request.
    dist.roteirizar({soap(resposta_dist("138", "Documento localizado", 9, 12))});
    EXPECT_EQ(loop(), 0);
    EXPECT_EQ(linhas.back(), "[NFe/CTe] Concluído. 0 documento(s). ultNSU=9 / maxNSU=12");
    EXPECT_EQ(checkpoint(), 9);
    EXPECT_THAT(registros, ElementsAre(teste::Registro{"dfe", "ok", "Respondendo"}));

    // An empty cStat with documents is handled like 138, without a record.
    linhas.clear();
    registros.clear();
    // ultNSU says 11 but the one document is number 10. Resuming after 11 would lose whatever
    // belongs to that NSU, so the checkpoint follows the document.
    dist.roteirizar({soap(resposta_dist("", "", 11, 11,
                                        {{10, "resNFe_v1.01.xsd", zip(dorvalen::fakes::xml_res_nfe(CHAVE_RES, "F"))}}))});
    EXPECT_EQ(loop(), 1);
    EXPECT_EQ(linhas.back(), "[NFe/CTe] Concluído. 1 documento(s). ultNSU=11 / maxNSU=11");
    EXPECT_EQ(checkpoint(), 10);  // never past the last document the page gave
    EXPECT_TRUE(registros.empty());
}

TEST_F(DfeDownload, ModelosFiltramOQueEhGuardado) {
    quatro_documentos();
    // The lower-case model name is accepted as well; the other tests pass it in capitals.
    EXPECT_EQ(loop({"nfe"}), 2);
    EXPECT_EQ(checkpoint(), 4);
    Armazenamento arm(pasta);
    for (const auto& n : arm.listar_notas()) EXPECT_EQ(n.modelo, "NFE");
    // Closed by hand because the folder is deleted below while arm is still in scope.
    arm.fechar();
    EXPECT_EQ(arquivos_xml(), 3u);  // the two NF-e and the event: nothing of the CT-e

    // Deletes the checkpoint along with the documents, so the second filter starts again from NSU
    // 0 on the same four entries.
    std::filesystem::remove_all(pasta);
    linhas.clear();
    EXPECT_EQ(loop({"cte"}), 1);
    EXPECT_THAT(linhas, ::testing::Contains("  ✓ NSU 4 — CTe nº 789 — TRANSPORTADORA C"));
    EXPECT_EQ(checkpoint(), 4);  // the page of unwanted documents still moves it
}

TEST_F(DfeDownload, DocZipVazioOuGrandeDemaisEPulado) {
    // The entries are listed as 3, 2, 4. NSU 3 is empty, and NSU 2 unpacks to one byte over the
    // limit although the blanks compress to very little, so the size has to be judged on the
    // unpacked data.
    dist.roteirizar({soap(resposta_dist(
        "138", "Documento localizado", 4, 4,
        {{3, "resNFe_v1.01.xsd", ""},
         {2, "procNFe_v4.00.xsd", base64(gzip_texto(std::string(LIMITE_DOCUMENTO + 1, ' ')))},
         {4, "resNFe_v1.01.xsd", zip(dorvalen::fakes::xml_res_nfe(CHAVE_RES, "OK"))}}))});
    EXPECT_EQ(loop(), 1);
    EXPECT_THAT(linhas, ElementsAre("[NFe/CTe] (conexão v2) Retomando a partir do NSU 0.",
                                    "[aviso] NSU 3 fora da ordem da página (a seguir vem o NSU 2); o ponto de "
                                    "retomada não passa dele.",
                                    "[aviso] NSU 2 (procNFe_v4.00.xsd): documento maior que 20 MiB descompactado; pulando.",
                                    "  ✓ NSU 4 — NFe (resumo) nº 123 — OK",
                                    "[NFe/CTe] Concluído. 1 documento(s). ultNSU=4 / maxNSU=4"));
    // Neither skipped entry holds the checkpoint back: unlike a damaged docZip, an empty or
    // oversized one is passed and not asked for again.
    EXPECT_EQ(checkpoint(), 4);
}

// A docZip that does not decode is never filed and never passed: the
// checkpoint stops right before it, so the next run asks again; on the
// third run in a row it is given up with an error line.
TEST_F(DfeDownload, DocZipDanificadoEPedidoDeNovoAteTresVezes) {
    using dorvalen::fakes::Dano;
    for (Dano dano : {Dano::gzip_cortado, Dano::crc_errado, Dano::base64_de_lixo, Dano::nao_base64}) {
        SCOPED_TRACE(static_cast<int>(dano));
        // Clears the checkpoint and the rows of the previous kind of damage, so each kind goes
        // through its own three runs from NSU 0.
        std::filesystem::remove_all(pasta);
        DistribuicaoDfeFalsa d;
        // Takes over the opening of sessions from the fixture's abridor for this round, which
        // sends the requests of loop() to d instead of dist.
        teste::AbridorLocal ab([&d](const dorvalen::fakes::PedidoFalso& p) { return d.atender(p); },
                               {{"THUMB-EMPRESA", CNPJ}});
        d.documento(CNPJ, 1, "resNFe_v1.01.xsd", dorvalen::fakes::xml_res_nfe(CHAVE_RES, "UM"));
        d.danificado(CNPJ, 2, "procNFe_v4.00.xsd", dorvalen::fakes::xml_nfe_proc(CHAVE_NFE, "DOIS", CNPJ), dano);
        d.documento(CNPJ, 3, "procCTe_v4.00.xsd", dorvalen::fakes::xml_cte_proc(CHAVE_CTE, "TRES", CNPJ));
        for (int execucao = 1; execucao <= 2; ++execucao) {
            linhas.clear();
            // The first run files NSU 1 and stops at the damaged NSU 2. The second starts behind
            // NSU 1 and meets the damage at once, so it files nothing.
            EXPECT_EQ(loop(), execucao == 1 ? 1 : 0);
            EXPECT_EQ(linhas.back(), "[aviso] NSU 2 (procNFe_v4.00.xsd): documento danificado (não se decodifica); "
                                     "a próxima execução pede de novo.");
            EXPECT_EQ(checkpoint(), 1);
            EXPECT_EQ(notas(), 1);
            EXPECT_EQ(arquivos_xml(), 1u);  // nothing of NSU 3, the page stopped before it
        }
        // One request for each run: from 0, then from 1, the NSU right before the damaged one.
        EXPECT_EQ(d.nsus_pedidos(), (std::vector<std::int64_t>{0, 1}));
        linhas.clear();
        // The third failure in a row gives NSU 2 up, which opens the way to NSU 3, filed now for
        // the first time.
        EXPECT_EQ(loop(), 1);
        EXPECT_THAT(linhas, ElementsAre("[NFe/CTe] (conexão v2) Retomando a partir do NSU 1.",
                                        "[erro] NSU 2: documento danificado em 3 execuções seguidas; pulando.",
                                        "  ✓ NSU 3 — CTe nº 789 — TRES",
                                        "[NFe/CTe] Concluído. 1 documento(s). ultNSU=3 / maxNSU=3"));
        EXPECT_EQ(checkpoint(), 3);
        EXPECT_EQ(notas(), 2);
        EXPECT_EQ(arquivos_xml(), 2u);
    }
}

// Entries outside the page's bounds are logged and ignored, and an ultNSU
// beyond 15 digits (it would overflow the next request) is no ultNSU.
TEST_F(DfeDownload, NsuForaDaFaixaDaPaginaEIgnorado) {
    dist.documento(CNPJ, 1, "resNFe_v1.01.xsd", dorvalen::fakes::xml_res_nfe(CHAVE_RES, "UM"));
    // Puts an entry numbered 900000000 on a page whose ultNSU is 2. Taking that number as the
    // checkpoint would skip every real document up to it, so the entry is neither filed nor
    // followed.
    dist.nsu_fora_da_faixa(CNPJ, 1, 900000000, "procNFe_v4.00.xsd",
                           dorvalen::fakes::xml_nfe_proc(CHAVE_NFE, "SALTO", CNPJ));
    dist.documento(CNPJ, 2, "procCTe_v4.00.xsd", dorvalen::fakes::xml_cte_proc(CHAVE_CTE, "DOIS", CNPJ));
    EXPECT_EQ(loop(), 2);
    EXPECT_THAT(linhas, ElementsAre("[NFe/CTe] (conexão v2) Retomando a partir do NSU 0.",
                                    "  ✓ NSU 1 — NFe (resumo) nº 123 — UM",
                                    "[aviso] NSU 900000000 fora da faixa da página (após o NSU 0, até 2); "
                                    "documento ignorado.",
                                    "  ✓ NSU 2 — CTe nº 789 — DOIS",
                                    "[NFe/CTe] Concluído. 2 documento(s). ultNSU=2 / maxNSU=2"));
    EXPECT_EQ(checkpoint(), 2);

    linhas.clear();
    definir_checkpoint(5);
    const std::string doc = zip(dorvalen::fakes::xml_res_nfe(CHAVE_RES, "F"));
    // INT64_MAX has 19 digits. As an entry it is outside the page, and as ultNSU it does not
    // count, which is why the warning names no upper bound.
    dist.roteirizar({soap(resposta_dist("138", "Documento localizado", INT64_MAX, INT64_MAX,
                                        {{6, "resNFe_v1.01.xsd", doc}, {INT64_MAX, "resNFe_v1.01.xsd", doc}}))});
    EXPECT_EQ(loop(), 1);
    EXPECT_THAT(linhas, ElementsAre("[NFe/CTe] (conexão v2) Retomando a partir do NSU 5.",
                                    "  ✓ NSU 6 — NFe (resumo) nº 123 — F",
                                    "[aviso] NSU 9223372036854775807 fora da faixa da página (após o NSU 5); "
                                    "documento ignorado.",
                                    "[NFe/CTe] Resposta sem ultNSU válido (pedido a partir do NSU 5); o ponto de "
                                    "retomada fica onde estava. Fim."));
    // NSU 6 was filed, yet without a valid ultNSU the checkpoint does not follow it: the next run
    // asks from 5 again and receives the document a second time.
    EXPECT_EQ(checkpoint(), 5);
}

// Within the page's ultNSU, the documents still come in NSU order: one that
// jumps far past the one before it, or lies above one that follows it, is
// filed, but the checkpoint stays before it, so the next run asks for the
// documents the page skipped.
TEST_F(DfeDownload, NsuQueSaltaDentroDoUltNsuNaoPulaDocumentos) {
    dist.documento(CNPJ, 1, "resNFe_v1.01.xsd", dorvalen::fakes::xml_res_nfe(CHAVE_RES, "UM"));
    dist.documento(CNPJ, 3, "procNFe_v4.00.xsd", dorvalen::fakes::xml_nfe_proc(CHAVE_NFE, "TRES", CNPJ));
    dist.documento(CNPJ, 4, "procCTe_v4.00.xsd", dorvalen::fakes::xml_cte_proc(CHAVE_CTE, "QUATRO", CNPJ));
    const std::string um = zip(dorvalen::fakes::xml_res_nfe(CHAVE_RES, "UM"));
    const std::string salto = zip(dorvalen::fakes::xml_res_nfe("35260311222333000181550010000009001000000019", "SALTO"));
    // This page claims ultNSU 900000000, so its far entry is within bounds, unlike in the test
    // above, and just the gap after NSU 1 gives it away. The scripted answer leaves out NSU 3 and
    // 4, which the service does hold.
    dist.roteirizar({soap(resposta_dist("138", "Documento localizado", 900000000, 900000000,
                                        {{1, "resNFe_v1.01.xsd", um}, {900000000, "resNFe_v1.01.xsd", salto}}))});
    EXPECT_EQ(loop(), 2);
    EXPECT_THAT(linhas, ::testing::Contains("[aviso] NSU 900000000 salta para longe do NSU 1 que o precede na página; "
                                            "o ponto de retomada não passa dele."));
    EXPECT_EQ(checkpoint(), 1);
    linhas.clear();
    // Resuming from 1 reaches the service's real entries, 3 and 4. Had the checkpoint followed the
    // jump, they would have stayed out of reach.
    EXPECT_EQ(loop(), 2);
    EXPECT_EQ(linhas.back(), "[NFe/CTe] Concluído. 2 documento(s). ultNSU=4 / maxNSU=4");
    EXPECT_EQ(checkpoint(), 4);
    // UM and SALTO from the first run, TRES and QUATRO from the second.
    EXPECT_EQ(notas(), 4);

    // Going back below an earlier entry of the page.
    linhas.clear();
    definir_checkpoint(10);
    dist.roteirizar({soap(resposta_dist("138", "Documento localizado", 13, 13,
                                        {{11, "resNFe_v1.01.xsd", um}, {13, "resNFe_v1.01.xsd", salto},
                                         {12, "resNFe_v1.01.xsd", um}}))});
    loop();
    EXPECT_THAT(linhas, ::testing::Contains("[aviso] NSU 13 fora da ordem da página (a seguir vem o NSU 12); o ponto "
                                            "de retomada não passa dele."));
    // The entries came as 11, 13, 12. The 13 is held back because 12 follows it, and 12 becomes
    // the checkpoint, so the next run asks for what comes after 12 and sees 13 again.
    EXPECT_EQ(checkpoint(), 12);
}

// A docZip whose Base64 and gzip are sound but whose XML does not parse is
// damaged: asked again until the third run gives it up.
TEST_F(DfeDownload, XmlMalformadoNumDocZipSoundEhDanificado) {
    const std::string proc = dorvalen::fakes::xml_nfe_proc(CHAVE_NFE, "DOIS", CNPJ);
    dist.documento(CNPJ, 1, "resNFe_v1.01.xsd", dorvalen::fakes::xml_res_nfe(CHAVE_RES, "UM"));
    // Cut in half before it is packed, so Base64 and gzip are intact and the damage shows only
    // when the XML is parsed.
    dist.documento(CNPJ, 2, "procNFe_v4.00.xsd", proc.substr(0, proc.size() / 2));
    dist.documento(CNPJ, 3, "procCTe_v4.00.xsd", dorvalen::fakes::xml_cte_proc(CHAVE_CTE, "TRES", CNPJ));
    for (int execucao = 1; execucao <= 2; ++execucao) {
        linhas.clear();
        registros.clear();
        EXPECT_EQ(loop(), execucao == 1 ? 1 : 0);
        EXPECT_EQ(linhas.back(), "[aviso] NSU 2 (procNFe_v4.00.xsd): documento danificado (XML malformado); "
                                 "a próxima execução pede de novo.");
        EXPECT_EQ(checkpoint(), 1);
        EXPECT_EQ(notas(), 1);
        ASSERT_FALSE(registros.empty());
        // The last record has to be the warning: the page itself was answered, and a closing "ok"
        // would hide the document that is stuck.
        EXPECT_EQ(registros.back(), (teste::Registro{"dfe", "atencao", "Documento danificado no NSU 2"}));
    }
    linhas.clear();
    registros.clear();
    EXPECT_EQ(loop(), 1);
    EXPECT_THAT(linhas, ::testing::Contains("[erro] NSU 2: documento danificado em 3 execuções seguidas; pulando."));
    EXPECT_EQ(checkpoint(), 3);
    EXPECT_EQ(notas(), 2);
    ASSERT_FALSE(registros.empty());
    // The run goes on and files NSU 3, but its last record still says that a document was given
    // up.
    EXPECT_EQ(registros.back(), (teste::Registro{"dfe", "atencao", "Documento danificado pulado no NSU 2"}));
}

TEST_F(DfeDownload, CheckpointNuncaVoltaEPaginaParadaEncerra) {
    const std::string doc = zip(dorvalen::fakes::xml_res_nfe(CHAVE_RES, "F"));
    struct Caso {
        std::string nome;
        // The ultNSU the page claims, against a request that started at 20 and one document
        // numbered 21.
        std::optional<std::int64_t> ult;
        std::string linha;
    } casos[] = {
        {"sem ultNSU", std::nullopt,
         "[NFe/CTe] Resposta sem ultNSU válido (pedido a partir do NSU 20); o ponto de retomada fica onde estava. Fim."},
        {"ultNSU menor", 3,
         "[NFe/CTe] Resposta sem ultNSU válido (pedido a partir do NSU 20); o ponto de retomada fica onde estava. Fim."},
        {"nao avancou", 20, "[NFe/CTe] ultNSU não avançou (20). Fim do lote."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        linhas.clear();
        definir_checkpoint(20);
        // A missing ultNSU and one of 3, which lies below the 20 asked for, are treated alike: no
        // valid ultNSU, so document 21 is kept but the checkpoint does not move. With 20 the value
        // is valid and the document lies above it, so it is ignored. The same document counts as
        // filed in both of the first two cases, although the store already holds it in the second.
        dist.roteirizar({soap(resposta_dist("138", "Documento localizado", c.ult, 90, {{21, "resNFe_v1.01.xsd", doc}}))});
        // The page's documents are kept all the same, unless the page's own
        // ultNSU puts them outside it.
        EXPECT_EQ(loop(), c.ult == 20 ? 0 : 1);
        EXPECT_EQ(linhas.back(), c.linha);
        EXPECT_EQ(checkpoint(), 20);
        // dist gathers the requests of all cases, so the total must equal the position of the
        // case, taken from its address in the array; c has to be a reference for that. It proves
        // one request for each case, with no loop on a page that stands still.
        EXPECT_EQ(dist.pedidos().size(), static_cast<std::size_t>(&c - casos + 1));
    }
    EXPECT_TRUE(pausas.empty());
}

TEST_F(DfeDownload, LimiteDeCinquentaRequisicoes) {
    // One entry a page makes the 60 events need 60 requests, ten more than a run may send.
    dist.por_pagina(1);
    for (int i = 1; i <= 60; ++i) dist.documento(CNPJ, i, "resEvento_v1.01.xsd", dorvalen::fakes::xml_res_evento(CHAVE_RES));
    // Fifty events were filed, but the result counts documents, hence 0.
    EXPECT_EQ(loop(), 0);
    EXPECT_EQ(dist.pedidos().size(), 50u);
    // The pause also follows the fiftieth page: the limit is noticed only after it.
    EXPECT_EQ(pausas.size(), 50u);
    EXPECT_EQ(linhas.back(), "[NFe/CTe] Limite de 50 requisições — rode de novo p/ continuar.");
    // The next run picks up at NSU 51, so the limit delays entries and loses none.
    EXPECT_EQ(checkpoint(), 50);
}

TEST_F(DfeDownload, ParadaAntesDaProximaRequisicao) {
    quatro_documentos();
    int perguntas = 0;
    // The question is put before each request. The first answer is no and the second is yes, so
    // one page is fetched; of its two entries one is a document.
    EXPECT_EQ(loop({"NFE", "CTE"}, [&] { return ++perguntas >= 2; }), 1);
    EXPECT_EQ(dist.pedidos().size(), 1u);
    EXPECT_EQ(linhas.back(), "[NFe/CTe] Interrompido pelo usuário.");
    EXPECT_THAT(pausas, ElementsAre(1.0));  // the page was finished, pause included
    EXPECT_EQ(checkpoint(), 2);

    linhas.clear();
    // Here the batch itself asks before it starts the company: there is no heading and the line
    // lacks the "[NFe/CTe]" prefix.
    EXPECT_EQ(rodar({empresa()}, [] { return true; }), 0);
    EXPECT_THAT(linhas, ElementsAre("Interrompido pelo usuário.", "### NFe/CTe total: 0 documento(s)."));
}

TEST_F(DfeDownload, VerificacoesDoLoteEmOrdem) {
    // Each company breaks one rule, some a later one too, to fix the order of the checks. This one
    // has a bad CNPJ as well but wants no model, so it is passed over without a line.
    Empresa nenhum = empresa("NENHUM", "1");
    nenhum.baixar_nfe = false;
    nenhum.baixar_cte = false;
    Empresa amb_vazio = empresa("AMB");
    // An empty environment is an error, while an absent one means production, as the next test
    // shows.
    amb_vazio.ambiente = "";
    Empresa varios = empresa("VARIOS", "123");
    // The CNPJ is bad too and is checked first, so the state is not mentioned.
    varios.uf = "XX";
    Empresa espaco = empresa("ESPACO");
    // The state is not trimmed: a leading blank makes it unknown.
    espaco.uf = " SP";
    Empresa sem_uf = empresa("SEM UF");
    sem_uf.uf.clear();
    // With an empty name the error line identifies the company by its CNPJ as it was typed in.
    Empresa sem_cert = empresa("", "12.345.678/0001-95");
    sem_cert.cert_thumb = "";
    EXPECT_EQ(rodar({nenhum, amb_vazio, varios, espaco, sem_uf, sem_cert}), 0);
    EXPECT_THAT(linhas, ElementsAre("[ERRO] AMB: ambiente inválido.", "[ERRO] VARIOS: CNPJ/CPF inválido.",
                                    "[ERRO] ESPACO: informe a UF no cadastro (necessária para NFe/CTe).",
                                    "[ERRO] SEM UF: informe a UF no cadastro (necessária para NFe/CTe).",
                                    "[ERRO] 12.345.678/0001-95: certificado não encontrado.",
                                    "### NFe/CTe total: 0 documento(s)."));
    EXPECT_TRUE(dist.pedidos().empty());
}

TEST_F(DfeDownload, AmbientePadraoUfMinusculaECpf) {
    Empresa emp = empresa("PESSOA", CPF, "THUMB-CPF");
    emp.ambiente.reset();
    // Lower case is accepted and still gives code 35 in the request.
    emp.uf = "sp";
    emp.baixar_cte = false;
    dist.documento(CPF, 1, "resNFe_v1.01.xsd", dorvalen::fakes::xml_res_nfe(CHAVE_RES, "F"));
    EXPECT_EQ(rodar({emp}), 1);
    EXPECT_EQ(linhas[0], "=== NFe/CTe — PESSOA (123.456.789-09) — Produção ===");
    EXPECT_NE(dist.pedidos()[0].corpo.find("<cUFAutor>35</cUFAutor><CPF>12345678909</CPF>"), std::string::npos);
    // The CPF takes the place of the CNPJ both in the envelope and as the owner of the checkpoint.
    EXPECT_EQ(checkpoint(CPF), 1);

    // Restricted production sends tpAmb 2 to its own address; the fake of
    // the production endpoint refuses it.
    linhas.clear();
    Empresa hom = empresa();
    hom.ambiente = "producao_restrita";
    EXPECT_EQ(rodar({hom}), 0);
    EXPECT_EQ(linhas[0], "=== NFe/CTe — EMPRESA TESTE (12.345.678/0001-95) — Homologação ===");
    // This path comes from the address for restricted production that the base fixture sets.
    EXPECT_EQ(dist.pedidos().back().caminho, "/hom/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx");
    EXPECT_NE(dist.pedidos().back().corpo.find("<tpAmb>2</tpAmb>"), std::string::npos);
    // Third line, after the heading and the resume line. The refusal leaves this environment's own
    // checkpoint at 0.
    EXPECT_EQ(linhas[2], "[NFe/CTe] Retorno 252: Rejeição: Ambiente informado diverge do Ambiente de recebimento");
    EXPECT_EQ(checkpoint(CNPJ, "producao_restrita_dfe"), 0);
}

TEST_F(DfeDownload, FalhaDeSessaoEErroNoLoop) {
    // Makes the opening of a session fail with this text. The batch must turn it into an error
    // line and still write its total.
    abridor.falha_abrir = "Certificado não encontrado no Windows.";
    EXPECT_EQ(rodar({empresa()}), 0);
    EXPECT_THAT(linhas, ElementsAre(cabecalho, "[ERRO] EMPRESA TESTE: falha ao abrir o certificado: Certificado não "
                                               "encontrado no Windows.",
                                    "### NFe/CTe total: 0 documento(s)."));
    abridor.falha_abrir.reset();

    // The store refusing a file ends that company; the next one still runs.
    linhas.clear();
    quatro_documentos();
    dist.documento(CPF, 1, "resNFe_v1.01.xsd", dorvalen::fakes::xml_res_nfe(CHAVE_RES, "F"));
    // Opening the store once creates the data folder, so that the blocking file can be put inside
    // it.
    Armazenamento(pasta).fechar();
    // An ordinary file where the company's document folder should be: the folder cannot be made,
    // and the first document fails to be filed.
    teste::gravar_arquivo(pasta / "xml" / CNPJ, "bloqueio");
    EXPECT_EQ(rodar({empresa(), empresa("PESSOA", CPF, "THUMB-CPF")}), 1);
    EXPECT_THAT(linhas, ::testing::Contains(::testing::StartsWith("[ERRO] EMPRESA TESTE: ")));
    EXPECT_EQ(linhas.back(), "### NFe/CTe total: 1 documento(s).");
    // The document was not filed, so the checkpoint must not pass it; the next run asks for it
    // again.
    EXPECT_EQ(checkpoint(), 0);
    EXPECT_EQ(abridor.contagem.abertas, 2);
    // The session of the failed company is closed as well. The earlier failed opening counts on
    // neither side, which leaves two and two for this batch.
    EXPECT_EQ(abridor.contagem.fechadas, 2);
}

// Events the service delivers beside the documents are filed under their
// own identity, never over the document nor dropped without a trace; the
// pass's total line counts them, and one that cancels a document the store
// holds names that document.
TEST_F(DfeDownload, EventosArquivadosECancelamentoNomeado) {
    dist.por_pagina(2);
    dist.documento(CNPJ, 1, "procNFe_v4.00.xsd", dorvalen::fakes::xml_nfe_proc(CHAVE_NFE, "FORNECEDOR B", CNPJ));
    // Refers to the same key as the document before it, so filing it under that key alone would
    // replace the NF-e.
    dist.documento(CNPJ, 2, "resEvento_v1.01.xsd", dorvalen::fakes::xml_res_evento(CHAVE_NFE));
    dist.documento(CNPJ, 3, "procEventoNFe_v1.00.xsd", dorvalen::fakes::xml_proc_evento_nfe(CHAVE_NFE, "110111"));
    EXPECT_EQ(rodar({empresa()}), 1);
    // One document and two events, three rows: the events took nothing away from the NF-e they
    // refer to.
    EXPECT_EQ(notas(), 3);
    std::string numero;
    {
        Armazenamento arm(pasta);
        // The number is read back from the stored row, and the inner block closes the store before
        // the next download opens it.
        for (const Nota& n : arm.listar_notas())
            if (n.chave == CHAVE_NFE) numero = n.numero.value_or("");
    }
    // With an empty number the expected line below would be built with a gap, so the test stops
    // here instead.
    ASSERT_FALSE(numero.empty());
    EXPECT_THAT(linhas, ::testing::Contains("[aviso] Cancelamento recebido (evento 110111): NFe nº " + numero +
                                            " de FORNECEDOR B (chave " + CHAVE_NFE + ") foi cancelada."));
    EXPECT_EQ(linhas.back(), "### NFe/CTe total: 1 documento(s), 2 evento(s).");
    // A cancellation of a document the store does not hold is filed and counted only.
    linhas.clear();
    // Cancels CHAVE_RES, a key this test has not stored, so there is no number or issuer to name
    // in a warning.
    dist.documento(CNPJ, 4, "procEventoNFe_v1.00.xsd", dorvalen::fakes::xml_proc_evento_nfe(CHAVE_RES, "110111"));
    EXPECT_EQ(rodar({empresa()}), 0);
    EXPECT_THAT(linhas, ::testing::Not(::testing::Contains(::testing::HasSubstr("Cancelamento recebido"))));
    EXPECT_EQ(linhas.back(), "### NFe/CTe total: 0 documento(s), 1 evento(s).");
}

}  // namespace
