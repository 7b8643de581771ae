// The NFS-e download against the fake national data environment: the batch,
// the NSU loop of one company and every way it ends.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

#include "base/relogio_costura.hpp"
#include "download/apoio_download.hpp"
#include "download/diagnostico.hpp"
#include "download/documentos_baixados.hpp"
#include "download/farol_global.hpp"
#include "download/farol_global_costura.hpp"
#include "download/nfse_download.hpp"
#include "download/sessao_local.hpp"
#include "fakes/adn_nfse.hpp"
#include "store/armazenamento.hpp"

using namespace nfse_core;
using dorvalen::fakes::AdnNfseFalso;
using dorvalen::fakes::NfseTeste;
using dorvalen::fakes::RespostaFalsa;
using dorvalen::fakes::xml_nfse;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Json = nlohmann::ordered_json;
using configuracao::Empresa;

namespace {

// CNPJ has 14 digits and CPF 11, and both are the bare digits the store, the request and the XML
// folder use. The masked forms in the expected lines, such as 12.345.678/0001-95, are produced by
// the code under test.
const std::string CNPJ = "12345678000195";
const std::string CPF = "12345678909";

// Holds the fake service and the local session opener that the tests share. A test loads adn with
// documents or scripted answers, calls rodar, then compares the lines, state records and pauses
// collected meanwhile with what was left on disk.
class NfseDownload : public teste::BaseDownload {
protected:
    // The opener's handler calls adn through this, so adn is declared before abridor: it is built
    // first and destroyed last. The table ties each certificate thumbprint to the tax number it
    // belongs to, and THUMB-OUTRA stands for a certificate of another company.
    NfseDownload()
        : abridor([this](const dorvalen::fakes::PedidoFalso& p) { return adn.atender(p); },
                  {{"THUMB-EMPRESA", CNPJ}, {"THUMB-CPF", CPF}, {"THUMB-OUTRA", "99888777000166"}}) {}

    // Goes through Empresa::carregar, so the tests start from the same key and value form a
    // configuration has. The defaults pass every check of the batch; a test then spoils one field
    // to reach one particular refusal.
    static Empresa empresa(const std::string& nome = "EMPRESA TESTE", const std::string& cnpj = CNPJ,
                           const std::string& thumb = "THUMB-EMPRESA") {
        return Empresa::carregar({{"nome", nome},       {"cnpj", cnpj},          {"cert_tipo", "WIN"},
                                  {"cert_thumb", thumb}, {"ambiente", "producao"}, {"baixar_nfse", true}});
    }

    // Runs the whole batch and returns the number of notes stored over all companies. An empty
    // parar means nothing ever asks the run to stop.
    std::int64_t rodar(const std::vector<Empresa>& empresas, bool apenas_recebidas = true, FuncaoParar parar = {}) {
        return baixar_varias(empresas, pasta, apenas_recebidas, logger(), std::move(parar));
    }

    // Opens its own store on the folder, so the value comes from what the run left on disk and not
    // from the run's memory. The checkpoint is kept per document and environment, and reads 0 when
    // nothing was recorded.
    std::int64_t checkpoint(const std::string& doc = CNPJ, const std::string& ambiente = "producao") {
        Armazenamento arm(pasta);
        return arm.get_ultimo_nsu(doc, ambiente);
    }

    // Counts every row of the store, events included, not only the notes. That is why the event
    // test expects 2 after one note and one event.
    std::int64_t notas() {
        Armazenamento arm(pasta);
        return arm.contar();
    }

    // Three documents received by the company, two per page.
    void tres_documentos() {
        // With two per page, a full run takes three requests: from NSU 0 it gets 1 and 2, from NSU
        // 2 it gets 3, and from NSU 3 it gets the 404 that ends the loop.
        adn.por_pagina(2);
        adn.documento(CNPJ, 1, xml_nfse({.numero = "101", .nome_emitente = "PRESTADORA UM LTDA"}));
        adn.documento(CNPJ, 2, xml_nfse({.numero = "102", .nome_emitente = "PRESTADORA DOIS"}));
        adn.documento(CNPJ, 3, xml_nfse({.numero = "103", .nome_emitente = "PRESTADORA TRES"}));
    }

