#include "config/registros.hpp"

#include <gtest/gtest.h>

using namespace configuracao;

TEST(Registros, Vazio) {
    for (const char* v : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_TRUE(vazio(Json::parse(v))) << v;
    for (const char* v : {"true", "1", "-1", "0.5", "\" \"", "[0]", "{\"a\":null}"}) {
        EXPECT_FALSE(vazio(Json::parse(v))) << v;
    }
}

TEST(Registros, Inteiro) {
    const std::vector<std::pair<const char*, long long>> casos = {
        {"7", 7},        {"-3", -3},     {"7.9", 7},      {"-7.9", -7},     {"\"30\"", 30}, {"\" 15 \"", 15},
        {"\"+8\"", 8},   {"\"-2\"", -2}, {"\"7.5\"", 99}, {"\"sete\"", 99}, {"\"\"", 99},   {"\"++1\"", 99},
        {"null", 99},    {"[]", 99},     {"true", 1},     {"false", 0},     {"1e300", 99},  {"18446744073709551615", 99},
    };
    for (const auto& [v, esperado] : casos) EXPECT_EQ(inteiro(Json::parse(v), 99), esperado) << v;
}

TEST(Registros, AcessoresComPadroes) {
    const Json vazio_ = Json::object();
    EXPECT_EQ(empresas(vazio_), Json::array());
    EXPECT_FALSE(tem_empresas(Json::parse(R"({"empresas": {"a": 1}})")));
    EXPECT_TRUE(apenas_recebidas(vazio_));
    EXPECT_EQ(auto_min(vazio_), 0);
    EXPECT_EQ(backup_lembrete_dias(vazio_), 15);
    EXPECT_EQ(backup_lembrete_dias(Json::parse(R"({"backup_lembrete_dias": "x"})")), 15);
    EXPECT_EQ(backup_lembrete_dias(Json::parse(R"({"backup_lembrete_dias": 0})")), 0);
    EXPECT_EQ(smtp(Json::parse(R"({"smtp": null})")), Json::object());
    EXPECT_EQ(pasta_dados(Json::parse(R"({"pasta_dados": 3})")), "");
    EXPECT_EQ(texto(Json::parse("[1]"), "x", "p"), "p");  // not an object

    const Json emp = Json::parse(R"({"cnpj": "12.345.678/0001-95", "_senha_perdida": true})");
    EXPECT_EQ(cnpj_num(emp), "12345678000195");
    EXPECT_TRUE(senha_perdida(emp));
    EXPECT_FALSE(senha_perdida(vazio_));

    EXPECT_FALSE(envio_ativo(vazio_));
    EXPECT_EQ(envio_dia(vazio_), 1);
    EXPECT_TRUE(envio_para_contador(vazio_));
    EXPECT_FALSE(envio_para_backup(vazio_));
    EXPECT_TRUE(envio_excel(vazio_));
    EXPECT_FALSE(envio_excel(Json::parse(R"({"excel": false})")));
}
