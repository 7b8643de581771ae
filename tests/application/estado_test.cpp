// The window's state as loaded from config.json and the record it saves.
#include <gtest/gtest.h>

#include "application/constantes.hpp"
#include "application/constantes_interno.hpp"
#include "application/estado.hpp"
#include "config/arquivo_config.hpp"
#include "config/segredos.hpp"
#include "apoio/apoio_testes.hpp"

using namespace aplicacao;
using configuracao::Json;

namespace {

std::vector<std::string> chaves(const Json& j) {
    std::vector<std::string> v;
    for (auto it = j.begin(); it != j.end(); ++it) v.push_back(it.key());
    return v;
}

EstadoApp carregar(const Json& arquivo) {
    configuracao::salvar_config(configuracao::Configuracao::carregar(arquivo));
    return estado_inicial(configuracao::carregar_config());
}

// The state from a record as the file would hold it.
EstadoApp ini(const Json& cfg) { return estado_inicial(configuracao::Configuracao::carregar(cfg)); }

// The snapshot as it is written to the file.
Json snap(const EstadoApp& e) { return config_dict(e).salvar(); }

}  // namespace

TEST(EstadoInicial, PrimeiraExecucaoSemConfiguracao) {
    teste::AmbienteTemporario amb;
    EstadoApp e = estado_inicial(configuracao::carregar_config());
    EXPECT_TRUE(e.config.empresas.empty());
    EXPECT_TRUE(e.senha_mem.empty());
    EXPECT_EQ(e.config.pasta_dados, PASTA_DADOS_PADRAO().string());
    EXPECT_TRUE(e.config.apenas_recebidas);
    EXPECT_FALSE(e.auto_ligado);
    EXPECT_EQ(e.auto_min, "30");
    EXPECT_TRUE(e.config.dicas);
    EXPECT_FALSE(e.config.tutorial_visto);
    EXPECT_FALSE(e.config.tutorial_empresa_visto);
    EXPECT_EQ(e.config.smtp, configuracao::ConfigSmtp{});
    EXPECT_FALSE(e.config.email_entrada);
    EXPECT_EQ(e.config.backup_lembrete_dias, 15);
    EXPECT_EQ(e.config.agendas_versao, "");
    EXPECT_EQ(e.f_papel, "Recebidas");
    EXPECT_EQ(e.f_empresa, "Todas");
    EXPECT_EQ(e.f_modelo, "Todos");
    EXPECT_EQ(e.ordenacao, (std::pair<std::string, bool>{"data", true}));
    EXPECT_FALSE(e.log_auto.arq.has_value());
}

TEST(EstadoInicial, MinutosDoAutomatico) {
    struct Caso {
        Json auto_min;
        bool ligado;
        const char* campo;
        long long salvo;
    } casos[] = {
        {0, false, "30", 0},
        {15, true, "15", 15},
        {"abc", false, "30", 0},
        {-5, false, "30", 0},
    };
    for (const auto& c : casos) {
        Json cfg = {{"auto_min", c.auto_min}};
        EstadoApp e = ini(cfg);
        EXPECT_EQ(e.auto_ligado, c.ligado) << c.auto_min;
        EXPECT_EQ(e.auto_min, c.campo) << c.auto_min;
        EXPECT_EQ(snap(e)["auto_min"], c.salvo) << c.auto_min;
    }
}

TEST(EstadoInicial, PeriodoDoLembreteDeBackup) {
    struct Caso {
        Json valor;
        long long dias;
    } casos[] = {{"7", 7}, {7.9, 7}, {" 30 ", 30}, {"sete", 15}, {"", 15}, {nullptr, 15}, {true, 15}, {0, 0}};
    for (const auto& c : casos) {
        EXPECT_EQ(ini(Json{{"backup_lembrete_dias", c.valor}}).config.backup_lembrete_dias, c.dias) << c.valor;
    }
    EXPECT_EQ(ini(Json::object()).config.backup_lembrete_dias, 15);
}