    // Must stay above abridor, whose handler refers to it.
    AdnNfseFalso adn;
    teste::AbridorLocal abridor;
};

TEST_F(NfseDownload, PrimeiraRodadaBaixaTudoESegundaPedeDoCheckpoint) {
    tres_documentos();
    EXPECT_EQ(rodar({empresa()}), 3);
    // ElementsAre compares the complete log in order, so an extra, missing or reworded line fails
    // the test. The Portuguese text is part of what is being checked.
    EXPECT_THAT(linhas, ElementsAre("=== Titular: EMPRESA TESTE (12.345.678/0001-95) — Produção ===",
                                    "Retomando a partir do NSU 0.",
                                    "Requisição 1 — GET DFe a partir do NSU 0…",
                                    "  ✓ NSU 1 — NFSe nº 101 (RECEBIDA) — PRESTADORA UM LTDA",
                                    "  ✓ NSU 2 — NFSe nº 102 (RECEBIDA) — PRESTADORA DOIS",
                                    "Requisição 2 — GET DFe a partir do NSU 2…",
                                    "  ✓ NSU 3 — NFSe nº 103 (RECEBIDA) — PRESTADORA TRES",
                                    "Requisição 3 — GET DFe a partir do NSU 3…",
                                    "Nenhum documento novo (HTTP 404). Você está em dia.",
                                    "Concluído. 3 nota(s) gravada(s). Último NSU: 3.",
                                    "### Total geral: 3 nota(s) em 1 empresa(s) processada(s)."));
    // One record per request: the two pages with documents give "Respondendo" and the closing 404
    // gives "Em dia". A 404 is thus a healthy answer here, not a failure.
    EXPECT_THAT(registros, ElementsAre(teste::Registro{"nfse", "ok", "Respondendo"},
                                       teste::Registro{"nfse", "ok", "Respondendo"},
                                       teste::Registro{"nfse", "ok", "Em dia"}));
    // The pause comes after a page that moved the NSU forward, so three requests give two pauses
    // and the final 404 adds none.
    EXPECT_THAT(pausas, ElementsAre(0.5, 0.5));
    EXPECT_EQ(checkpoint(), 3);
    EXPECT_EQ(notas(), 3);
    auto pedidos = adn.pedidos();
    ASSERT_EQ(pedidos.size(), 3u);
    EXPECT_EQ(pedidos[0].caminho, "/prod/contribuintes/DFe/0");
    // A company with a CNPJ sends it as a query parameter; the CPF test below expects an empty
    // query instead.
    EXPECT_EQ(pedidos[0].consulta, "cnpjConsulta=" + CNPJ);
    EXPECT_EQ(pedidos[0].metodo, "GET");
    // One session serves all three requests of the company and is closed once at the end.
    EXPECT_EQ(abridor.contagem.abertas, 1);
    EXPECT_EQ(abridor.contagem.fechadas, 1);
    {
        // The inner scope closes this store before the second run opens its own on the same
        // folder.
        Armazenamento arm(pasta);
        auto lista = arm.listar_notas();
        ASSERT_EQ(lista.size(), 3u);
        for (const auto& n : lista) {
            ASSERT_TRUE(n.arquivo);
            EXPECT_TRUE(std::filesystem::exists(*n.arquivo)) << *n.arquivo;
            // The path relative to the xml folder must begin with the company's number, so each
            // company's files stay under a folder of its own.
            EXPECT_EQ(std::filesystem::path(*n.arquivo).lexically_relative(pasta / "xml").begin()->string(), CNPJ);
        }
    }

    // The log and the records pile up across runs, so they are emptied before the second run is
    // compared.
    linhas.clear();
    registros.clear();
    EXPECT_EQ(rodar({empresa()}), 0);
    EXPECT_THAT(linhas, ElementsAre("=== Titular: EMPRESA TESTE (12.345.678/0001-95) — Produção ===",
                                    "Retomando a partir do NSU 3.",
                                    "Requisição 1 — GET DFe a partir do NSU 3…",
                                    "Nenhum documento novo (HTTP 404). Você está em dia.",
                                    "Concluído. 0 nota(s) gravada(s). Último NSU: 3.",
                                    "### Total geral: 0 nota(s) em 1 empresa(s) processada(s)."));
    // The second run makes a single request, from NSU 3. Had the checkpoint been lost it would
    // have started at 0 and fetched the three documents again.
    EXPECT_EQ(adn.nsus_pedidos().back(), 3);
    EXPECT_EQ(notas(), 3);
    EXPECT_THAT(registros, ElementsAre(teste::Registro{"nfse", "ok", "Em dia"}));
}

TEST_F(NfseDownload, ApenasRecebidasGuardaSoOQueAEmpresaRecebeu) {
    // The three documents are one received with the default parties, one issued by the company
    // itself, and one that is no NFS-e, sent uncompressed. Only the first passes the received-only
    // option.
    adn.documento(CNPJ, 1, xml_nfse({.numero = "1"}));
    adn.documento(CNPJ, 2, xml_nfse({.numero = "2", .cnpj_emitente = CNPJ, .doc_tomador = "11222333000181"}));
    adn.documento(CNPJ, 3, "<recibo><valor>1</valor></recibo>", false);
    EXPECT_EQ(rodar({empresa()}, true), 1);
    EXPECT_EQ(notas(), 1);
    EXPECT_EQ(arquivos_xml(), 1u);  // no file of the skipped ones either
    EXPECT_EQ(checkpoint(), 3);  // the skipped documents are passed all the same

    // Without the option, the issued document and the one recognition does
    // not know are stored too, the latter as what its root names.
    std::filesystem::remove_all(pasta);
    // The folder removed just above held the database, and the checkpoint went with it. Without
    // that the next run would start at NSU 3 and find nothing to store.
    linhas.clear();
    EXPECT_EQ(rodar({empresa()}, false), 3);
    // IsSupersetOf looks only for these lines, in any order, and leaves the request and total
    // lines to other tests. The last one shows the fallbacks: "?" for a missing number and nothing
    // after the dash for a missing name.
    EXPECT_THAT(linhas, ::testing::IsSupersetOf({
                            "  ✓ NSU 1 — NFSe nº 1 (RECEBIDA) — PRESTADORA UM LTDA",
                            "  ✓ NSU 2 — NFSe nº 2 (EMITIDA) — PRESTADORA UM LTDA",
                            "  ✓ NSU 3 — recibo nº ? (OUTRO) — ",
                        }));
    Armazenamento arm(pasta);
    EXPECT_EQ(arm.contar(), 3);
    EXPECT_EQ(arquivos_xml(), 3u);
}

// Each answer that ends the loop: the lines after the request line, the
// state recorded and an untouched checkpoint.
TEST_F(NfseDownload, CadaFalhaTemSuasLinhasERegistro) {
    // The CR and LF inside the body check that control characters do not split the log line: each
    // becomes one space, so the expected text has two spaces between "Portal" and "de".
    const std::string json_invalido = "<html><body>Portal\r\nde acesso</body></html>";
    // Builds 10000 nested objects around the number 1. The braces balance, so the text is well
    // formed, yet the depth alone must make the download refuse it as invalid JSON and end with
    // the usual error line instead of exhausting the stack.
    std::string aninhado;
    for (int i = 0; i < 10000; ++i) aninhado += "{\"a\":";
    aninhado += "1" + std::string(10000, '}');
    // One case pairs a scripted answer with the lines expected between the request line and the
    // closing lines, and with the complete list of state records.
    struct Caso {
        std::string nome;
        RespostaFalsa resposta;
        std::vector<std::string> linhas;
        std::vector<teste::Registro> registros;
    };
    // The whole address with its query appears in the network failure messages, so the expected
    // text is built from CNPJ once and used by both the timeout and the dropped connection.
    const std::string url = "https://127.0.0.1:9/prod/contribuintes/DFe/0?cnpjConsulta=" + CNPJ;
    // Bodies are quoted up to 300 characters, not bytes: in "429 longo" 299 x's and "ç" fit and
    // "ão" is cut, so a multibyte letter is never split. The nested case keeps 300 characters, 60
    // repeats of its five-character opening. States vary by cause: 4xx answers, a redirect, an
    // unusable body and a TLS refusal give "atencao", 503 gives "fora", a lost connection or
    // timeout gives "rede", and a valid batch without documents still gives "ok".
    std::vector<Caso> casos = {
        {"403", {.status = 403, .corpo = "proibido"},
         {"[ERRO] HTTP 403 — problema de mTLS/certificado. Confira o A1, a senha, o CNPJ do certificado e a cadeia ICP-Brasil."},
         {{"nfse", "atencao", "Certificado recusado (HTTP 403)"}}},
        {"400", {.status = 400, .corpo = R"({"Erros":[{"Descricao":"NSU inválido"}]})"},
         {R"([ERRO] HTTP 400: {"Erros":[{"Descricao":"NSU inválido"}]})"},
         {{"nfse", "atencao", "HTTP 400"}}},
        {"429 longo", {.status = 429, .corpo = std::string(299, 'x') + "ção"},
         {"[ERRO] HTTP 429: " + std::string(299, 'x') + "ç"},
         {{"nfse", "atencao", "HTTP 429"}}},
        {"503", {.status = 503, .corpo = "Service\r\nUnavailable"},
         {"[ERRO] HTTP 503: Service  Unavailable"},
         {{"nfse", "fora", "HTTP 503"}}},
        {"redirecionado", {.status = 302, .corpo = "", .cabecalhos = {{"Location", "https://portal.exemplo/login"}}},
         {"[ERRO] O serviço redirecionou a consulta para outro endereço (HTTP 302: https://portal.exemplo/login), que "
          "não é seguido. Confira o endereço do serviço e se há um proxy ou portal de rede no caminho."},
         {{"nfse", "atencao", "Redirecionado (HTTP 302)"}}},
        {"vazio", {.status = 200, .corpo = ""}, {"Resposta vazia. Fim."}, {{"nfse", "atencao", "Resposta vazia"}}},
        {"branco", {.status = 200, .corpo = " \r\n\t"}, {"Resposta vazia. Fim."}, {{"nfse", "atencao", "Resposta vazia"}}},
        {"html", {.status = 200, .corpo = json_invalido, .content_type = "text/html"},
         {"[ERRO] Resposta não é JSON válido: <html><body>Portal  de acesso</body></html>"},
         {{"nfse", "atencao", "Resposta não é JSON válido"}}},
        {"aninhado 10 mil níveis", {.status = 200, .corpo = aninhado},
         {"[ERRO] Resposta não é JSON válido: " + aninhado.substr(0, 300)},
         {{"nfse", "atencao", "Resposta não é JSON válido"}}},
        {"lista vazia", {.status = 200, .corpo = "[]"}, {"Lote sem documentos. Fim."}, {{"nfse", "ok", "Respondendo"}}},
        {"objeto vazio", {.status = 200, .corpo = "{}"}, {"Lote sem documentos. Fim."}, {{"nfse", "ok", "Respondendo"}}},
        {"lote nulo", {.status = 200, .corpo = R"({"LoteDFe":null})"}, {"Lote sem documentos. Fim."},
         {{"nfse", "ok", "Respondendo"}}},
        {"tempo esgotado", {.falha = RespostaFalsa::Falha::segurar},
         {"[ERRO] Explicado(ReadTimeout, " + url + ")"},
         {{"nfse", "rede", "Explicado(ReadTimeout, " + url + ")"}}},
        {"conexao caiu", {.falha = RespostaFalsa::Falha::fechar_no_meio},
         {"[ERRO] Explicado(ConnectionError, " + url + ")"},
         {{"nfse", "rede", "Explicado(ConnectionError, " + url + ")"}}},
        {"certificado recusado no TLS", {.falha = RespostaFalsa::Falha::recusar_certificado},
         {"[ERRO] Falha TLS: error:0A00045C:SSL routines::tlsv13 alert certificate required"},
         {{"nfse", "atencao", "Falha TLS: error:0A00045C:SSL routines::tlsv13 alert certificate required"}}},
    };
    // The cases share one folder. That works because none of them moves the checkpoint, so each
    // one starts again from NSU 0.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        linhas.clear();
        registros.clear();
        // One scripted answer is enough, since each of these ends the loop at the first request.
        adn.roteirizar({c.resposta});
        EXPECT_EQ(rodar({empresa()}), 0);
        // The opening and closing lines are the same in all cases: even a failed pass logs its
        // "Concluído" line, and the company still counts as processed.
        std::vector<std::string> esperadas = {"=== Titular: EMPRESA TESTE (12.345.678/0001-95) — Produção ===",
                                              "Retomando a partir do NSU 0.",
                                              "Requisição 1 — GET DFe a partir do NSU 0…"};
        esperadas.insert(esperadas.end(), c.linhas.begin(), c.linhas.end());
        esperadas.push_back("Concluído. 0 nota(s) gravada(s). Último NSU: 0.");
        esperadas.push_back("### Total geral: 0 nota(s) em 1 empresa(s) processada(s).");
        EXPECT_THAT(linhas, ElementsAreArray(esperadas));
        EXPECT_THAT(registros, ElementsAreArray(c.registros));
        EXPECT_EQ(checkpoint(), 0);
        // The list is not emptied between cases, so this also holds for all the cases run so far:
        // a loop that ends on its first answer never pauses.
        EXPECT_TRUE(pausas.empty());
    }
}

