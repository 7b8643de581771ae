// The manifestation command without a window: the dialog's choices and
// checks per document kind, and the three branches' starts and workers run
// as the window's tracked operation against the event fakes, each ending
// with exactly one end message.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "application/manifestacao.hpp"
#include "application/operacao.hpp"
#include "application/tabela_notas.hpp"
#include "events/apoio_eventos.hpp"

using namespace aplicacao;
using nfse_core::Nota;
using dorvalen::fakes::RespostaFalsa;

namespace {

// An empty model leaves the default of Nota in place, which the dialog treats as NFS-e. Without a
// key the id is built from the number, so keyless rows with different numbers stay apart.
Nota nota(const std::string& modelo, const std::string& numero = "1", const std::string& chave = "",
          const std::string& empresa = "") {
    Nota n;
    if (!modelo.empty()) n.modelo = modelo;
    n.numero = numero;
    n.chave = chave;
    n.empresa_cnpj = empresa;
    n.id_doc = chave.empty() ? "id-" + numero : chave;
    return n;
}

// The model is compared without regard to case. CT-e has separate screens for one row and for
// several, and an empty list falls into the same screen as mixed kinds.
TEST(DialogoManifestacao, TelaPelasNotas) {
    struct Caso {
        std::vector<Nota> notas;
        TelaManifestacao tela;
    } casos[] = {
        {{nota("NFE"), nota("nfe")}, TelaManifestacao::nfe},
        {{nota("CTE")}, TelaManifestacao::cte},
        {{nota("CTE"), nota("CTE")}, TelaManifestacao::cte_varios},
        {{nota(""), nota("NFSE")}, TelaManifestacao::nfse},
        {{nota("NFE"), nota("CTE")}, TelaManifestacao::misturada},
        {{nota("NFE"), nota("")}, TelaManifestacao::misturada},
        {{}, TelaManifestacao::misturada},
    };
    for (const auto& c : casos) EXPECT_EQ(tela_para(c.notas), c.tela);
}

TEST(DialogoManifestacao, OpcoesPorQuantidadeETitulos) {
    const auto& o = OPCOES_NFE();
    // This stops the test when the size is wrong, because o[0] and o[3] are read below without a
    // further check.
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o[0].codigo, "210210");
    for (const auto& op : o) {
        EXPECT_TRUE(opcao_habilitada(op.codigo, 1));
        EXPECT_EQ(explicacao_nfe(op, 1), op.explicacao);
    }
    EXPECT_TRUE(opcao_habilitada("210200", 3));
    // Refusals, for goods and for services, and the statement of not knowing the operation go one
    // note at a time; the confirmations may go in a batch.
    EXPECT_FALSE(opcao_habilitada("210220", 3));
    EXPECT_FALSE(opcao_habilitada("210240", 2));
    EXPECT_FALSE(opcao_habilitada("203206", 2));
    EXPECT_TRUE(opcao_habilitada("203202", 2));
    EXPECT_EQ(explicacao_nfe(o[3], 3), o[3].explicacao + "  (uma nota por vez)");
    EXPECT_FALSE(conclusivo_nfe("210210"));
    EXPECT_TRUE(conclusivo_nfe("210240"));
    Nota sem;
    EXPECT_EQ(titulo_cte(sem), "CT-e nº ? — ");
    Nota com = nota("CTE", "77");
    com.nome_prestador = "TRANSPORTES X";
    EXPECT_EQ(titulo_cte(com), "CT-e nº 77 — TRANSPORTES X");
    // Each entry starts with the code sent to the service, then " - " and the wording.
    // verificar_envio turns the chosen entry back into its code: "1 - NFS-e em duplicidade" gives
    // "1".
    const auto m = motivos_nfse();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m.front(), "1 - NFS-e em duplicidade");
    EXPECT_EQ(m.back(), "9 - Outros");
}