TEST(EstadoInicial, SenhasEmMemoriaPorCnpj) {
    Json cfg = {{"empresas",
                 {{{"nome", "A"}, {"cnpj", "11.222.333/0001-44"}, {"senha", "primeira"}},
                  {{"nome", "Sem senha"}, {"cnpj", "99.888.777/0001-66"}, {"senha", ""}},
                  {{"nome", "A de novo"}, {"cnpj", "11222333000144"}, {"senha", "segunda"}}}}};
    EstadoApp e = ini(cfg);
    EXPECT_EQ(e.config.empresas.size(), 3u);
    // A hand-edited duplicate never lends its password to the first record.
    EXPECT_EQ(e.senha_mem, (std::map<std::string, std::string>{{"11222333000144", "primeira"}}));
}

TEST(Instantaneo, ChavesOrdemERegraDaSenha) {
    teste::AmbienteTemporario amb;
    Json arquivo = {
        {"desconhecida", "some na próxima gravação"},
        {"empresas",
         {{{"nome", "Com senha 😀"}, {"cnpj", "11222333000144"}, {"salvar_senha", true}, {"senha", "s3gr3d0"},
           {"extra", 1}},
          {{"nome", "Não salva"}, {"cnpj", "55666777000188"}, {"salvar_senha", false}, {"senha", "digitada"}}}},
        {"smtp", {{"host", "smtp.exemplo"}, {"senha", "smtp-plana"}}},
    };
    EstadoApp e = carregar(arquivo);
    e.senha_mem["55666777000188"] = "digitada nesta execução";
    Json s = snap(e);
    EXPECT_EQ(chaves(s), (std::vector<std::string>{"empresas", "pasta_dados", "apenas_recebidas", "auto_min", "dicas",
                                                   "tutorial_visto", "tutorial_empresa_visto", "agendas_versao",
                                                   "smtp", "email_entrada", "recorrentes_vistos", "backup_ultimo",
                                                   "backup_lembrete_dias", "backup_adiado_em"}));
    ASSERT_EQ(s["empresas"].size(), 2u);
    const Json& a = s["empresas"][0];
    EXPECT_EQ(chaves(a), (std::vector<std::string>{"nome", "cnpj", "pfx", "cert_tipo", "cert_thumb", "cert_desc",
                                                   "ambiente", "salvar_senha", "uf", "baixar_nfse", "baixar_nfe",
                                                   "baixar_cte", "agenda", "envio", "senha"}));
    EXPECT_EQ(a["nome"], "Com senha 😀");
    ASSERT_TRUE(segredos::cifrado(a["senha"].get<std::string>()));
    EXPECT_EQ(segredos::desproteger(a["senha"].get<std::string>()), "s3gr3d0");
    EXPECT_EQ(s["empresas"][1]["senha"], "");  // salvar_senha off: memory only
    EXPECT_TRUE(segredos::cifrado(s["smtp"]["senha"].get<std::string>()));
    EXPECT_EQ(e.config.smtp.senha, "smtp-plana");  // the window's own copy stays plain

    // The key the window does not hold is gone from the file after a save.
    configuracao::salvar_config(config_dict(e));
    Json relido = *configuracao::_ler(configuracao::ARQ_CONFIG());
    EXPECT_FALSE(relido.contains("desconhecida"));
    EXPECT_FALSE(relido["empresas"][0].contains("extra"));
    EXPECT_EQ(relido["empresas"][0]["nome"], "Com senha 😀");
}

// What is saved is the period in effect, so the mode left on comes back on.
TEST(Instantaneo, MinutosSalvosSaoOPeriodoEmVigor) {
    struct Caso {
        const char* campo;
        long long salvo;
    } casos[] = {{"0", 30}, {"-3", 5}, {"3", 5}, {"5", 5}, {"7.9", 7}, {"45", 45}, {"2000", 2000}, {"+12", 12}};
    for (const auto& c : casos) {
        EstadoApp e = ini(Json{{"auto_min", 45}});
        e.definir_auto_min(c.campo);
        EXPECT_EQ(e.auto_min, c.campo);
        EXPECT_EQ(snap(e)["auto_min"], c.salvo) << c.campo;
        // Read back, the saved value keeps the mode on with the same period.
        EstadoApp depois = ini(Json{{"auto_min", snap(e)["auto_min"]}});
        EXPECT_TRUE(depois.auto_ligado) << c.campo;
        EXPECT_EQ(depois.auto_min_valido, c.salvo) << c.campo;
    }
}