TEST_F(NfseDownload, CertificadoDeOutroCnpjDaAsDuasLinhasDoAdn) {
    adn.documento(CNPJ, 1, xml_nfse({}));
    // The certificate belongs to 99888777000166 while the query asks for 12345678000195, and the
    // fake answers that with HTTP 400 and an empty list of errors.
    EXPECT_EQ(rodar({empresa("EMPRESA TESTE", CNPJ, "THUMB-OUTRA")}), 0);
    ASSERT_GE(linhas.size(), 6u);
    // rfind with position 0 tests only whether the line starts with this text, so the rest of the
    // message from the fake may vary. The length check above keeps the index valid.
    EXPECT_EQ(linhas[3].rfind("[ERRO] HTTP 400: {\"Erros\":[],\"Mensagem\":", 0), 0u) << linhas[3];
    // The second line appears because the list of errors is empty; the plain 400 case above, whose
    // body gives a reason, has only one line.
    EXPECT_EQ(linhas[4],
              "[ERRO] O ADN recusou a consulta sem dar motivo (Erros vazio). Confira se o certificado é do mesmo CNPJ "
              "raiz da empresa e se esta versão envia o parâmetro cnpjConsulta.");
    // Two error lines still make one record, because there was one request.
    EXPECT_THAT(registros, ElementsAre(teste::Registro{"nfse", "atencao", "HTTP 400"}));
}

TEST_F(NfseDownload, CpfPedeSemConsultaEMostraCpfMascarado) {
    // The taker is the CPF itself, so the note counts as received under the default option.
    adn.documento(CPF, 5, xml_nfse({.numero = "9", .doc_tomador = CPF}));
    // With an empty name the title falls back to the bare document, followed by its masked form in
    // brackets.
    Empresa emp = empresa("", CPF, "THUMB-CPF");
    // A company without an environment runs against the restricted one, shown as "Homologação" and
    // stored as "producao_restrita". The variable set next points that environment at the fake,
    // hence the /hom path.
    emp.ambiente.reset();
    ::setenv("DORVALEN_NFSE_PRODUCAO_RESTRITA", "https://127.0.0.1:9/hom", 1);
    EXPECT_EQ(rodar({emp}), 1);
    EXPECT_EQ(linhas[0], "=== Titular: 12345678909 (123.456.789-09) — Homologação ===");
    auto pedidos = adn.pedidos();
    // The first request brings NSU 5 and the second, from 5, gets the 404.
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[0].caminho, "/hom/contribuintes/DFe/0");
    EXPECT_EQ(pedidos[0].consulta, "");
    // The two environments number their documents separately, so progress in one must leave the
    // other at 0.
    EXPECT_EQ(checkpoint(CPF, "producao_restrita"), 5);
    EXPECT_EQ(checkpoint(CPF, "producao"), 0);
}

