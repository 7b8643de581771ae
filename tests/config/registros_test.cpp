/*
 * Pins down how stored JSON becomes typed records and goes back. The carregar functions accept
 * missing keys and values of the wrong type, falling back to defaults or dropping what they can't
 * use, with vazio and inteiro as the basic conversions. salvar then writes back the JSON that was
 * read, altered only where a member changed, so unknown keys and odd stored forms survive. The
 * last tests cover the company key, which cnpj_num and chave_documento reduce to letters and
 * digits.
 */
#include "config/registros.hpp"

#include <gtest/gtest.h>

using namespace configuracao;

TEST(Registros, Vazio) {
    for (const char* v : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_TRUE(vazio(Json::parse(v))) << v;
    // A single space counts as content, and so does an object whose only value is null.
    for (const char* v : {"true", "1", "-1", "0.5", "\" \"", "[0]", "{\"a\":null}"}) {
        EXPECT_FALSE(vazio(Json::parse(v))) << v;
    }
}

// Numbers lose their fraction toward zero, so -7.9 gives -7, but text must be a whole integer:
// "7.5" falls back. Spaces around the text and one sign are accepted. 1e300 and
// 18446744073709551615 don't fit in a long long, so they fall back too instead of wrapping.
TEST(Registros, Inteiro) {
    const std::vector<std::pair<const char*, long long>> casos = {
        {"7", 7},        {"-3", -3},     {"7.9", 7},      {"-7.9", -7},     {"\"30\"", 30}, {"\" 15 \"", 15},
        {"\"+8\"", 8},   {"\"-2\"", -2}, {"\"7.5\"", 99}, {"\"sete\"", 99}, {"\"\"", 99},   {"\"++1\"", 99},
        {"null", 99},    {"[]", 99},     {"true", 1},     {"false", 0},     {"1e300", 99},  {"18446744073709551615", 99},
    };
    // 99 is the fallback passed in, and no valid case yields it, so a result of 99 can only mean
    // the value was refused.
    for (const auto& [v, esperado] : casos) EXPECT_EQ(inteiro(Json::parse(v), 99), esperado) << v;
}

TEST(Registros, PadroesDeChavesAusentes) {
    const Configuracao cfg = Configuracao::carregar(Json::object());
    EXPECT_TRUE(cfg.empresas.empty());
    EXPECT_TRUE(cfg.apenas_recebidas);
    EXPECT_EQ(cfg.auto_min, 0);
    EXPECT_TRUE(cfg.dicas);
    EXPECT_EQ(cfg.backup_lembrete_dias, 15);
    EXPECT_EQ(cfg.smtp, ConfigSmtp{});
    // Not an object: an empty record.
    EXPECT_EQ(Configuracao::carregar(Json::parse("[1]")), cfg);

    const Empresa emp = Empresa::carregar(Json::object());
    // The one download that is on by default; a reader that treated a missing key as false would
    // switch it off without notice.
    EXPECT_TRUE(emp.baixar_nfse);
    EXPECT_FALSE(emp.baixar_nfe);
    EXPECT_FALSE(emp.baixar_cte);
    EXPECT_FALSE(emp.salvar_senha);
    EXPECT_FALSE(emp.senha_perdida);
    EXPECT_FALSE(emp.agenda.ativo);
    EXPECT_EQ(emp.nome_ou_documento(), "?");

    const ConfigEnvio env = ConfigEnvio::carregar(Json::object());
    EXPECT_FALSE(env.ativo);
    EXPECT_EQ(env.dia, 1);
    EXPECT_TRUE(env.para_contador);
    EXPECT_FALSE(env.para_backup);
    EXPECT_TRUE(env.excel);
    // A default of true must still give way to an explicit false.
    EXPECT_FALSE(ConfigEnvio::carregar(Json::parse(R"({"excel": false})")).excel);
}

// A missing or null ambiente gives each service its own default, while a text that is present
// applies to both services as it stands, even when empty.
TEST(Registros, AmbientePorServico) {
    struct Caso {
        const char* empresa;
        const char* nfse;
        const char* dfe;
    };
    const Caso casos[] = {
        {R"({})", "producao_restrita", "producao"},
        {R"({"ambiente": null})", "producao_restrita", "producao"},
        {R"({"ambiente": "producao"})", "producao", "producao"},
        {R"({"ambiente": "producao_restrita"})", "producao_restrita", "producao_restrita"},
        {R"({"ambiente": ""})", "", ""},  // present and empty: each download refuses it
    };
    for (const Caso& c : casos) {
        const Empresa emp = Empresa::carregar(Json::parse(c.empresa));
        EXPECT_EQ(emp.ambiente_de(Servico::nfse), c.nfse) << c.empresa;
        EXPECT_EQ(emp.ambiente_de(Servico::dfe), c.dfe) << c.empresa;
    }
}

TEST(Registros, ValoresDeOutroTipo) {
    const Configuracao cfg = Configuracao::carregar(Json::parse(R"({
        "empresas": [1, {"nome": "ok", "cnpj": 12345678000195, "baixar_nfse": 0, "baixar_nfe": "sim",
                         "_senha_perdida": true,
                         "agenda": {"ativo": 1, "dias": [4, "x", 9, 0, 2.0], "inicio": 800, "intervalo_h": " 6 "}},
                     "x", null],
        "smtp": null, "pasta_dados": null, "backup_lembrete_dias": "x", "auto_min": "30",
        "recorrentes_vistos": ["a", 1, "b"]})"));
    // Only the object in the list becomes a company; 1, "x" and null are dropped. The test stops
    // here otherwise, as the next line takes the first element.
    ASSERT_EQ(cfg.empresas.size(), 1u);
    const Empresa& e = cfg.empresas[0];
    EXPECT_EQ(e.cnpj, "12345678000195");
    EXPECT_EQ(e.cnpj_num(), "12345678000195");
    // Flags go by whether the value is empty: 0 turns off a download that defaults to on, and the
    // text "sim" turns one on.
    EXPECT_FALSE(e.baixar_nfse);
    EXPECT_TRUE(e.baixar_nfe);
    EXPECT_TRUE(e.senha_perdida);
    EXPECT_TRUE(e.agenda.ativo);
    // "x" is not a number, 9 is no weekday, and 2.0 is dropped because it is stored with a
    // fraction part. The rest keep their stored order, unsorted.
    EXPECT_EQ(e.agenda.dias, (std::vector<int>{4, 0}));
    EXPECT_EQ(e.agenda.inicio, "800");
    EXPECT_EQ(e.agenda.intervalo_h, 6);
    EXPECT_EQ(cfg.smtp, ConfigSmtp{});
    EXPECT_EQ(cfg.pasta_dados, "");
    // Text that is no number gives the default of 15, whereas "30" just below is read as 30.
    EXPECT_EQ(cfg.backup_lembrete_dias, 15);
    EXPECT_EQ(cfg.auto_min, 30);
    EXPECT_EQ(cfg.recorrentes_vistos, (std::vector<std::string>{"a", "b"}));
    // An unusable interval becomes 0. This is stricter than inteiro, which would read true as 1
    // and 4.5 as 4; here both are refused, as are 24 and negatives. A double with no fraction,
    // such as 12.0, is still accepted.
    for (const char* intervalo : {"0", "24", "-2", "4.5", "\"4.5\"", "\"\"", "null", "true"}) {
        EXPECT_EQ(Agenda::carregar(Json::parse(std::string(R"({"intervalo_h": )") + intervalo + "}")).intervalo_h, 0)
            << intervalo;
    }
    EXPECT_EQ(Agenda::carregar(Json::parse(R"({"intervalo_h": 12.0})")).intervalo_h, 12);
}

TEST(Registros, SalvarMantemOQueNaoMudou) {
    const std::string texto = R"({"z": 1, "empresas": [{"extra": [1], "nome": "A", "baixar_nfse": 1,
        "agenda": {}, "envio": null, "cnpj": "12"}], "dicas": null, "backup_lembrete_dias": "7",
        "smtp": {"porta": "587", "host": "h"}})";
    // Both sides of the comparison go through dump, so the spacing of the literal doesn't matter
    // but key order and value types do.
    const Json original = Json::parse(texto);
    Configuracao cfg = Configuracao::carregar(original);
    // Untouched: the very object read, unknown keys, order and stored forms.
    EXPECT_EQ(cfg.salvar().dump(), original.dump());

    // Changed members are written in their place; new ones go last.
    cfg.dicas = true;
    // The edits cover each kind of change: a value replaced in place, a key the company lacked
    // (uf, which goes last), a key added inside an empty agenda, and a port whose stored text
    // becomes a number.
    cfg.empresas[0].nome = "B";
    cfg.empresas[0].uf = "SP";
    cfg.empresas[0].agenda.ativo = true;
    cfg.smtp.porta = 465;
    const Json salvo = cfg.salvar();
    // What wasn't touched keeps its stored form: baixar_nfse stays 1 rather than true, envio stays
    // null and the reminder days stay the text "7".
    EXPECT_EQ(salvo.dump(), Json::parse(R"({"z": 1, "empresas": [{"extra": [1], "nome": "B", "baixar_nfse": 1,
        "agenda": {"ativo": true}, "envio": null, "cnpj": "12", "uf": "SP"}], "dicas": true,
        "backup_lembrete_dias": "7", "smtp": {"porta": 465, "host": "h"}})")
                                .dump());
    // And what was written reads back as the record that wrote it.
    EXPECT_EQ(Configuracao::carregar(salvo), cfg);
}