// verificar_envio answers with either a notice, which stops the sending, or the questions to ask
// in order and the cleaned result. Awareness gets one question; the other events get the warning
// and a second confirmation. Unlike _limpa_just, which cuts, the dialog refuses 256 characters. It
// also refuses a short detail with reason 1, which montar_pedreg_nfse would drop silently.
TEST(DialogoManifestacao, ChecagensAoEnviar) {
    const std::string ATENCAO =
        "\n\n⚠ ATENÇÃO: esta manifestação é DEFINITIVA no governo e fica registrada publicamente. Confira se escolheu a "
        "opção certa.";
    const std::string ULTIMA = "Última confirmação: enviar agora?";
    const std::string ESCREVA = "Escreva o motivo com 15 a 255 caracteres.";
    const std::string DETALHE = "O detalhe precisa ter de 15 a 255 caracteres.";
    struct Caso {
        std::string modelo, evento, texto, motivo;
        std::size_t n;
        std::string aviso;
        // Left empty in a row without a notice, this means the questions are not compared, as in
        // the row with 255 characters.
        std::vector<std::string> perguntas;
        ResultadoManifestacao resultado;
    } casos[] = {
        {"NFE", "210210", "", "", 3, "", {"Enviar 'Ciência da Operação' para 3 nota(s)?"}, {"NFE", "210210", "", ""}},
        {"NFE", "210200", " texto\n guardado ", "", 1, "",
         {"Enviar 'Confirmação da Operação (aceite)' para 1 nota(s)?" + ATENCAO, ULTIMA},
         {"NFE", "210200", "texto guardado", ""}},
        {"NFE", "210240", "quatorze chars", "", 1, ESCREVA, {}, {}},
        {"NFE", "210240", "quinze   chars\n ok", "", 1, "",
         {"Enviar 'Operação não Realizada (recusa)' para 1 nota(s)?" + ATENCAO, ULTIMA},
         {"NFE", "210240", "quinze chars ok", ""}},
        {"NFE", "210240", std::string(255, 'x'), "", 1, "", {}, {"NFE", "210240", std::string(255, 'x'), ""}},
        {"NFE", "210240", std::string(256, 'x'), "", 1, ESCREVA, {}, {}},
        {"CTE", "610110", "", "", 1, ESCREVA, {}, {}},
        {"CTE", "610110", "carga avariada na entrega", "", 1, "",
         {"Enviar 'Prestação do Serviço em Desacordo' para 1 nota(s)?" + ATENCAO, ULTIMA},
         {"CTE", "610110", "carga avariada na entrega", ""}},
        {"NFSE", "203206", "um detalhe bem longo", "", 1, "Escolha o motivo da rejeição.", {}, {}},
        {"NFSE", "203206", "", "9 - Outros", 1, DETALHE, {}, {}},
        {"NFSE", "203206", "", "1 - NFS-e em duplicidade", 1, "",
         {"Enviar 'Rejeição do Tomador' para 1 nota(s)?" + ATENCAO, ULTIMA}, {"NFSE", "203206", "", "1"}},
        {"NFSE", "203206", "curto", "1 - NFS-e em duplicidade", 1, DETALHE, {}, {}},
        {"NFSE", "203202", "", "", 2, "", {"Enviar 'Confirmação do Tomador' para 2 nota(s)?" + ATENCAO, ULTIMA},
         {"NFSE", "203202", "", ""}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.modelo + " " + c.evento + " [" + c.texto + "]");
        const Envio e = verificar_envio(c.modelo, c.evento, c.texto, c.motivo, c.n);
        EXPECT_EQ(e.aviso, c.aviso);
        // With a notice nothing is going to be sent, so the questions and the result are not
        // looked at.
        if (!c.aviso.empty()) continue;
        if (!c.perguntas.empty()) {
            EXPECT_EQ(e.perguntas, c.perguntas);
        }
        EXPECT_EQ(e.resultado, c.resultado);
    }
    // An awareness for rows already closed by a conclusive event is asked
    // about first; a conclusive event is asked about as always.
    const std::string CIENCIA = "Enviar 'Ciência da Operação' para 3 nota(s)?";
    // The last argument is how many of the chosen rows already have a conclusive mark. At zero the
    // extra question does not appear.
    EXPECT_EQ(verificar_envio("NFE", "210210", "", "", 3, 0).perguntas, std::vector<std::string>{CIENCIA});
    EXPECT_EQ(verificar_envio("NFE", "210210", "", "", 3, 2).perguntas,
              (std::vector<std::string>{
                  "⚠ 2 de 3 nota(s) já tem manifestação conclusiva (Confirmada, Desconhecida ou Não realizada). A "
                  "Ciência não a substitui e a marca da nota continua a mesma.\n\nEnviar a Ciência mesmo assim?",
                  CIENCIA}));
    EXPECT_EQ(verificar_envio("NFE", "210200", "", "", 1, 1).perguntas,
              (std::vector<std::string>{"Enviar 'Confirmação da Operação (aceite)' para 1 nota(s)?" + ATENCAO, ULTIMA}));
    Nota confirmada = nota("NFE", "1"), ciente = nota("NFE", "2"), sem_marca = nota("NFE", "3");
    confirmada.manifestacao = "Confirmada";
    ciente.manifestacao = "Ciência";
    // Rows are counted, not distinct notes: the confirmed one is listed twice and counts twice.
    // The mark of awareness and a missing mark do not count.
    EXPECT_EQ(contar_conclusivas({confirmada, ciente, sem_marca, confirmada}), 2u);
}

