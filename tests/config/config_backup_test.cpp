// The configuration as a backup carries it, and the stored forms the window
// and the routines read through the records: each case compares the whole
// JSON text, key order included.
#include "config/config_backup.hpp"
#include "config/registros.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace configuracao;

TEST(CopiaDeBackup, SemSenhasDasEmpresas) {
    struct Caso {
        const char* entrada;
        const char* saida;
    };
    const std::vector<Caso> casos = {
        {R"({"empresas":[{"nome":"A","senha":"x","pfx":"a.pfx"}],"smtp":{"senha":"s"}})",
         R"({"empresas":[{"nome":"A","senha":"","pfx":"a.pfx"}],"smtp":{"senha":"s"}})"},
        // No password key: one is added at the end of the record.
        {R"({"empresas":[{"nome":"B"},3,null]})", R"({"empresas":[{"nome":"B","senha":""},3,null]})"},
        {R"({"empresas":{"nome":"C","senha":"x"},"cnpj":"1"})", R"({"empresas":{"nome":"C","senha":"x"},"cnpj":"1"})"},
        {R"({"pasta_dados":"/d"})", R"({"pasta_dados":"/d"})"},
    };
    for (const auto& c : casos) EXPECT_EQ(sem_senhas_das_empresas(Json::parse(c.entrada)).dump(), c.saida) << c.entrada;
}

TEST(CopiaDeBackup, ApontarConfigRestaurada) {
    const std::map<std::string, std::string> pfx{{"11222333000181", "/r/certificados/a.pfx"},
                                                 {"12345678909", "/r/certificados/b.pfx"},
                                                 {"12ABC34501DE35", "/r/certificados/c.pfx"}};
    struct Caso {
        const char* entrada;
        std::optional<const char*> saida;  // none: refused as damaged
    };
    const std::vector<Caso> casos = {
        {R"({"pasta_dados":"/velha","empresas":[{"cnpj":"11.222.333/0001-81","pfx":"C:/a.pfx"},{"cnpj":"999","pfx":"z"}]})",
         R"({"pasta_dados":"/r","empresas":[{"cnpj":"11.222.333/0001-81","pfx":"/r/certificados/a.pfx"},{"cnpj":"999","pfx":"z"}]})"},
        // A number is read as its JSON text; a company without one is left alone.
        {R"({"empresas":[{"cnpj":12345678909},{"nome":"sem"}]})",
         R"({"empresas":[{"cnpj":12345678909,"pfx":"/r/certificados/b.pfx"},{"nome":"sem"}],"pasta_dados":"/r"})"},
        // A CNPJ with letters, masked and in lower case as a hand-edited file
        // may hold it, is found under its normalised form.
        {R"({"empresas":[{"cnpj":"12.abc.345/01de-35"},{"cnpj":"12ABC34501DE"}]})",
         R"({"empresas":[{"cnpj":"12.abc.345/01de-35","pfx":"/r/certificados/c.pfx"},{"cnpj":"12ABC34501DE"}],)"
         R"("pasta_dados":"/r"})"},
        {R"({"empresas":null})", R"({"empresas":null,"pasta_dados":"/r"})"},
        {R"({})", R"({"pasta_dados":"/r"})"},
        {R"({"empresas":{"cnpj":"11222333000181"}})", std::nullopt},
        {R"({"empresas":[{"cnpj":"11222333000181"},"x"]})", std::nullopt},
    };
    for (const auto& c : casos) {
        Json cfg = Json::parse(c.entrada);
        const bool ok = apontar_config_restaurada(cfg, "/r", pfx);
        EXPECT_EQ(ok, c.saida.has_value()) << c.entrada;
        if (ok && c.saida) {
            EXPECT_EQ(cfg.dump(), *c.saida) << c.entrada;
        }
    }
}

TEST(FormasGuardadas, PortaDigitada) {
    struct Caso {
        std::string digitada;
        long long porta;                    // the member after typing
        std::optional<long long> utilizavel;
        long long fixada;                   // after fixar_porta(587)
    };
    const std::vector<Caso> casos = {
        {"465", 465, 465, 465}, {"0", 0, 0, 0}, {"", 0, std::nullopt, 587}, {"abc", 0, std::nullopt, 587},
        {"+25", 25, 25, 25},    {"7.5", 0, std::nullopt, 587},
    };
    for (const auto& c : casos) {
        ConfigSmtp s;
        s.definir_porta_digitada(c.digitada);
        EXPECT_EQ(s.porta, c.porta) << c.digitada;
        EXPECT_EQ(s.porta_utilizavel(), c.utilizavel) << c.digitada;
        s.fixar_porta(587);
        EXPECT_EQ(s.porta, c.fixada) << c.digitada;
        EXPECT_FALSE(s.bruto.contains("porta")) << c.digitada;
    }
    // Read from the file: the stored text counts; false spells no port.
    EXPECT_EQ(ConfigSmtp::carregar(Json::parse(R"({"porta":" 25 "})")).porta_utilizavel(), 25);
    EXPECT_EQ(ConfigSmtp::carregar(Json::parse(R"({"porta":false})")).porta_utilizavel(), std::nullopt);
    EXPECT_EQ(ConfigSmtp::carregar(Json::parse(R"({"host":"h"})")).porta_utilizavel(), std::nullopt);
}

TEST(FormasGuardadas, AgendaSobreOPadrao) {
    Agenda base;
    base.ativo = true;
    base.dias = {0, 1, 2, 3, 4};
    base.inicio = "08:00";
    base.fim = "18:00";
    base.intervalo_h = 2;

    const Agenda lida = Agenda::carregar(Json::parse(R"({"ativo":false,"fim":"12:00"})"));
    Agenda esperada = base;
    esperada.ativo = false;
    esperada.fim = "12:00";
    EXPECT_EQ(lida.sobre(base), esperada);
    // Built in this run: whole, or the base while still empty.
    EXPECT_EQ(Agenda{}.sobre(base), base);
    Agenda feita;
    feita.inicio = "09:00";
    EXPECT_EQ(feita.sobre(base), feita);
}

TEST(FormasGuardadas, EmpresaEEnvio) {
    EXPECT_TRUE(Empresa::carregar(Json::parse(R"({"nome":"A"})")).salvar_senha_ausente());
    EXPECT_FALSE(Empresa::carregar(Json::parse(R"({"nome":"A","salvar_senha":false})")).salvar_senha_ausente());
    EXPECT_FALSE(Empresa{}.salvar_senha_ausente());

    ConfigEnvio e = ConfigEnvio::carregar(Json::parse(R"({"dia":"99999999999999999999","ultimo_envio":"2024-03"})"));
    EXPECT_EQ(e.dia_guardado(), Json("99999999999999999999"));
    e.esquecer_ultimo_envio();
    EXPECT_TRUE(e.ultimo_envio.empty());
    EXPECT_EQ(e.salvar().dump(), R"({"dia":"99999999999999999999"})");
    EXPECT_TRUE(ConfigEnvio{}.dia_guardado().is_null());
}