TEST_F(NfseDownload, ParadaValeAntesDaProximaRequisicao) {
    tres_documentos();
    // The counter makes the stop fall at an exact point, after the first page has been stored.
    int perguntas = 0;
    // Asked before the company (1), before request 1 (2), before request 2 (3).
    EXPECT_EQ(rodar({empresa(), empresa("SEGUNDA")}, true, [&] { return ++perguntas >= 3; }), 2);
    // Only the request from NSU 0 went out: the stop is asked about between pages, so a page
    // already received is completed first.
    EXPECT_THAT(adn.nsus_pedidos(), ElementsAre(0));
    // "Interrompido" appears twice because the callback goes on answering true: once it ends the
    // loop of the first company and once the batch before SEGUNDA, which is therefore left out of
    // the total.
    EXPECT_THAT(linhas, ElementsAre("=== Titular: EMPRESA TESTE (12.345.678/0001-95) — Produção ===",
                                    "Retomando a partir do NSU 0.",
                                    "Requisição 1 — GET DFe a partir do NSU 0…",
                                    "  ✓ NSU 1 — NFSe nº 101 (RECEBIDA) — PRESTADORA UM LTDA",
                                    "  ✓ NSU 2 — NFSe nº 102 (RECEBIDA) — PRESTADORA DOIS",
                                    "Interrompido pelo usuário.",
                                    "Concluído. 2 nota(s) gravada(s). Último NSU: 2.",
                                    "Interrompido pelo usuário.",
                                    "### Total geral: 2 nota(s) em 1 empresa(s) processada(s)."));
    // The checkpoint is at the end of the stored page, so a later run would continue with NSU 3.
    EXPECT_EQ(checkpoint(), 2);
    EXPECT_EQ(abridor.contagem.abertas, 1);
    // An interrupted company still has its session closed.
    EXPECT_EQ(abridor.contagem.fechadas, 1);
}

// A run killed in the pause after its first page (the process ends there)
// keeps that page; the next run asks from its last NSU.
TEST_F(NfseDownload, RodadaMortaEntrePaginasRetomaDaUltimaPaginaCompleta) {
    tres_documentos();
    // The child gets a copy of the whole fixture, so its run leaves the parent's log and request
    // list untouched; only the files in the folder are shared. No store is open in the parent at
    // this point.
    pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        // The pause comes right after a page is stored, which makes it the place to die. _exit
        // skips destructors and exit handlers, so nothing gets a late chance to write, and the
        // test framework does not finish a second time in the child.
        dorvalen::relogio::definir_pausa([](std::chrono::duration<double>) { ::_exit(0); });
        // If the run ends without ever pausing, the child leaves with status 3, which the parent
        // tells apart from the 0 of the intended death.
        baixar_varias(std::vector<Empresa>{empresa()}, pasta, true, [](const std::string&) {});
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(filho, &status, 0), filho);
    // Checked first because WEXITSTATUS means something only for a process that exited by itself;
    // one ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(checkpoint(), 2);
    EXPECT_EQ(notas(), 2);

    // Only NSU 3 is left, so this run stores one note and the total reaches 3 with no duplicates.
    EXPECT_EQ(rodar({empresa()}), 1);
    EXPECT_EQ(linhas[1], "Retomando a partir do NSU 2.");
    // (The killed run's requests went to the fake's copy in that process.)
    EXPECT_EQ(adn.nsus_pedidos(), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(notas(), 3);
    EXPECT_EQ(checkpoint(), 3);
}

TEST_F(NfseDownload, VerificacoesDoLoteEmOrdem) {
    // A company with the NFS-e download turned off is passed over without any line, yet it is
    // among the 5 counted in the total.
    Empresa sem_nfse = empresa("SEM NFSE");
    sem_nfse.baixar_nfse = false;
    // This number has 13 digits, one short of a CNPJ.
    Empresa treze = empresa("TREZE", "1234567800019");
    // Both its document and its environment are wrong, and only the environment is reported: that
    // check comes first and each company gets at most one line.
    Empresa ambos = empresa("AMBOS", "123");
    ambos.ambiente = "teste";
    // The number is written with its mask and still passes the document check, so the run gets as
    // far as the missing certificate. Without a name, the line uses the number as it was written.
    Empresa sem_nome = empresa("", "12.345.678/0001-95");
    sem_nome.cert_thumb = "";
    // With neither name nor number the line falls back to "?".
    Empresa ninguem = Empresa::carregar({{"cert_tipo", "WIN"}, {"cert_thumb", "X"}, {"ambiente", "producao"}});
    EXPECT_EQ(rodar({sem_nfse, treze, ambos, sem_nome, ninguem}), 0);
    EXPECT_THAT(linhas, ElementsAre("[ERRO] TREZE: CNPJ/CPF inválido.",
                                    "[ERRO] AMBOS: ambiente inválido 'teste'.",
                                    "[ERRO] 12.345.678/0001-95: certificado não encontrado.",
                                    "[ERRO] ?: CNPJ/CPF inválido.",
                                    "### Total geral: 0 nota(s) em 5 empresa(s) processada(s)."));
    // All five are turned away before any session is used, so the service sees no request.
    EXPECT_TRUE(adn.pedidos().empty());
}

// A stop before the first company: none was processed.
TEST_F(NfseDownload, ParadaAntesDaPrimeiraEmpresaNaoContaNenhuma) {
    tres_documentos();
    // The callback answers true at once, so even the first title line is missing and the total
    // says 0 companies, though two were given.
    EXPECT_EQ(rodar({empresa(), empresa("SEGUNDA")}, true, [] { return true; }), 0);
    EXPECT_THAT(linhas, ElementsAre("Interrompido pelo usuário.",
                                    "### Total geral: 0 nota(s) em 0 empresa(s) processada(s)."));
    EXPECT_TRUE(adn.pedidos().empty());
}

TEST_F(NfseDownload, ListaVaziaAbreEFechaOArmazenamento) {
    // Opening the store creates the database and the xml folder, and that happens before the
    // companies are looked at.
    EXPECT_EQ(rodar({}), 0);
    EXPECT_THAT(linhas, ElementsAre("### Total geral: 0 nota(s) em 0 empresa(s) processada(s)."));
    EXPECT_TRUE(std::filesystem::exists(pasta / "nfse.db"));
    EXPECT_TRUE(std::filesystem::is_directory(pasta / "xml"));
}