TEST(Instantaneo, MinutosComLixoGuardamOUltimoValorValido) {
    EstadoApp e = ini(Json{{"auto_min", 45}});
    for (const char* lixo : {"abc", "", "4,5", "1e3", "--2"}) {
        e.definir_auto_min(lixo);
        EXPECT_EQ(snap(e)["auto_min"], 45) << lixo;
    }
    e.definir_auto_min(" 20 ");
    EXPECT_EQ(snap(e)["auto_min"], 20);
    e.auto_ligado = false;
    EXPECT_EQ(snap(e)["auto_min"], 0);

    EstadoApp novo = ini(Json::object());
    novo.auto_ligado = true;
    novo.definir_auto_min("nada");
    EXPECT_EQ(snap(novo)["auto_min"], 30);
}

TEST(Instantaneo, RestauracaoLevaTodasAsConfiguracoes) {
    // Every saved setting differs from its default, so a setting the copy
    // forgets shows in the saved record.
    const Json restaurado = {
        {"empresas", {{{"nome", "Restaurada"}, {"cnpj", "11222333000144"}, {"uf", "SP"}}}},
        {"pasta_dados", "/dados/restaurados"},
        {"apenas_recebidas", false},
        {"auto_min", 45},
        {"dicas", false},
        {"tutorial_visto", true},
        {"tutorial_empresa_visto", true},
        {"agendas_versao", "1.0.9"},
        {"smtp", {{"host", "smtp.exemplo"}, {"usuario", "eu@exemplo.com.br"}}},
        {"email_entrada", true},
        {"recorrentes_vistos", {"11222333000144|2025-01"}},
        {"backup_ultimo", "2025-01-02T03:04:05"},
        {"backup_lembrete_dias", 30},
        {"backup_adiado_em", "2025-02-01"},
    };
    EstadoApp e = ini({{"empresas", {{{"nome", "Antiga"}, {"cnpj", "55666777000188"}}}}});
    e.marcadas = {"n1"};
    e.f_busca = "alfa";
    e.senha_mem["55666777000188"] = "antiga";
    adotar_configuracao(e, ini(restaurado));
    EXPECT_EQ(snap(e), snap(ini(restaurado)));
    EXPECT_EQ(snap(e)["backup_lembrete_dias"], 30);
    EXPECT_TRUE(e.senha_mem.empty());
    // What is no saved setting stays.
    EXPECT_EQ(e.marcadas, std::set<std::string>{"n1"});
    EXPECT_EQ(e.f_busca, "alfa");
}

TEST(Constantes, FiltrosEFarol) {
    std::vector<std::string_view> papeis, modelos;
    for (const auto& [r, v] : PAPEIS_UI) papeis.push_back(r);
    for (const auto& [r, v] : MODELOS_UI) modelos.push_back(r);
    EXPECT_EQ(papeis, (std::vector<std::string_view>{"Recebidas", "Emitidas", "Outros", "Todas"}));
    EXPECT_EQ(modelos, (std::vector<std::string_view>{"Todos", "NFS-e", "NFe", "CT-e"}));
    EXPECT_EQ(valor_do_rotulo(PAPEIS_UI, "Todas"), std::nullopt);
    EXPECT_EQ(valor_do_rotulo(MODELOS_UI, "Todos"), std::nullopt);
    EXPECT_EQ(valor_do_rotulo(MODELOS_UI, "CT-e"), "CTE");
    EXPECT_EQ(valor_do_rotulo(PAPEIS_UI, "Outros"), "OUTRO");
    EXPECT_EQ(FAROL_COR("rede"), "#fdba74");
    EXPECT_EQ(FAROL_TXT("atencao"), "atenção");
    EXPECT_EQ(FAROL_COR("desconhecido"), std::nullopt);
    EXPECT_EQ(APP_NOME, "Dorvalen — Notas Fiscais (NFS-e / NF-e / CT-e)");
    EXPECT_EQ(APP_VERSAO, "1.0.11");
}