// The state holds two registered companies, the first with its password only in memory, and the
// base class supplies the data folder, the store helpers and the fake services. GoogleTest builds
// a new fixture for each test, so marks and passwords changed in one do not reach the next.
class RamosDaJanela : public teste::BaseEventos {
protected:
    RamosDaJanela() {
        estado.config.pasta_dados = pasta.string();
        // The first company has to stay at index 0: later tests rename it or give it a stored
        // password through that position.
        auto a = empresa_a1();
        a.senha.clear();  // the password of this run is in senha_mem
        estado.config.empresas = {a, empresa_b()};
        estado.senha_mem[a.cnpj_num()] = pki.senha;
    }
    // Runs `trabalho` as the window's tracked operation and collects what it posts.
    std::vector<MensagemFila> rodar(OperacaoRastreada::Trabalho trabalho) {
        OperacaoRastreada op;
        // The operation takes ownership of the work, hence the move. If it did not start, there
        // would be no end to wait for.
        EXPECT_TRUE(op.iniciar("teste", std::move(trabalho)));
        // Waits for the worker's own end (encerrar would ask it to stop).
        EXPECT_TRUE(op.aguardar(std::chrono::seconds(60)));
        std::vector<MensagemFila> r;
        while (auto m = op.fila().retirar()) r.push_back(*m);
        return r;
    }
    // The end message becomes "<fim>" so that its place and number show in a plain comparison of
    // lines. A second one, or a line posted after it, would make the lists differ.
    static std::vector<std::string> textos(const std::vector<MensagemFila>& ms) {
        std::vector<std::string> r;
        for (const auto& m : ms) r.push_back(m.tipo == MensagemFila::Tipo::fim ? "<fim>" : m.texto);
        return r;
    }
    EstadoApp estado;
};

