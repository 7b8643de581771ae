// The window on a large store that the oldest version wrote: it shows at
// once, the upgrade running off its thread in the busy display, each step in
// the status line and its lines in the log pane (a row filed again with the
// letters of its issuer's CNPJ among them); then it lists the rows,
// catches the text index up (searches answer meanwhile without waiting for
// it) and searches through it. The test holds the database's write lock to
// keep each worker at a known point.
#include "janela_teste.hpp"

#include "apoio/loja_antiga.hpp"
#include "application/abertura_loja.hpp"
#include "store/armazenamento.hpp"
#include "store/banco.hpp"

namespace fs = std::filesystem;
using configuracao::Json;
using namespace teste_janela;

namespace {

const std::string EMP_A = "12345678000195";
const std::string EMP_B = "11222333000181";
constexpr int LINHAS = 25000;
// An NFS-e of an issuer whose CNPJ has letters, which the oldest version
// kept without them in the row (its key kept them).
const std::string CNPJ_LETRAS = "12ABC34501DE35";
const std::string CHAVE_NFSE_LETRAS = "35503082212ABC34501DE35000000000012324050000001237";

std::string trocado(std::string texto, const std::string& de, const std::string& para) {
    for (auto p = texto.find(de); p != std::string::npos; p = texto.find(de, p + para.size())) texto.replace(p, de.size(), para);
    return texto;
}

// That NFS-e's row and file, beside the generated rows.
void acrescentar_nfse_sem_letras(const fs::path& dados) {
    const fs::path arquivo = dados / "xml" / EMP_A / (CHAVE_NFSE_LETRAS + ".xml");
    std::string xml = teste::ler_fixture("store/nfse.xml");
    xml = trocado(xml, "NFS35503082123456780001950000000000000123240500000123", "NFS" + CHAVE_NFSE_LETRAS);
    xml = trocado(trocado(xml, "12.345.678/0001-95", CNPJ_LETRAS), "12345678000195", CNPJ_LETRAS);
    teste::gravar_arquivo(arquivo, xml);
    nfse_core::banco::Conexao c(dados / "nfse.db");
    c.executar("INSERT INTO notas VALUES ('" + CHAVE_NFSE_LETRAS + "', 0, 'RECEBIDA', 'NFSe', '123', "
               "'2024-05-17T10:22:33-03:00', '1500.00', '123450135', 'Prestadora', '" + EMP_A + "', '" +
               CHAVE_NFSE_LETRAS + "', '" + arquivo.string() + "', '2024-06-01T09:00:00')");
    c.fechar();
}

}  // namespace

class AberturaLojaJanela : public JanelaTeste {
protected:
    void SetUp() override {
        JanelaTeste::SetUp();
        if (IsSkipped()) return;
        gravar_config(Json{{"pasta_dados", dados.string()},
                           {"tutorial_visto", true},
                           {"empresas", Json::array({Json{{"nome", "Empresa A"}, {"cnpj", EMP_A}}})}});
        teste::criar_loja_antiga(dados, LINHAS, EMP_A, EMP_B);
        acrescentar_nfse_sem_letras(dados);
    }

    std::string status() { return tk_(app->widgets().lbl_status, "cget", "-text"); }
    bool livre(const std::string& botao) { return !tk_.booleano(botao, "instate", "disabled"); }
    std::string log() { return tk_(app->widgets().txt_log, "get", "1.0", "end"); }
    // Turns of the queue's drain until `pronto` holds (false after many).
    bool drenar_ate(const std::function<bool()>& pronto) {
        for (int i = 0; i < 3000; ++i) {
            if (pronto()) return true;
            app->operacao.aguardar(std::chrono::milliseconds(2));
            relogio.avancar(150);
        }
        return pronto();
    }
    // A search typed in the filter bar, as Enter runs it: the rows' numbers.
    std::string buscar(const std::string& texto) {
        app->var_f_busca->definir(texto);
        app->_recarregar();
        std::string r;
        for (const auto& n : app->estado.notas) r += (r.empty() ? "" : " ") + nfse_core::texto_de(n.numero);
        return r;
    }
};

