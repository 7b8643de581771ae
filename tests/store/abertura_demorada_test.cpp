// A long opening away from the thread that then uses the store: what an
// opening has left to do, the upgrade of an older version's large store on
// a thread of its own, and the text index caught up apart from the searches.
#include "apoio/loja_antiga.hpp"
#include "armazenamento_apoio.hpp"

#include <mutex>
#include <thread>

using namespace teste;
using nfse_core::Armazenamento;
using nfse_core::pendencias_da_loja;

namespace {

// `n` rows of the oldest layout, three in four received by CNPJ_A, the rest
// issued by CNPJ_B.
void criar_antiga(const fs::path& pasta, int n) { criar_loja_antiga(pasta, n, CNPJ_A, CNPJ_B); }

// Lines told from any thread, kept in order.
struct Linhas {
    std::mutex m;
    std::vector<std::string> v;
    dorvalen::FuncaoLog funcao() {
        return [this](const std::string& l) {
            const std::lock_guard<std::mutex> t(m);
            v.push_back(l);
        };
    }
};

std::string numeros(const std::vector<nfse_core::Nota>& notas) {
    std::string r;
    for (const auto& n : notas) r += (r.empty() ? "" : " ") + nfse_core::texto_de(n.numero);
    return r;
}

}  // namespace

using AberturaDemorada = PastaDados;

TEST_F(AberturaDemorada, PendenciasDeCadaLoja) {
    // No folder, no database: nothing to do before the opening makes one.
    EXPECT_FALSE(pendencias_da_loja(pasta / "nenhuma").abertura_demorada());
    // A store of this version, and an older one too small to be long.
    Armazenamento(pasta / "nova").fechar();
    criar_antiga(pasta / "pequena", 5);
    const auto nova = pendencias_da_loja(pasta / "nova");
    const auto pequena = pendencias_da_loja(pasta / "pequena");
    EXPECT_FALSE(nova.esquema_antigo || nova.abertura_demorada() || nova.indice_atrasado());
    EXPECT_TRUE(pequena.esquema_antigo);
    EXPECT_EQ(pequena.linhas, 5);
    EXPECT_FALSE(pequena.abertura_demorada() || pequena.indice_atrasado());

    // Thousands of NFS-e rows whose key the opening must read from their
    // files: a long opening, which reads each once and says how far it is.
    const fs::path chaves = pasta / "chaves";
    Armazenamento(chaves).fechar();
    {
        Sqlite db(chaves / "nfse.db");
        db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
            "INSERT INTO notas (id_doc, modelo, papel, empresa_cnpj, arquivo) SELECT 'h' || i, 'NFSE', 'RECEBIDA', '" +
            CNPJ_A + "', '" + (chaves / "falta.xml").string() +
            "' FROM n; INSERT INTO chaves_pendentes SELECT id_doc FROM notas;");
    }
    const auto antes = pendencias_da_loja(chaves);
    EXPECT_FALSE(antes.esquema_antigo);
    EXPECT_TRUE(antes.abertura_demorada());
    Linhas progresso;
    Armazenamento(chaves, {}, progresso.funcao()).fechar();
    EXPECT_EQ(progresso.v,
              (std::vector<std::string>{
                  "Atualizando o banco de dados: lendo as chaves das NFS-e nos seus arquivos (0 de 2500)…",
                  "Atualizando o banco de dados: lendo as chaves das NFS-e nos seus arquivos (2000 de 2500)…"}));
    EXPECT_FALSE(pendencias_da_loja(chaves).abertura_demorada());
}

