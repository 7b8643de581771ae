/*
 * Follows the window's records on their way to the config file. config_dict joins a Configuracao
 * with a map of passwords held in memory, and salvar turns the result into the JSON the tests
 * inspect. A company's password is taken from that map and encrypted, while the SMTP one is taken
 * from its record; the window's own records stay as they were. The last test goes the whole way
 * through salvar_config and carregar_config and compares what comes back with what was built in
 * memory.
 */
#include "config/config_janela.hpp"

#include "config/arquivo_config.hpp"
#include "config/segredos.hpp"
#include "apoio/apoio_testes.hpp"

#include <gtest/gtest.h>

using namespace configuracao;

namespace {

class ConfigJanela : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so this environment is set up and torn down around
    // every one of them.
    teste::AmbienteTemporario amb;

    // Iterates in the object's own order, so comparing the result checks the order of the keys as
    // well as their presence.
    static std::vector<std::string> chaves(const Json& j) {
        std::vector<std::string> out;
        for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
        return out;
    }
    // desproteger lets plain text through unchanged, so equality here shows the value is readable,
    // not that it was encrypted; cifrado_valor answers that.
    static std::string aberta(const Json& v) { return segredos::desproteger(v.get<std::string>()); }
};

}  // namespace

TEST_F(ConfigJanela, OrdemDasChaves) {
    Configuracao j;
    // What the window loaded beside its settings is not carried.
    j.bruto = {{"desconhecida", 1}, {"backup_adiado_em", "x"}};
    // The keys are deliberately out of order, with an unknown one and a stale mark among them: the
    // output must follow CHAVES_EMPRESA and nothing else.
    j.empresas.push_back(Empresa::carregar(Json::parse(R"({"senha": "x", "extra": 1, "cnpj": "1", "nome": "A", "_senha_perdida": true})")));
    const Json cfg = config_dict(j, {}).salvar();
    EXPECT_EQ(chaves(cfg), (std::vector<std::string>{
                               "empresas", "pasta_dados", "apenas_recebidas", "auto_min", "dicas", "tutorial_visto",
                               "tutorial_empresa_visto", "agendas_versao", "smtp", "email_entrada",
                               "recorrentes_vistos", "backup_ultimo", "backup_lembrete_dias", "backup_adiado_em"}));
    const Json& emp = cfg["empresas"][0];
    EXPECT_EQ(chaves(emp), std::vector<std::string>(std::begin(CHAVES_EMPRESA), std::end(CHAVES_EMPRESA)));
    EXPECT_EQ(emp["nome"], "A");
    EXPECT_TRUE(emp["pfx"].is_null());     // a key the record lacks
    EXPECT_TRUE(emp["envio"].is_null());
    EXPECT_EQ(emp["senha"], "");            // the record's own senha is never used
    // The SMTP record is empty, yet its senha key is still written, as empty text.
    EXPECT_EQ(cfg["smtp"].dump(), R"({"senha":""})");
    EXPECT_EQ(cfg["recorrentes_vistos"], Json::array());
}

// A company's password is written only when salvar_senha is true and the map holds an entry for
// its key. Each of the other three companies breaks one of these conditions and gets empty text.
TEST_F(ConfigJanela, RegraDaSenha) {
    Configuracao j;
    j.empresas = {
        Empresa::carregar(Json::parse(R"({"nome": "guarda", "cnpj": "12.345.678/0001-95", "salvar_senha": true})")),
        Empresa::carregar(Json::parse(R"({"nome": "guarda sem senha", "cnpj": "11111111111", "salvar_senha": true})")),
        Empresa::carregar(Json::parse(R"({"nome": "não guarda", "cnpj": "22222222222", "salvar_senha": false})")),
        Empresa::carregar(Json::parse(R"({"nome": "sem chave", "cnpj": "33333333333"})")),
    };
    // Keyed by cnpj_num, not by the stored text: the first company holds "12.345.678/0001-95" and
    // is found under "12345678000195".
    const std::map<std::string, std::string> senha_mem = {
        {"12345678000195", "senha çá"}, {"22222222222", "digitada"}, {"33333333333", "y"}};
    const Configuracao antes = j;
    const Json cfg = config_dict(j, senha_mem).salvar();
    const Json& e = cfg["empresas"];
    EXPECT_TRUE(segredos::cifrado_valor(e[0]["senha"]));
    EXPECT_EQ(aberta(e[0]["senha"]), "senha çá");
    EXPECT_EQ(e[1]["senha"], "");
    EXPECT_EQ(e[2]["senha"], "");
    EXPECT_EQ(e[3]["senha"], "");
    EXPECT_EQ(j.empresas, antes.empresas);  // the window's records are not changed
}