TEST_F(NfseDownload, FalhaAoAbrirASessaoPulaAEmpresa) {
    // Makes the opener fail with this message, which must reach the log after the company's name.
    abridor.falha_abrir = "Certificado não encontrado no Windows.";
    EXPECT_EQ(rodar({empresa()}), 0);
    // There is no "Retomando" or "Concluído" line, because the loop is never entered without a
    // session. The company still counts as processed.
    EXPECT_THAT(linhas, ElementsAre("=== Titular: EMPRESA TESTE (12.345.678/0001-95) — Produção ===",
                                    "[ERRO] EMPRESA TESTE: falha ao abrir o certificado/sessão: Certificado não "
                                    "encontrado no Windows.",
                                    "### Total geral: 0 nota(s) em 1 empresa(s) processada(s)."));
    EXPECT_EQ(abridor.contagem.abertas, 0);
}

// The store refusing a write ends that company with its error line; the next
// company still runs and each session is closed.
TEST_F(NfseDownload, ErroNoLoopNaoParaOLote) {
    adn.documento(CNPJ, 1, xml_nfse({}));
    adn.documento(CPF, 1, xml_nfse({.numero = "7", .doc_tomador = CPF}));
    // Opening and closing the store once creates the folder tree, so that the blocking file can be
    // put inside xml.
    Armazenamento(pasta).fechar();
    // A file where the company's folder of the XML tree would go.
    teste::gravar_arquivo(pasta / "xml" / CNPJ, "bloqueio");
    // The only note counted is the one of the second company, whose folder is not blocked.
    EXPECT_EQ(rodar({empresa(), empresa("PESSOA", CPF, "THUMB-CPF")}), 1);
    ASSERT_GE(linhas.size(), 5u);
    EXPECT_EQ(linhas[3].rfind("[ERRO] EMPRESA TESTE: ", 0), 0u) << linhas[3];
    EXPECT_EQ(linhas.back(), "### Total geral: 1 nota(s) em 2 empresa(s) processada(s).");
    // A document that could not be written must not be passed, or the next run would never ask for
    // it again.
    EXPECT_EQ(checkpoint(), 0);
    EXPECT_EQ(checkpoint(CPF), 1);
    EXPECT_EQ(abridor.contagem.abertas, 2);
    // Two opened and two closed: the session of the company that failed is released as well.
    EXPECT_EQ(abridor.contagem.fechadas, 2);
}

// With the real status file and the beacon's sender watched: a page that is
// not JSON is recorded and reported as a warning, never as "ok"; a refused
// client certificate is recorded as a warning with the session's message and
// never reported (it says nothing of the service).
TEST_F(NfseDownload, StatusEFarolDeVerdade) {
    // The sender may be called from a thread other than the test's, so the list of reports is
    // touched only under this mutex.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> relatos;
    // The callback holds references to the mutex, the condition variable and the list, all local
    // to this test. It has to be taken out again before they go out of scope.
    farol_global::_definir_enviador([&](const std::string& servico, const std::string& estado) {
        std::lock_guard l(m);
        relatos.emplace_back(servico, estado);
        cv.notify_all();
    });
    // Waits up to ten seconds for n reports in total and returns false on timeout, so a lost
    // report fails the test instead of hanging it. The predicate also covers reports that came
    // before the wait began.
    auto esperar = [&](std::size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(10), [&] { return relatos.size() >= n; });
    };
    definir_saude_download({});  // the defaults: diagnostico itself

    adn.roteirizar({{.status = 200, .corpo = "<html>portal</html>", .content_type = "text/html"}});
    rodar({empresa()});
    auto st = diagnostico::ler(pasta);
    EXPECT_EQ(st["nfse"]["estado"], "atencao");
    EXPECT_EQ(st["nfse"]["msg"], "Resposta não é JSON válido");
    // Waiting here makes sure the warning arrives before the later runs add their own reports.
    ASSERT_TRUE(esperar(1));

    // This run writes a record to the status file but must add nothing to the reports; the exact
    // list at the end would show it as an extra entry.
    adn.roteirizar({{.falha = RespostaFalsa::Falha::recusar_certificado}});
    rodar({empresa()});
    st = diagnostico::ler(pasta);
    EXPECT_EQ(st["nfse"]["estado"], "atencao");
    EXPECT_EQ(st["nfse"]["msg"], "Falha TLS: error:0A00045C:SSL routines::tlsv13 alert certificate required");

    // The scripted answers are used up, so the fake goes back to its documents: one page and then
    // the 404.
    adn.documento(CNPJ, 1, xml_nfse({}));
    rodar({empresa()});
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["msg"], "Em dia");
    // One report from the HTML page, none from the refused certificate and two from the last run,
    // one for its page and one for its 404, make three.
    ASSERT_TRUE(esperar(3));
    // Removes the callback before the locals it refers to are destroyed, and before the lock below
    // is taken.
    farol_global::_definir_enviador({});
    std::lock_guard l(m);
    EXPECT_THAT(relatos, ElementsAre(std::pair<std::string, std::string>{"nfse", "atencao"},
                                     std::pair<std::string, std::string>{"nfse", "ok"},
                                     std::pair<std::string, std::string>{"nfse", "ok"}));
}

// ---- the loop of one company, called directly ----

class LoopNfse : public NfseDownload {
protected:
    // Skips the batch, so there are no title and total lines and the request limit can be chosen.
    // The store and the session are lent to baixar as plain pointers and must outlive the call;
    // both are released on return, so checkpoint() then reads a closed store.
    ResumoBaixa baixar_direto(int max_requisicoes = 200, bool apenas_recebidas = true) {
        Armazenamento arm(pasta);
        auto sess = certificado::sessao(empresa());
        return baixar({.base_url = "https://127.0.0.1:9/prod",
                       .cnpj = CNPJ,
                       .ambiente = configuracao::Ambiente::producao,
                       .apenas_recebidas = apenas_recebidas,
                       .sess = sess.get(),
                       .arm = &arm,
                       .max_requisicoes = max_requisicoes,
                       .log = logger()});
    }
};