TEST_F(RamosDaJanela, MarcadasAntesDaSelecao) {
    estado.notas = {nota("NFE", "1", "k1"), nota("NFE", "2", "k2"), nota("NFE", "3", "k3")};
    // This fills iids in step with notas, so iids[1] is the row of notas[1]. It has to run again
    // whenever notas changes, as it does below after an event is added.
    indexar_linhas(estado);
    EXPECT_EQ(notas_para_manifestar(estado, {estado.iids[1]}).size(), 1u);
    estado.marcadas = {estado.iids[2], estado.iids[0], "nao-listada"};
    // Marks win over the selection, so the selected row 2 is left out. The result follows the
    // order of the list, not of the marks, and the mark without a row is ignored.
    const auto r = notas_para_manifestar(estado, {estado.iids[1]});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].numero, "1");
    EXPECT_EQ(r[1].numero, "3");
    estado.marcadas = {"nao-listada"};
    // When no mark matches a listed row, the selection counts again, as if nothing were marked.
    EXPECT_EQ(notas_para_manifestar(estado, {estado.iids[1]})[0].numero, "2");
    // An event beside them is never manifested on.
    Nota ev = nota("NFE", "1", "k1_110110_1");
    ev.id_doc = "k1_110110_1";
    ev.tipo = "Evento 110110 \u2014 Carta de Correção";
    estado.notas.push_back(ev);
    indexar_linhas(estado);
    // The event is marked together with its note, and just the note comes back. Selecting the
    // event alone, further down, gives an empty list.
    estado.marcadas = {estado.iids[3], estado.iids[0]};
    const auto sem = notas_para_manifestar(estado, {});
    ASSERT_EQ(sem.size(), 1u);
    EXPECT_EQ(sem[0].chave, "k1");
    estado.marcadas.clear();
    EXPECT_TRUE(notas_para_manifestar(estado, {estado.iids[3]}).empty());
}

TEST_F(RamosDaJanela, NfeDuasEmpresasUmFimEMarcasNoArmazem) {
    const std::string k1 = "35260311222333000181550010000000011000000011";
    const std::string k2 = "35260311222333000181550010000000021000000022";
    // Both notes are put in the store first, since the marks checked at the end are read back from
    // there.
    guardar("NFE", k1, std::string("12345678000195"));
    guardar("NFE", k2, "11222333000181");
    estado.marcadas = {"x"};
    // Four rows go in and two come out as items: the third has no key and the fourth is a CT-e.
    // The two left belong to different companies, so two companies are prepared as well.
    auto p = preparar_manifestacao_nfe(estado, {nota("NFE", "1", k1, std::string("12345678000195")), nota("NFE", "2", k2, "11222333000181"),
                                                nota("NFE", "3", "", std::string("12345678000195")), nota("CTE", "4", "k", std::string("12345678000195"))},
                                       "210200", std::nullopt);
    EXPECT_TRUE(p.aviso.empty()) << p.aviso;
    EXPECT_TRUE(estado.marcadas.empty());
    ASSERT_EQ(p.params.itens.size(), 2u);
    EXPECT_EQ(p.params.empresas.size(), 2u);
    // The password was cleared in the configuration, so this value can only have come from the
    // memory of the run.
    EXPECT_EQ(p.params.empresas[0].senha, pki.senha);
    const auto ms = rodar([&](std::stop_token t, const auto& postar) { rodar_ciencia(p.params, t, postar); });
    const auto l = textos(ms);
    // Six lines: a heading and a result for each of the two companies, then one total for both and
    // the end.
    ASSERT_EQ(l.size(), 6u) << ::testing::PrintToString(l);
    EXPECT_EQ(l[0], "=== Confirmada — EMPRESA TESTE (12.345.678/0001-95) — 1 nota(s) ===");
    // rfind with position 0 tests whether the line starts with this text.
    EXPECT_EQ(l[3].rfind("  ✓ nº 2 ", 0), 0u) << l[3];
    EXPECT_EQ(l[4], "### Confirmada: 2 nota(s) manifestada(s) com sucesso.");
    EXPECT_EQ(l[5], "<fim>");
    EXPECT_EQ(marca(k1), "Confirmada");
    EXPECT_EQ(marca(k2), "Confirmada");
}