// The whole upgrade of a large store of the oldest layout, and the catch-up
// of its text index, on a thread that is not the one that opens the store
// afterwards: every step told in order, and the store then opens with
// nothing left, its first search served by the index.
TEST_F(AberturaDemorada, LojaAntigaAtualizadaEmOutraThread) {
    criar_antiga(pasta, 25000);
    const auto antes = pendencias_da_loja(pasta);
    EXPECT_TRUE(antes.esquema_antigo);
    EXPECT_EQ(antes.linhas, 25000);
    EXPECT_TRUE(antes.abertura_demorada());
    EXPECT_TRUE(antes.indice_atrasado());

    Linhas progresso, log;
    bool em_dia = false;
    std::thread([&] {
        Armazenamento arm(pasta, log.funcao(), progresso.funcao());
        em_dia = arm.por_em_dia(progresso.funcao());
        arm.fechar();
    }).join();
    EXPECT_TRUE(em_dia);
    std::vector<std::string> esperado;
    const char* etapas[] = {"acrescentando as colunas novas",
                            "preenchendo o modelo e a empresa dos documentos",
                            "criando os índices da lista",
                            "criando os índices da lista",
                            "criando os índices da lista",
                            "criando os índices da lista",
                            "criando os índices da lista",
                            "juntando os documentos repetidos",
                            "criando os índices da lista",
                            "criando os índices da lista",
                            "somando os totais por empresa e por mês",
                            "gravando o banco de dados atualizado",
                            "conferindo os CNPJs com letras"};
    for (int k = 0; k < 13; ++k)
        esperado.push_back(std::string("Atualizando o banco de dados: ") + etapas[k] + " (" + std::to_string(k + 1) +
                           " de 13)…");
    esperado.push_back("Atualizando o índice de busca: 0% (0 de 25000 documento(s))…");
    EXPECT_EQ(progresso.v, esperado);
    EXPECT_TRUE(log.v.empty());

    const auto depois = pendencias_da_loja(pasta);
    EXPECT_FALSE(depois.esquema_antigo);
    EXPECT_EQ(depois.fora_do_indice, 0);
    EXPECT_EQ(depois.fora_dos_totais, 0);
    EXPECT_FALSE(depois.abertura_demorada() || depois.indice_atrasado());

    // This thread's store: an opening with nothing to tell, the rows as the
    // migration leaves them, the search through the whole index.
    Linhas nada;
    Armazenamento arm(pasta, {}, nada.funcao());
    arm.limitar_indexacao_na_leitura();
    EXPECT_TRUE(nada.v.empty());
    EXPECT_EQ(arm.contar_notas_empresa(CNPJ_A), 18750);
    EXPECT_EQ(arm.contar_notas_empresa(CNPJ_B), 6250);
    EXPECT_EQ(numeros(arm.listar_notas({.texto = "N-2499"})),
              "N-24999 N-24998 N-24997 N-24996 N-24995 N-24994 N-24993 N-24992 N-24991 N-24990 N-2499");
    EXPECT_EQ(arm.resumo({.papel = "RECEBIDA"}).qtd, 18750);
    Sqlite db(pasta / "nfse.db");
    EXPECT_EQ(db.um("SELECT ate FROM notas_busca_marca"), "25000");
    EXPECT_EQ(db.um("PRAGMA user_version"), "6");
}

// A store whose index is far behind: its limited searches and totals read
// the rows the index and the totals lack, right and without taking them in;
// a catch-up stopped before it starts leaves them; one on another thread
// takes them all, and the searches give the same rows through the index.
TEST_F(AberturaDemorada, IndiceAtrasadoPostoEmDiaForaDaBusca) {
    Armazenamento(pasta).fechar();
    {
        Sqlite db(pasta / "nfse.db");
        db.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
            "INSERT INTO notas (id_doc, nsu, modelo, papel, numero, data_iso, valor_num, empresa_cnpj) "
            "SELECT 'z' || i, i, 'NFE', 'RECEBIDA', 'Z-' || i, '2025-01-01', 1.5, '" + CNPJ_A + "' FROM n");
    }
    const auto antes = pendencias_da_loja(pasta);
    EXPECT_FALSE(antes.abertura_demorada());
    EXPECT_TRUE(antes.indice_atrasado());
    EXPECT_EQ(antes.fora_do_indice, 60000);
    EXPECT_EQ(antes.fora_dos_totais, 60000);

    Armazenamento arm(pasta);
    arm.limitar_indexacao_na_leitura();
    const std::string z = "Z-59999 Z-59998 Z-59997 Z-59996 Z-59995 Z-59994 Z-59993 Z-59992 Z-59991 Z-59990 Z-5999";
    EXPECT_EQ(numeros(arm.listar_notas({.texto = "Z-5999"})), z);
    const auto r = arm.resumo({.empresa = CNPJ_A});
    EXPECT_EQ(r.qtd, 60000);
    EXPECT_DOUBLE_EQ(r.soma, 90000.0);
    Sqlite db(pasta / "nfse.db");
    EXPECT_EQ(db.um("SELECT ate FROM notas_busca_marca"), "0");
    EXPECT_EQ(db.um("SELECT ate FROM notas_totais_marca"), "0");

    Linhas progresso;
    EXPECT_FALSE(arm.por_em_dia(progresso.funcao(), [] { return true; }));
    EXPECT_EQ(progresso.v,
              (std::vector<std::string>{"Atualizando o banco de dados: somando os totais por empresa e por mês…"}));
    EXPECT_EQ(db.um("SELECT ate FROM notas_totais_marca"), "0");

    progresso.v.clear();
    bool em_dia = false;
    std::thread([&] {
        Armazenamento outro(pasta);
        em_dia = outro.por_em_dia(progresso.funcao());
    }).join();
    EXPECT_TRUE(em_dia);
    EXPECT_EQ(progresso.v, (std::vector<std::string>{
                               "Atualizando o banco de dados: somando os totais por empresa e por mês…",
                               "Atualizando o índice de busca: 0% (0 de 60000 documento(s))…",
                           }));
    EXPECT_EQ(db.um("SELECT ate FROM notas_busca_marca"), "60000");
    EXPECT_EQ(db.um("SELECT ate FROM notas_totais_marca"), "60000");
    EXPECT_FALSE(pendencias_da_loja(pasta).indice_atrasado());
    EXPECT_EQ(numeros(arm.listar_notas({.texto = "Z-5999"})), z);
    EXPECT_EQ(arm.resumo({.empresa = CNPJ_A}).qtd, 60000);
}