// The company key: the CNPJ/CPF as the rest of the program compares and files
// it. A numeric one is its digits, as before; one with letters keeps them in
// upper case; a masked or lower-case value a hand-edited file holds reads as
// the same key.
TEST(Registros, ChaveDaEmpresa) {
    struct Caso {
        const char* cnpj;  // JSON of the stored value
        const char* chave;
    };
    for (const Caso& c : std::vector<Caso>{
             {R"("12345678000195")", "12345678000195"},
             {R"("12.345.678/0001-95")", "12345678000195"},
             {"12345678000195", "12345678000195"},
             {R"("123.456.789-09")", "12345678909"},
             {R"("12ABC34501DE35")", "12ABC34501DE35"},
             {R"("12.abc.345/01de-35")", "12ABC34501DE35"},
             {R"(" 12 ABC 345 01DE 35 ")", "12ABC34501DE35"},
             {R"("")", ""},
             {"null", ""},
         }) {
        // c.cnpj is already JSON, quotes included, so joining the strings lets one table hold
        // texts, a bare number and null.
        const Empresa e = Empresa::carregar(Json::parse(std::string(R"({"cnpj": )") + c.cnpj + "}"));
        EXPECT_EQ(e.cnpj_num(), c.chave) << c.cnpj;
    }
}

// A text of no CNPJ's or CPF's shape keys by its digits, as every key did:
// a key never holds anything but letters and digits.
TEST(Registros, ChaveDeTextoSemFormaDeDocumento) {
    // Dots, slashes, dashes and spaces are removed before the shape is judged, so
    // "12ABC/../34501DE35" still makes a full key. A backslash is not removed, so that text falls
    // back to its digits, "123450135". The same happens with 13 characters, or with a letter in
    // the last place. "999" shows that the digits are not checked for length.
    for (const auto& [texto, chave] : std::vector<std::pair<std::string, std::string>>{
             {"CNPJ 12.345.678/0001-95", "12345678000195"},
             {"12ABC34501DE3", "12345013"},
             {"12ABC34501DE3X", "12345013"},
             {"12ABC/../34501DE35", "12ABC34501DE35"},
             {"12A\\BC34501DE35", "123450135"},
             {"999", "999"},
         })
        EXPECT_EQ(chave_documento(texto), chave) << texto;
}