TEST_F(RamosDaJanela, NfeSemSenhaNaoComecaEApagaAsMarcas) {
    estado.senha_mem.clear();
    // This company gets its own number so that notes can belong to it. It has no password in
    // memory either, yet the notice below does not name it: its kind of certificate does not need
    // one here.
    auto loja = empresa_loja();
    loja.cnpj = "99888777000166";
    estado.config.empresas.push_back(loja);
    estado.marcadas = {"x"};
    auto p = preparar_manifestacao_nfe(estado, {nota("NFE", "1", "k", std::string("12345678000195")), nota("NFE", "2", "k2", loja.cnpj)},
                                       "210210", {});
    EXPECT_EQ(p.aviso, "Sem senha nesta sessão para: EMPRESA TESTE.\nEdite a empresa e informe a senha.");
    // The marks are cleared even though nothing is sent, and the parameters stay empty.
    EXPECT_TRUE(estado.marcadas.empty());
    EXPECT_TRUE(p.params.itens.empty());
    // Not involved: no block.
    EXPECT_TRUE(preparar_manifestacao_nfe(estado, {nota("NFE", "2", "k2", loja.cnpj)}, "210210", {}).aviso.empty());
    // A name's own full stop ends the sentence.
    estado.config.empresas[0].nome = "Exemplo S.A.";
    EXPECT_EQ(preparar_manifestacao_nfe(estado, {nota("NFE", "1", "k", std::string("12345678000195"))}, "210210", {}).aviso,
              "Sem senha nesta sessão para: Exemplo S.A.\nEdite a empresa e informe a senha.");
}

TEST_F(RamosDaJanela, DesacordoPreparoEResultados) {
    EXPECT_EQ(preparar_desacordo(estado, nota("CTE", "1", "k", "00000000000000")).aviso,
              "Este CT-e não está ligado a uma empresa cadastrada.");
    // A copy is used so that the state of the fixture keeps its password for the sending further
    // down.
    auto sem = estado;
    sem.senha_mem.clear();
    EXPECT_EQ(preparar_desacordo(sem, nota("CTE", "1", "k", std::string("12345678000195"))).aviso,
              "Informe a senha do certificado (Editar empresa).");
    sem.senha_mem[std::string("12345678000195")] = "";
    sem.config.empresas[0].senha = pki.senha;  // an empty entry of this run wins over the stored one
    EXPECT_FALSE(preparar_desacordo(sem, nota("CTE", "1", "k", std::string("12345678000195"))).aviso.empty());

    // The key starts with 35, which is why the progress line names the authorizer SP.
    const std::string chave = "35260398765432000110570010000007891000000035";
    guardar("CTE", chave, std::string("12345678000195"));
    estado.marcadas = {"x"};
    const auto prep = preparar_desacordo(estado, nota("CTE", "1", chave, std::string("12345678000195")));
    ASSERT_TRUE(prep.aviso.empty());
    EXPECT_TRUE(estado.marcadas.empty());
    struct Caso {
        // An empty script leaves the fake to its standard answer, a registered event with status
        // 135. The other rows replace it with one refusal each. 755 and 217 get an added hint in
        // the line, while 999 shows just the code and the text of the answer.
        std::vector<RespostaFalsa> roteiro;
        std::string linha;
    } casos[] = {
        {{}, "[CT-e] ✓ Desacordo registrado — protocolo 135260000000001 (135 Evento registrado e vinculado a CT-e). "
             "Avise a transportadora para emitir o CT-e substituto."},
        {{{.corpo = dorvalen::fakes::resposta_evento_cte("755", "Rejeição: não é tomador", "")}},
         "[CT-e] ✗ Recusado: 755 Rejeição: não é tomador — só o TOMADOR do CT-e pode registrar."},
        {{{.corpo = dorvalen::fakes::resposta_evento_cte("217", "CT-e inexistente", "")}},
         "[CT-e] ✗ Recusado: 217 CT-e inexistente — o CT-e não foi encontrado nesta SEFAZ/ambiente."},
        {{{.corpo = dorvalen::fakes::resposta_evento_cte("999", "Outra", "")}}, "[CT-e] ✗ Recusado: 999 Outra"},
    };
    for (const auto& c : casos) {
        cte.roteirizar(c.roteiro);
        const auto l = textos(rodar([&](std::stop_token, const auto& postar) {
            rodar_desacordo(prep.empresa, nota("CTE", "1", chave, std::string("12345678000195")), "Carga entregue avariada", pasta.string(),
                            postar);
        }));
        // Later lines are read by index, so a wrong count has to stop the test here.
        ASSERT_EQ(l.size(), 3u);
        EXPECT_EQ(l[0], "[CT-e] Enviando desacordo para a autorizadora SP (Produção)…");
        EXPECT_EQ(l[1], c.linha);
        EXPECT_EQ(l[2], "<fim>");
    }
    // The empty key is refused before the progress line is posted, so "Enviando" is missing. The
    // error raised in the worker turns into a line, and the end still follows.
    const auto erro = textos(rodar([&](std::stop_token, const auto& postar) {
        rodar_desacordo(prep.empresa, nota("CTE", "1", "", std::string("12345678000195")), "Carga entregue avariada", pasta.string(), postar);
    }));
    EXPECT_EQ(erro, (std::vector<std::string>{"[CT-e] ✗ Erro: Chave do CT-e inválida (precisa ter 44 dígitos).", "<fim>"}));
}