TEST_F(ConfigJanela, ValoresDaJanela) {
    Configuracao j;
    j.pasta_dados = "/dados";
    j.apenas_recebidas = false;
    j.auto_min = 45;
    j.smtp = ConfigSmtp::carregar(Json::parse(R"({"host": "smtp.x", "porta": 465, "senha": "do e-mail"})"));
    // Makes "alerta 0" to "alerta 300", one more than the 300 that are kept, so exactly one entry
    // has to go.
    for (int i = 0; i < 301; ++i) j.recorrentes_vistos.push_back("alerta " + std::to_string(i));
    j.backup_lembrete_dias = 7;
    j.agendas_versao = "1.0.11";
    Json cfg = config_dict(j, {}).salvar();
    EXPECT_EQ(cfg["pasta_dados"], "/dados");
    EXPECT_EQ(cfg["apenas_recebidas"], false);
    EXPECT_EQ(cfg["auto_min"], 45);
    EXPECT_EQ(chaves(cfg["smtp"]), (std::vector<std::string>{"host", "porta", "senha"}));
    EXPECT_EQ(aberta(cfg["smtp"]["senha"]), "do e-mail");
    // Encryption happens on the way out; the window still needs the plain password in its own
    // record.
    EXPECT_EQ(j.smtp.senha, "do e-mail");
    // Stops the test here on a wrong size, because the next checks index positions 0 and 299.
    ASSERT_EQ(cfg["recorrentes_vistos"].size(), 300u);
    EXPECT_EQ(cfg["recorrentes_vistos"][0], "alerta 1");  // the oldest is left out
    EXPECT_EQ(cfg["recorrentes_vistos"][299], "alerta 300");
    EXPECT_EQ(cfg["backup_lembrete_dias"], 7);
}

TEST_F(ConfigJanela, EmpresaFeitaNaJanelaVoltaIgualDoArquivo) {
    // Companies made in memory, with keys at their defaults and keys set:
    // what the file gives back is the same company (a key written as null
    // must not read back as something else, such as NFS-e switched off).
    Empresa nova;
    nova.nome = "Nova";
    nova.cnpj = "12345678000195";
    Empresa completa = nova;
    // A copy of nova needs its own CNPJ, since the password map is keyed by it.
    completa.nome = "Completa";
    completa.cnpj = "98765432000110";
    completa.ambiente = "producao";
    completa.salvar_senha = true;
    completa.baixar_nfse = false;
    completa.baixar_cte = true;
    completa.uf = "SP";
    completa.agenda.ativo = true;
    completa.agenda.dias = {0, 2};
    completa.agenda.inicio = "08:00";
    completa.envio.ativo = true;
    completa.envio.para_contador = false;
    Configuracao j;
    j.empresas = {nova, completa};
    salvar_config(config_dict(j, {{"98765432000110", "segredo"}}));
    const Configuracao lida = carregar_config();
    ASSERT_EQ(lida.empresas.size(), 2u);
    // Set only after the save: the password reached the file through the map, and carregar_config
    // is expected to hand it back already opened.
    completa.senha = "segredo";
    EXPECT_EQ(lida.empresas[0], nova);
    EXPECT_EQ(lida.empresas[1], completa);
    EXPECT_TRUE(lida.empresas[0].baixar_nfse);
    // With no ambiente set, the answer depends on the service, and that must survive the trip
    // through the file.
    EXPECT_EQ(lida.empresas[0].ambiente_de(Servico::nfse), "producao_restrita");
    EXPECT_EQ(lida.empresas[0].ambiente_de(Servico::dfe), "producao");
}