TEST_F(AberturaLojaJanela, LojaAntigaMostraOProgressoEDepoisAsLinhas) {
    // Held by the test: the upgrade's worker waits for it before its first step.
    nfse_core::banco::Conexao trava(dados / "nfse.db");
    trava.executar("BEGIN IMMEDIATE");

    auto& a = abrir();
    mostrar();
    // Shown at once, without a store, the upgrade in the busy display.
    EXPECT_TRUE(a.operacao.em_curso());
    EXPECT_EQ(a.operacao.nome(), aplicacao::STATUS_ATUALIZANDO_BANCO);
    EXPECT_EQ(status(), aplicacao::STATUS_ATUALIZANDO_BANCO);
    EXPECT_FALSE(a.arm);
    EXPECT_TRUE(a.estado.notas.empty());
    EXPECT_FALSE(livre(a.widgets().btn_baixar));
    EXPECT_FALSE(livre(a.widgets().btn_parar));  // a migration runs to its end
    EXPECT_NE(log().find("Atualizando o banco de dados da pasta de dados (cerca de 25001 documento(s)) para esta "
                         "versão; a lista de notas aparece assim que terminar."),
              std::string::npos);
    // Nothing of the window waits on the upgrade meanwhile: a search, and
    // the store's opening asked again, find no store and return at once.
    EXPECT_EQ(buscar("N-2499"), "");
    EXPECT_EQ(buscar(""), "");
    a._abrir_armazenamento();
    EXPECT_FALSE(a.arm);
    EXPECT_EQ(status(), aplicacao::STATUS_ATUALIZANDO_BANCO);

    // Let go, the upgrade runs to its end; nothing has drained its messages
    // yet. What it told the window, in order: each step for the status line,
    // then its line for the log pane (put back for the window's drain).
    trava.executar("ROLLBACK");
    ASSERT_TRUE(a.operacao.aguardar(std::chrono::seconds(120)));
    std::vector<aplicacao::MensagemFila> ms;
    while (auto m = a.fila.retirar()) ms.push_back(*m);
    for (const auto& m : ms) a.fila.postar(m);
    std::vector<std::string> etapas, linhas;
    for (const auto& m : ms) {
        if (m.tipo == aplicacao::MensagemFila::Tipo::progresso) etapas.push_back(m.texto);
        if (m.tipo == aplicacao::MensagemFila::Tipo::log) linhas.push_back(m.texto);
    }
    ASSERT_EQ(etapas.size(), 13u);
    EXPECT_EQ(etapas.front(), "Atualizando o banco de dados: acrescentando as colunas novas (1 de 13)…");
    EXPECT_EQ(etapas[4], "Atualizando o banco de dados: criando os índices da lista (5 de 13)…");
    EXPECT_EQ(etapas.back(), "Atualizando o banco de dados: conferindo os CNPJs com letras (13 de 13)…");
    EXPECT_EQ(linhas, (std::vector<std::string>{
                          "[aviso] NFSe nº 123 (" + CHAVE_NFSE_LETRAS +
                              "): CNPJ guardado de novo com as letras lidas do seu XML.",
                          "[aviso] 1 documento(s) que uma versão anterior guardou sem as letras do CNPJ foram "
                          "guardados de novo sob as chaves e CNPJs dos seus XMLs.",
                          "Banco de dados atualizado: 25001 documento(s)."}));
    EXPECT_EQ(ms.back(), aplicacao::MensagemFila::fim());
    // The index's catch-up that the end starts waits for the test at its
    // first step, which the status line shows.
    trava.executar("BEGIN IMMEDIATE");
    const std::string primeiro = "Atualizando o índice de busca: 0% (0 de 25001 documento(s))…";
    ASSERT_TRUE(drenar_ate([&] { return status() == primeiro; })) << status();
    // The rows are listed already; the window's store answers a search at
    // once though the index is still behind and its lock held.
    ASSERT_TRUE(a.arm);
    EXPECT_EQ(a.estado.notas.size(), 10000u);  // the list's limit of the 18,750 received ones
    EXPECT_EQ(a.operacao.nome(), aplicacao::STATUS_ATUALIZANDO_INDICE);
    EXPECT_TRUE(livre(a.widgets().btn_parar));  // this one can be stopped
    EXPECT_EQ(buscar("N-2499"), "N-24999 N-24998 N-24997 N-24995 N-24994 N-24993 N-24991 N-24990 N-2499");
    EXPECT_EQ(status(), "9 nota(s) • Total R$ 0,00");

    trava.executar("ROLLBACK");
    trava.fechar();
    ASSERT_TRUE(drenar_ate([&] { return a.operacao.aguardar(std::chrono::milliseconds(0)) && a.fila.vazia(); }));
    relogio.avancar(150);
    EXPECT_FALSE(a.operacao.em_curso());
    EXPECT_TRUE(livre(a.widgets().btn_baixar));
    // The log pane holds the lines of both, the re-filed row's among them.
    const std::string l = log();
    for (const std::string& linha : linhas) EXPECT_NE(l.find(linha), std::string::npos) << linha;
    for (const char* linha : {"Pondo em dia o índice de busca (25001 documento(s) ainda fora dele); enquanto isso a "
                              "busca por texto pode demorar um pouco mais.",
                              "Índice de busca em dia: 25001 documento(s)."})
        EXPECT_NE(l.find(linha), std::string::npos) << linha;
    EXPECT_EQ(buscar("12.abc.345"), "123");
    // The same search, now through the whole index.
    EXPECT_EQ(buscar("N-2499"), "N-24999 N-24998 N-24997 N-24995 N-24994 N-24993 N-24991 N-24990 N-2499");
    nfse_core::banco::Conexao db(dados / "nfse.db");
    auto c = db.preparar("SELECT ate, (SELECT MAX(rowid) FROM notas) FROM notas_busca_marca");
    ASSERT_TRUE(c.passo());
    EXPECT_EQ(c.inteiro(0), c.inteiro(1));
}

// An upgrade that fails is told once, in the log pane and in a box, and the
// window stays without a store: it is not tried again on its own thread nor
// started over and over.
TEST_F(AberturaLojaJanela, AtualizacaoQueFalhaEhDitaUmaVez) {
    {
        nfse_core::banco::Conexao c(dados / "nfse.db");
        c.executar("CREATE TABLE notas_data (x)");  // takes the name of an index the upgrade makes
        c.fechar();
    }
    auto& a = abrir();
    ASSERT_TRUE(a.operacao.em_curso());
    ASSERT_TRUE(drenar_ate([&] { return a.operacao.aguardar(std::chrono::milliseconds(0)) && a.fila.vazia(); }));
    relogio.avancar(150);
    EXPECT_FALSE(a.operacao.em_curso());
    EXPECT_FALSE(a.arm);
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "erro");
    EXPECT_EQ(dialogos.caixas[0].mensagem.rfind("Não foi possível abrir a pasta de dados:\n", 0), 0u)
        << dialogos.caixas[0].mensagem;
    EXPECT_NE(log().find("[ERRO] Não foi possível atualizar o banco de dados: "), std::string::npos);
    // The database is as the older version left it, for a later opening.
    nfse_core::banco::Conexao db(dados / "nfse.db");
    EXPECT_EQ(db.pragma_inteiro("user_version", -1), 0);
}