TEST_F(RamosDaJanela, NfseUmaLinhaPorNotaEErroEncerra) {
    const std::string k1 = "3550308" + std::string(43, '1');
    const std::string k2 = "3550308" + std::string(43, '2');
    guardar("NFSE", k1, std::string("12345678000195"), "10");
    guardar("NFSE", k2, "11222333000181", "20");
    // The rows cover four outcomes: accepted, key too short, company not registered, and already
    // registered.
    const std::vector<Nota> notas = {nota("", "10", k1, std::string("12345678000195")), nota("", "", "curta", std::string("12345678000195")),
                                     nota("", "30", k1, "55666777000188"), nota("", "20", k2, "11222333000181")};
    estado.marcadas = {"x"};
    const auto prep = preparar_nfse(estado, notas);
    EXPECT_TRUE(estado.marcadas.empty());
    EXPECT_EQ(prep.linhas, std::vector<std::string>{"[NFS-e] Nota 30: não está ligada a uma empresa cadastrada."});
    // The row of the unregistered company is reported during preparation and dropped. The one with
    // the short key stays a task, because its company is known, and gets its line from the worker.
    ASSERT_EQ(prep.tarefas.size(), 3u);
    // Two answers are enough for three tasks: the short key sends no request, so the second answer
    // goes to note 20.
    sefin.roteirizar({{.status = 201, .corpo = R"({"eventoXmlGZipB64": "x"})"},
                      {.status = 400, .corpo = R"({"erros": [{"codigo": "E0845", "descricao": "ja"}]})"}});
    auto l = textos(rodar([&](std::stop_token, const auto& postar) {
        rodar_nfse(prep.tarefas, "203202", "", "", pasta.string(), postar);
    }));
    // The answer with E0845 has HTTP status 400 but is reported as a success, since the event was
    // there already.
    EXPECT_EQ(l, (std::vector<std::string>{
                     "[NFS-e] ✓ nº 10 — Confirmada (HTTP 201)",
                     "[NFS-e] ✗ nº ? — não é NFS-e do Padrão Nacional (sem chave de 50 posições no XML). Notas de "
                     "sistema próprio da prefeitura são manifestadas no site dela.",
                     "[NFS-e] ✓ nº 20 — Já estava registrada (E0845).",
                     "<fim>",
                 }));
    EXPECT_EQ(marca(k1), "Confirmada");
    // That success does not write a mark: note 20 stays unmarked in the store, while note 10,
    // accepted with 201, is marked.
    EXPECT_EQ(marca(k2), "");
    // A refused validation ends the batch at its first row with a key.
    l = textos(rodar([&](std::stop_token, const auto& postar) {
        rodar_nfse(prep.tarefas, "203206", "9", "curto", pasta.string(), postar);
    }));
    EXPECT_EQ(l, (std::vector<std::string>{"[NFS-e] ✗ Erro: Para 'Outros', descreva o motivo (15 a 255 caracteres).",
                                           "<fim>"}));
}

}  // namespace