TEST_F(LoopNfse, LimiteDeRequisicoes) {
    // One document per page makes requests and documents advance together: with a limit of 2, the
    // run stops at NSU 2 of 4.
    adn.por_pagina(1);
    for (int i = 1; i <= 4; ++i) adn.documento(CNPJ, i, xml_nfse({.numero = std::to_string(i)}));
    ResumoBaixa r = baixar_direto(2);
    EXPECT_EQ(r.salvos, 2);
    EXPECT_EQ(r.vistos, 2);
    EXPECT_EQ(r.ultimo_nsu, 2);
    // The second page also moved forward and is followed by its pause, even though the limit then
    // prevents a third request.
    EXPECT_THAT(pausas, ElementsAre(0.5, 0.5));
    ASSERT_GE(linhas.size(), 2u);
    EXPECT_EQ(linhas[linhas.size() - 2],
              "[aviso] Atingido o limite de 2 requisições. Rode de novo para continuar de onde parou.");
    EXPECT_EQ(linhas.back(), "Concluído. 2 nota(s) gravada(s). Último NSU: 2.");
    // Reaching the limit loses nothing: the checkpoint stands at the last stored page, which is
    // what the warning's advice to run again relies on.
    EXPECT_EQ(checkpoint(), 2);
}

TEST_F(LoopNfse, EntradasSemNsuContamAPartirDoMaior) {
    {
        Armazenamento arm(pasta);
        // Starting at 10 shows that the numbers made up below come from the checkpoint and not
        // from the position in the page.
        arm.set_ultimo_nsu(CNPJ, "producao", std::int64_t{10});
    }
    std::string gz = dorvalen::fakes::base64(dorvalen::fakes::gzip_texto(xml_nfse({.numero = "5"})));
    // The three entries lack an NSU in different ways: no field, a null, and text that is no
    // number. Each takes the highest NSU so far plus one, giving 11, 12 and 13. Their field names
    // also differ in case and wording, and each form has to be understood.
    adn.roteirizar({{.corpo = R"({"LoteDFe":[{"ArquivoXml":")" + gz + R"("},{"nsu":null},{"NSU":"x","xml":""}]})"},
                    {.status = 404}});
    ResumoBaixa r = baixar_direto();
    EXPECT_EQ(r.salvos, 1);
    // vistos counts the entries without XML too, while salvos counts only the one stored.
    EXPECT_EQ(r.vistos, 3);
    EXPECT_EQ(r.ultimo_nsu, 13);
    EXPECT_THAT(linhas, ::testing::IsSupersetOf({"  ✓ NSU 11 — NFSe nº 5 (RECEBIDA) — PRESTADORA UM LTDA",
                                                 "[aviso] NSU 12 sem XML decodificável; pulando.",
                                                 "[aviso] NSU 13 sem XML decodificável; pulando."}));
    // Entries without XML are passed, otherwise they would come back on every run.
    EXPECT_EQ(checkpoint(), 13);
}

TEST_F(LoopNfse, PaginaQueNaoAvancaTerminaOLote) {
    {
        Armazenamento arm(pasta);
        arm.set_ultimo_nsu(CNPJ, "producao", std::int64_t{8});
    }
    // The run asks from 8 and the highest NSU it gets is 8. Asking again would bring the same page
    // for ever, so the loop must end by itself; only one answer is scripted.
    adn.roteirizar({{.corpo = R"([{"NSU":7,"xml":""},{"NSU":8}])"}});
    ResumoBaixa r = baixar_direto();
    EXPECT_EQ(r.ultimo_nsu, 8);
    EXPECT_THAT(linhas, ElementsAre("Retomando a partir do NSU 8.", "Requisição 1 — GET DFe a partir do NSU 8…",
                                    "[aviso] NSU 7 sem XML decodificável; pulando.",
                                    "[aviso] NSU 8 sem XML decodificável; pulando.", "NSU não avançou. Fim do lote.",
                                    "Concluído. 0 nota(s) gravada(s). Último NSU: 8."));
    // A page that does not move forward ends the loop before the pause.
    EXPECT_TRUE(pausas.empty());
    EXPECT_EQ(checkpoint(), 8);
}

TEST_F(LoopNfse, DocumentoGrandeDemaisEhAvisoEControlesSaoTrocados) {
    // Ten bytes over the limit once unpacked, yet tiny when sent, because a run of equal
    // characters compresses very well. The limit therefore has to act on the unpacked size.
    std::string bomba = dorvalen::fakes::base64(dorvalen::fakes::gzip_texto(std::string(LIMITE_DOCUMENTO + 10, ' ')));
    adn.entrada(CNPJ, 1, R"({"ArquivoXml":")" + bomba + R"("})");
    // The line break in the issuer's name would otherwise start what looks like a separate, dated
    // log line. It is replaced by a space, and the empty number is shown as "?".
    adn.documento(CNPJ, 2, xml_nfse({.numero = "", .nome_emitente = "FALSO\n2026-01-01 00:00:00  ===== Fim"}));
    // With both names empty, the line shows a document number in place of the name.
    adn.documento(CNPJ, 3, xml_nfse({.numero = "3", .nome_emitente = "", .nome_tomador = ""}));
    ResumoBaixa r = baixar_direto();
    EXPECT_EQ(r.salvos, 2);
    EXPECT_THAT(linhas, ::testing::IsSupersetOf({
                            "[aviso] NSU 1: documento maior que 20 MiB descompactado; pulando.",
                            "  ✓ NSU 2 — NFSe nº ? (RECEBIDA) — FALSO 2026-01-01 00:00:00  ===== Fim",
                            "  ✓ NSU 3 — NFSe nº 3 (RECEBIDA) — 11222333000181",
                        }));
    // An oversized document is passed at once, unlike a damaged one, which holds the checkpoint
    // back for up to three runs.
    EXPECT_EQ(checkpoint(), 3);
}

// A document that looked compressed and does not decode is never filed and
// never passed: the checkpoint stops right before it (what the page filed
// before it stays) and the next run asks again; the third run in a row that
// fails on it gives it up with an error line naming its NSU.
TEST_F(LoopNfse, DocumentoDanificadoEPedidoDeNovoAteTresVezes) {
    using dorvalen::fakes::Dano;
    for (Dano dano : {Dano::gzip_cortado, Dano::crc_errado, Dano::base64_de_lixo, Dano::nao_base64}) {
        SCOPED_TRACE(static_cast<int>(dano));
        // Each kind of damage starts from an empty folder, with no checkpoint and no notes from
        // the kind before.
        std::filesystem::remove_all(pasta);
        // A new fake for each kind gives an empty list of requests. It is declared before the
        // opener that refers to it, and while that opener lives, sessions reach this fake instead
        // of adn.
        AdnNfseFalso a;
        teste::AbridorLocal ab([&a](const dorvalen::fakes::PedidoFalso& p) { return a.atender(p); },
                               {{"THUMB-EMPRESA", CNPJ}});
        a.documento(CNPJ, 1, xml_nfse({.numero = "1"}));
        a.danificado(CNPJ, 2, xml_nfse({.numero = "2"}), dano);
        a.documento(CNPJ, 3, xml_nfse({.numero = "3"}));
        for (int execucao = 1; execucao <= 2; ++execucao) {
            linhas.clear();
            ResumoBaixa r = baixar_direto();
            // The first run stores NSU 1 and stops at 2. The second starts at 1, meets the damaged
            // document straight away and stores nothing.
            EXPECT_EQ(r.salvos, execucao == 1 ? 1 : 0);
            EXPECT_EQ(r.fim, FimLaco::danificado);
            ASSERT_GE(linhas.size(), 2u);
            EXPECT_EQ(linhas[linhas.size() - 2],
                      "[aviso] NSU 2: documento danificado (não se descompacta); a próxima execução pede de novo.");
            EXPECT_EQ(checkpoint(), 1);
            EXPECT_EQ(notas(), 1);
            EXPECT_EQ(arquivos_xml(), 1u);  // nothing of NSU 3, the page stopped before it
            // Stopping at a damaged document ends the run without another request, so there is no
            // pause.
            EXPECT_TRUE(pausas.empty());
        }
        // One request in each of the two runs: from 0, then from the checkpoint at 1.
        EXPECT_EQ(a.nsus_pedidos(), (std::vector<std::int64_t>{0, 1}));
        linhas.clear();
        // The third failure in a row. The document is given up, the rest of the page is processed
        // and NSU 3 is stored at last.
        ResumoBaixa r = baixar_direto();
        EXPECT_EQ(r.salvos, 1);
        EXPECT_THAT(linhas, ::testing::IsSupersetOf({
                                "[erro] NSU 2: documento danificado em 3 execuções seguidas; pulando.",
                                "  ✓ NSU 3 — NFSe nº 3 (RECEBIDA) — PRESTADORA UM LTDA",
                            }));
        EXPECT_EQ(checkpoint(), 3);
        EXPECT_EQ(notas(), 2);  // nothing filed as "DESCONHECIDO"
        EXPECT_EQ(arquivos_xml(), 2u);
        // The third run moved forward and paused, which would break the check for no pauses in the
        // next turn of the loop.
        pausas.clear();
    }
    // Plain, uncompressed XML stays accepted.
    std::filesystem::remove_all(pasta);
    // The local fake is gone, so this goes through adn and the fixture's opener again. The last
    // argument sends the XML uncompressed.
    adn.documento(CNPJ, 1, xml_nfse({.numero = "9"}), false);
    EXPECT_EQ(baixar_direto().salvos, 1);
}

// Entries whose NSU does not fit 15 digits are logged and ignored; one that
// lies above the entries that follow it in the page is filed, but the
// checkpoint stays with the documents delivered in order.
TEST_F(LoopNfse, NsuForaDaFaixaNaoMoveOCheckpoint) {
    adn.documento(CNPJ, 1, xml_nfse({.numero = "1"}));
    // Nine digits fit the range, so this entry is stored. It is out of place only because a
    // smaller NSU follows it.
    adn.nsu_fora_da_faixa(CNPJ, 1, "900000000", xml_nfse({.numero = "900"}));
    // This is the largest 64-bit signed integer, with 19 digits: it can be read as a number but is
    // outside the 15 allowed.
    adn.nsu_fora_da_faixa(CNPJ, 1, "9223372036854775807", xml_nfse({.numero = "901"}));
    // Sent as text with 20 digits, too long for a 64-bit integer; the warning must still show it
    // digit by digit.
    adn.nsu_fora_da_faixa(CNPJ, 1, "\"99999999999999999999\"", xml_nfse({.numero = "902"}));
    adn.nsu_fora_da_faixa(CNPJ, 1, "-4", xml_nfse({.numero = "903"}));
    adn.documento(CNPJ, 2, xml_nfse({.numero = "2"}));
    adn.documento(CNPJ, 3, xml_nfse({.numero = "3"}));
    ResumoBaixa r = baixar_direto();
    // Stored are 1, 900000000, 2 and 3; the three entries out of range are left out. The warning
    // about 900000000 names NSU 2 as the next one, so the ignored entries between them do not
    // count as neighbours.
    EXPECT_EQ(r.salvos, 4);
    EXPECT_THAT(linhas, ::testing::IsSupersetOf({
                            "[aviso] NSU 900000000 fora da ordem da página (a seguir vem o NSU 2); o ponto de "
                            "retomada não passa dele.",
                            "  ✓ NSU 900000000 — NFSe nº 900 (RECEBIDA) — PRESTADORA UM LTDA",
                            "[aviso] NSU 9223372036854775807 fora da faixa de 15 dígitos; entrada ignorada.",
                            "[aviso] NSU 99999999999999999999 fora da faixa de 15 dígitos; entrada ignorada.",
                            "[aviso] NSU -4 fora da faixa de 15 dígitos; entrada ignorada.",
                        }));
    EXPECT_EQ(checkpoint(), 3);
    EXPECT_EQ(notas(), 4);
    // The second request starts at 3, not at 900000000, from where the service would have had
    // nothing more to give.
    EXPECT_EQ(adn.nsus_pedidos(), (std::vector<std::int64_t>{0, 3}));
}

// The service hands out NSUs in order from the one asked: a page whose second
// entry reads 900000000, or one that goes back below an entry before it, has
// what it holds filed, but the checkpoint never passes the documents not yet
// delivered in order, so they are still asked for.
TEST_F(LoopNfse, NsuQueSaltaNaPaginaNaoPulaDocumentos) {
    struct Caso {
        const char* nome;
        std::vector<std::int64_t> lidos;  // what the entries of NSU 1..4 read
        int por_pagina;
        std::string aviso;
    } casos[] = {
        {"salto", {1, 900000000, 3, 4}, 2,
         "[aviso] NSU 900000000 salta para longe do NSU 1 que o precede na página; o ponto de retomada não passa "
         "dele."},
        {"volta", {1, 5, 3, 4}, 4,
         "[aviso] NSU 5 fora da ordem da página (a seguir vem o NSU 3); o ponto de retomada não passa dele."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::filesystem::remove_all(pasta);
        linhas.clear();
        AdnNfseFalso a;
        teste::AbridorLocal ab([&a](const dorvalen::fakes::PedidoFalso& p) { return a.atender(p); },
                               {{"THUMB-EMPRESA", CNPJ}});
        a.por_pagina(c.por_pagina);
        for (std::int64_t i = 1; i <= 4; ++i) {
            // The document keeps its real place i in the service while its entry reads another
            // number. lidos counts from 0, so place 2 reads lidos[1].
            a.nsu_trocado(CNPJ, i, c.lidos[static_cast<std::size_t>(i - 1)],
                          xml_nfse({.numero = std::to_string(i)}));
        }
        ResumoBaixa r = baixar_direto();
        EXPECT_THAT(linhas, ::testing::Contains(c.aviso));
        // The result is the last number delivered in order, neither 900000000 nor 5.
        EXPECT_EQ(r.ultimo_nsu, 4);
        EXPECT_EQ(checkpoint(), 4);
        EXPECT_EQ(notas(), 4);  // every number filed once, NSU 3 and 4 included
        // The run goes on to the 404 within the same call, so the odd number does not end it
        // early.
        EXPECT_EQ(r.fim, FimLaco::em_dia);
    }
}

// A document whose Base64 and gzip are sound but whose XML does not parse
// was damaged before it was compressed: never filed as an unknown document,
// the checkpoint stops before it until the third run gives it up, and the
// pass ends in warning. Plain XML that parses stays accepted.
TEST_F(LoopNfse, XmlMalformadoNumEnvelopeSaoEDanificado) {
    const std::string completo = xml_nfse({.numero = "2"});
    // Three ways to be malformed: a real note cut in half, a tag closed in the wrong order, and
    // text that is not XML at all.
    for (const std::string& ruim : {completo.substr(0, completo.size() / 2), std::string("<NFSe><infNFSe></NFSe>"),
                                    std::string("isto não é XML")}) {
        SCOPED_TRACE(ruim);
        // The outcome must be the same with and without compression, since the damage is in the
        // XML and not in its wrapping.
        for (bool comprimir : {true, false}) {
            std::filesystem::remove_all(pasta);
            AdnNfseFalso a;
            teste::AbridorLocal ab([&a](const dorvalen::fakes::PedidoFalso& p) { return a.atender(p); },
                                   {{"THUMB-EMPRESA", CNPJ}});
            a.documento(CNPJ, 1, xml_nfse({.numero = "1"}));
            a.documento(CNPJ, 2, ruim, comprimir);
            a.documento(CNPJ, 3, xml_nfse({.numero = "3"}), false);
            for (int execucao = 1; execucao <= 2; ++execucao) {
                linhas.clear();
                registros.clear();
                ResumoBaixa r = baixar_direto();
                EXPECT_EQ(r.fim, FimLaco::danificado);
                ASSERT_GE(linhas.size(), 2u);
                EXPECT_EQ(linhas[linhas.size() - 2],
                          "[aviso] NSU 2: documento danificado (XML malformado); a próxima execução pede de novo.");
                // "Último NSU" stays at 1 in both runs; only the number of notes stored drops from
                // 1 to 0.
                EXPECT_EQ(linhas.back(), std::string("Concluído. ") + (execucao == 1 ? "1" : "0") +
                                             " nota(s) gravada(s). Último NSU: 1.");
                EXPECT_EQ(r.ultimo_nsu, 1);
                EXPECT_EQ(checkpoint(), 1);
                EXPECT_EQ(notas(), 1);
                ASSERT_FALSE(registros.empty());
                // The last record is the state the user is left with, so the warning has to come
                // after the one made for the page's valid answer.
                EXPECT_EQ(registros.back(), (teste::Registro{"nfse", "atencao", "Documento danificado no NSU 2"}));
            }
            linhas.clear();
            registros.clear();
            ResumoBaixa r = baixar_direto();
            EXPECT_THAT(linhas, ::testing::Contains("[erro] NSU 2: documento danificado em 3 execuções seguidas; "
                                                    "pulando."));
            EXPECT_EQ(r.salvos, 1);
            EXPECT_EQ(checkpoint(), 3);
            EXPECT_EQ(notas(), 2);  // nothing filed as "DESCONHECIDO"
            ASSERT_FALSE(registros.empty());
            // The third run gets past the damage and stores NSU 3, but its last record remains a
            // warning that names the skipped NSU, so the loss is not hidden behind "Em dia".
            EXPECT_EQ(registros.back(), (teste::Registro{"nfse", "atencao", "Documento danificado pulado no NSU 2"}));
        }
    }
    // XML after a byte-order mark or blanks is no damage.
    std::filesystem::remove_all(pasta);
    // The three bytes are the UTF-8 byte-order mark. This document goes compressed and the next
    // one, with a line break and blanks in front, goes plain, so both ways are covered.
    adn.documento(CNPJ, 1, "\xEF\xBB\xBF" + xml_nfse({.numero = "10"}));
    adn.documento(CNPJ, 2, "\r\n  " + xml_nfse({.numero = "11"}), false);
    EXPECT_EQ(baixar_direto().salvos, 2);
    EXPECT_EQ(checkpoint(), 2);
}

// A national NFS-e event is not an NFS-e: it is filed beside the note it is
// about, never over it; the pass's total line counts it, and a cancellation
// of a note the store holds names that note.
TEST_F(NfseDownload, EventoArquivadoECancelamentoNomeado) {
    adn.documento(CNPJ, 1, xml_nfse({.numero = "101", .nome_emitente = "PRESTADORA UM LTDA"}));
    EXPECT_EQ(rodar({empresa()}), 1);
    std::string chave;
    {
        // The event has to name the key of the stored note, so the key is read back from the
        // store. The scope closes it before the next run.
        Armazenamento arm(pasta);
        chave = arm.listar_notas().at(0).chave.value_or("");
    }
    // Stops here if the key is missing, since value_or would have given an empty text and the
    // event would refer to no note.
    ASSERT_EQ(chave.size(), 50u);
    linhas.clear();
    adn.documento(CNPJ, 2, dorvalen::fakes::xml_evento_nfse(chave, "101101"));
    // Events are not counted as notes, so the run returns 0. It was stored although only received
    // documents were asked for.
    EXPECT_EQ(rodar({empresa()}), 0);
    EXPECT_THAT(linhas, ::testing::Contains("[aviso] Cancelamento recebido (evento 101101): NFSe nº 101 de "
                                            "PRESTADORA UM LTDA (chave " + chave + ") foi cancelada."));
    // The event count is added to the line only when there are events; the totals in the other
    // tests end without it.
    EXPECT_EQ(linhas.back(), "### Total geral: 0 nota(s) em 1 empresa(s) processada(s), 1 evento(s).");
    Armazenamento arm(pasta);
    ASSERT_EQ(arm.contar(), 2);
    bool nota_intacta = false;
    // The event concerns the same key, so the key alone would not prove the note survived; the
    // number 101 has to be found in the same row.
    for (const Nota& n : arm.listar_notas()) nota_intacta = nota_intacta || (n.chave == chave && n.numero == "101");
    EXPECT_TRUE(nota_intacta);  // the note's row is not replaced by the event
    EXPECT_EQ(checkpoint(), 2);
}

}  // namespace
