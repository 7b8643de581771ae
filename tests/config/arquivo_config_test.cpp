/*
 * Checks that the configuration goes to config.json and comes back without losing companies,
 * unknown keys or passwords. The tests put raw text on disk under a temporary home, load or save
 * through the typed record, and compare both the record and the bytes. Three rules tie them
 * together: a main file without companies gives way to a copy that has them, a save without
 * companies leaves stored ones alone unless the removal is declared, and passwords are protected
 * on disk but plain in memory. The last test covers the separate loader for headless runs.
 */
#include "config/arquivo_config.hpp"

#include "config/segredos.hpp"
#include "apoio/apoio_testes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>

using namespace configuracao;
using teste::gravar_arquivo;
using teste::ler_arquivo;

namespace {

class ArquivoConfig : public ::testing::Test {
protected:
    // TEST_F builds a new fixture for each test, so each gets its own environment. The file paths
    // used below follow amb.home().
    teste::AmbienteTemporario amb;

    // Saved files end their lines in CRLF, while the raw strings here hold LF. "{\n}" becomes
    // "{\r\n}"; text that already had CRLF would get a second CR, so pass LF text only.
    static std::string crlf(std::string_view s) {
        std::string out;
        for (char c : s) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }
    // The file with every protected text replaced by "dpapi:X".
    static std::string sem_blobs(const std::string& s) {
        // The character set is that of Base64, so a match stops at the closing quote and the rest
        // of the line can still be compared exactly.
        return std::regex_replace(s, std::regex("dpapi:[A-Za-z0-9+/=]+"), "dpapi:X");
    }
    // Keeps the object's own key order, so a test can check where a key stands and not just that
    // it is there.
    static std::vector<std::string> chaves(const Json& j) {
        std::vector<std::string> out;
        for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
        return out;
    }
    // nome is pasted into the JSON text without escaping, so it must hold no quote or backslash.
    // extra follows the list and must start with a comma, as in: , "dicas": false
    static Json com_empresa(const std::string& nome, const std::string& extra = "") {
        return Json::parse(R"({"empresas": [{"nome": ")" + nome + R"(", "cnpj": "12345678000195"}])" + extra + "}");
    }
};

// The loaded record as the object a save writes: the file's keys, their
// order and their stored values, with the loader's defaults.
Json lida() { return carregar_config().salvar(); }

// Takes the JSON through the typed record first, so entries the record drops never reach the save.
// By default, stored companies are kept when cfg has none.
void salvar_json(const Json& cfg, SemEmpresas sem_empresas = SemEmpresas::preservar) {
    salvar_config(Configuracao::carregar(cfg), sem_empresas);
}

// The text expected when there is no file to read. Comparing dumps also compares key order, so a
// new default must be added here in the place where the loader puts it.
std::string registro_padrao(const std::filesystem::path& home) {
    Json esperado = Json::object();
    esperado["empresas"] = Json::array();
    esperado["pasta_dados"] = (home / "Dorvalen_Dados").string();
    esperado["apenas_recebidas"] = true;
    esperado["auto_min"] = 0;
    esperado["dicas"] = true;
    esperado["tutorial_visto"] = false;
    esperado["tutorial_empresa_visto"] = false;
    esperado["agendas_versao"] = "";
    esperado["smtp"] = Json::object();
    esperado["email_entrada"] = false;
    esperado["recorrentes_vistos"] = Json::array();
    esperado["backup_ultimo"] = "";
    esperado["backup_lembrete_dias"] = 15;
    esperado["backup_adiado_em"] = "";
    return esperado.dump();
}

}  // namespace

TEST_F(ArquivoConfig, CaminhosSeguemAPastaDoUsuario) {
    EXPECT_EQ(PASTA_CONFIG(), amb.home() / ".dorvalen");
    EXPECT_EQ(ARQ_CONFIG(), amb.home() / ".dorvalen" / "config.json");
    EXPECT_EQ(ARQ_CONFIG_BAK(), amb.home() / ".dorvalen" / "config.json.bak");
    EXPECT_EQ(PASTA_DADOS_PADRAO(), amb.home() / "Dorvalen_Dados");
    ::setenv("HOME", "/outra/casa", 1);
    // The same path was asked for above under the old home, so this passes only if HOME is read at
    // each call.
    EXPECT_EQ(ARQ_CONFIG(), std::filesystem::path("/outra/casa/.dorvalen/config.json"));
}

TEST_F(ArquivoConfig, SemArquivosDaOsPadroes) {
    EXPECT_EQ(lida().dump(), registro_padrao(amb.home()));
    EXPECT_FALSE(std::filesystem::exists(PASTA_CONFIG()));  // reading writes nothing
}

TEST_F(ArquivoConfig, ArquivoInvalidoCaiNaCopia) {
    // Holds a key no default supplies, and a dicas that differs from the default true. A result
    // built from defaults, or mixed from both files, can thus be told from the whole copy.
    const std::string bak = R"({"empresas": [{"nome": "Da cópia", "cnpj": "1"}], "dicas": false, "outra": 7})";
    // Three groups share one outcome: text that does not parse, JSON of the wrong shape, and good
    // JSON without a usable company list. The last case has a valid company beside the deep
    // nesting, yet the file is refused whole and that company is not read.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"vazio", ""},
        {"cortado", R"({"empresas": [{"nome": "Empresa)"},
        {"cortado no meio de um acento", "{\"empresas\": [{\"nome\": \"Jo\xC3"},
        {"bytes que não são UTF-8", "{\"empresas\": [{\"nome\": \"Jo\xE3o\"}]}"},
        {"não é objeto", R"([{"nome": "x"}])"},
        {"nulo", "null"},
        {"sem empresas", R"({"empresas": [], "dicas": true})"},
        {"empresas nulas", R"({"empresas": null})"},
        {"empresas não é lista", R"({"empresas": {"nome": "x"}})"},
        {"aninhado 10 mil níveis", R"({"empresas": [{"nome": "x"}], "z": )" + std::string(10000, '[') +
                                       std::string(10000, ']') + "}"},
    };
    for (const auto& [nome, conteudo] : casos) {
        SCOPED_TRACE(nome);
        gravar_arquivo(ARQ_CONFIG(), conteudo);
        // The pass before left a copy behind, and it would stand in for the broken file here. On
        // the first pass there is nothing to remove, which is not an error.
        std::filesystem::remove(ARQ_CONFIG_BAK());
        // Without a usable copy: the defaults (a broken list reads as none).
        Json sem_copia = lida();
        EXPECT_EQ(sem_copia["empresas"], Json::array());
        EXPECT_EQ(sem_copia["pasta_dados"], PASTA_DADOS_PADRAO().string());
        // With a copy that has companies: the whole copy.
        gravar_arquivo(ARQ_CONFIG_BAK(), bak);
        Json cfg = lida();
        EXPECT_EQ(cfg["empresas"][0]["nome"], "Da cópia");
        EXPECT_EQ(cfg["dicas"], false);
        EXPECT_EQ(cfg["outra"], 7);
        EXPECT_EQ(ler_arquivo(ARQ_CONFIG()), conteudo);  // nothing written back
        EXPECT_EQ(ler_arquivo(ARQ_CONFIG_BAK()), bak);
    }
    // A folder in the file's place counts as unreadable.
    std::filesystem::remove(ARQ_CONFIG());
    std::filesystem::create_directory(ARQ_CONFIG());
    // The copy written in the last pass is still there, so it answers for the folder.
    EXPECT_EQ(lida()["empresas"][0]["nome"], "Da cópia");
}

TEST_F(ArquivoConfig, CopiaSemEmpresasOuInvalidaEhIgnorada) {
    gravar_arquivo(ARQ_CONFIG(), R"({"empresas": [], "dicas": false})");
    // None of these copies offers a company, so the main file stands although its own list is
    // empty. Its dicas of false, against a default of true, shows that its values were kept and
    // not replaced by defaults.
    for (std::string bak : {"", "{", R"({"empresas": []})", "[1]", R"({"empresas": "x"})"}) {
        gravar_arquivo(ARQ_CONFIG_BAK(), bak);
        Json cfg = lida();
        EXPECT_EQ(cfg["empresas"], Json::array()) << bak;
        EXPECT_EQ(cfg["dicas"], false) << bak;
    }
}

TEST_F(ArquivoConfig, MarcaDeOrdemDeBytesEhIgnorada) {
    gravar_arquivo(ARQ_CONFIG(), "\xEF\xBB\xBF{\"empresas\": [{\"nome\": \"Com BOM\"}]}");
    // Has another name than the main file, so if the three leading bytes made the main file
    // unreadable, the copy's company would show up below.
    gravar_arquivo(ARQ_CONFIG_BAK(), R"({"empresas": [{"nome": "Da cópia"}]})");
    EXPECT_EQ(lida()["empresas"][0]["nome"], "Com BOM");
    // And the guard still sees its companies: an empty save changes nothing.
    const std::string antes = ler_arquivo(ARQ_CONFIG());
    salvar_json(Json::parse(R"({"empresas": []})"));
    EXPECT_EQ(ler_arquivo(ARQ_CONFIG()), antes);
}

TEST_F(ArquivoConfig, ChavesPresentesMantemSeuValor) {
    gravar_arquivo(ARQ_CONFIG(), R"({"pasta_dados": "", "apenas_recebidas": false, "dicas": null,
        "backup_lembrete_dias": "7", "desconhecida": {"x": 1}})");
    // The typed fields and the stored values differ here. Null reads as false and the text "7" as
    // the number 7, but salvar() gives back null and "7", so loading and saving does not rewrite
    // values nobody changed.
    const Configuracao tipada = carregar_config();
    EXPECT_EQ(tipada.pasta_dados, "");
    EXPECT_FALSE(tipada.apenas_recebidas);
    EXPECT_FALSE(tipada.dicas);
    EXPECT_EQ(tipada.backup_lembrete_dias, 7);
    EXPECT_EQ(tipada.auto_min, 0);
    Json cfg = tipada.salvar();
    EXPECT_EQ(cfg["pasta_dados"], "");
    EXPECT_EQ(cfg["apenas_recebidas"], false);
    EXPECT_TRUE(cfg["dicas"].is_null());
    EXPECT_EQ(cfg["backup_lembrete_dias"], "7");
    EXPECT_EQ(cfg["desconhecida"]["x"], 1);
    // Keys from the file keep their places and the missing defaults follow in their own order.
    // That is why "empresas", first in a record made from nothing, comes sixth here, after the
    // unknown key.
    EXPECT_EQ(chaves(cfg), (std::vector<std::string>{"pasta_dados", "apenas_recebidas", "dicas",
                                                     "backup_lembrete_dias", "desconhecida", "empresas", "auto_min",
                                                     "tutorial_visto", "tutorial_empresa_visto", "agendas_versao",
                                                     "smtp", "email_entrada", "recorrentes_vistos", "backup_ultimo",
                                                     "backup_adiado_em"}));
}

TEST_F(ArquivoConfig, EntradasQueNaoSaoRegistros) {
    gravar_arquivo(ARQ_CONFIG(), R"({"empresas": [1, {"nome": "ok"}, "x", null], "smtp": "texto"})");
    Json cfg = lida();
    // Only the object among the four entries is kept; the others are dropped without an error. In
    // the same way an smtp that is not an object becomes an empty one.
    ASSERT_EQ(cfg["empresas"].size(), 1u);
    EXPECT_EQ(cfg["empresas"][0]["nome"], "ok");
    EXPECT_EQ(cfg["smtp"], Json::object());
}

TEST_F(ArquivoConfig, MigracaoDoArquivoDeUmaEmpresa) {
    const std::string protegida = segredos::proteger("senha protegida");
    struct Caso {
        std::string arquivo;
        Json empresa;
    };
    // A file with a cnpj at the top and no list becomes one company named "Empresa 1". The first
    // case shows the defaults for ambiente and salvar_senha, the second an empty pfx and a
    // protected password that is opened on the way. The dumps are compared, so the order of the
    // company's keys counts too.
    const std::vector<Caso> casos = {
        {R"({"cnpj": "12345678000195", "pfx": "C:/cert.pfx", "senha": "plana", "dicas": false})",
         Json::parse(R"({"nome": "Empresa 1", "cnpj": "12345678000195", "pfx": "C:/cert.pfx", "senha": "plana",
                         "ambiente": "producao_restrita", "salvar_senha": false})")},
        {R"({"cnpj": "123", "senha": ")" + protegida + R"(", "ambiente": "producao", "salvar_senha": true})",
         Json::parse(R"({"nome": "Empresa 1", "cnpj": "123", "pfx": "", "senha": "senha protegida",
                         "ambiente": "producao", "salvar_senha": true})")},
    };
    for (const auto& c : casos) {
        gravar_arquivo(ARQ_CONFIG(), c.arquivo);
        Json cfg = lida();
        ASSERT_EQ(cfg["empresas"].size(), 1u) << c.arquivo;
        EXPECT_EQ(cfg["empresas"][0].dump(), c.empresa.dump());
        // The old top-level keys stay (opened like the company's).
        EXPECT_EQ(cfg["cnpj"], Json::parse(c.arquivo)["cnpj"]);
        EXPECT_EQ(cfg["senha"], c.empresa["senha"]);
    }
    // An empty cnpj makes no company.
    gravar_arquivo(ARQ_CONFIG(), R"({"cnpj": "", "pfx": "a.pfx"})");
    EXPECT_EQ(lida()["empresas"], Json::array());
    // A copy with companies wins over the migration.
    gravar_arquivo(ARQ_CONFIG(), R"({"cnpj": "12345678000195"})");
    gravar_arquivo(ARQ_CONFIG_BAK(), R"({"empresas": [{"nome": "Da cópia"}]})");
    Json cfg = lida();
    ASSERT_EQ(cfg["empresas"].size(), 1u);
    EXPECT_EQ(cfg["empresas"][0]["nome"], "Da cópia");
    // The copy replaces the main file whole and is not merged with it, so the old top-level key is
    // gone as well.
    EXPECT_FALSE(cfg.contains("cnpj"));
}

TEST_F(ArquivoConfig, SenhasAbertasAoLer) {
    const std::string boa = segredos::proteger("certificado");
    const std::string smtp = segredos::proteger("do e-mail");
    // Protection depends on the local application folder. A text protected under another folder
    // stands for one brought from another computer: once the folder is switched back it cannot be
    // opened, while those made before the switch can.
    amb.trocar_local_app("outro_computador");
    const std::string alheia = segredos::proteger("alheia");
    const std::string smtp_alheia = segredos::proteger("alheia");
    amb.trocar_local_app("local");
    gravar_arquivo(ARQ_CONFIG(), R"({"empresas": [{"nome": "A", "senha": ")" + boa + R"("},
        {"nome": "B", "senha": ")" + alheia + R"("}, {"nome": "C", "senha": "plana"}],
        "smtp": {"host": "h", "senha": ")" + smtp + R"("}})");
    Configuracao cfg = carregar_config();
    EXPECT_EQ(cfg.empresas[0].senha, "certificado");
    EXPECT_FALSE(cfg.empresas[0].senha_perdida);
    // A text that cannot be opened gives an empty password and sets senha_perdida, which tells it
    // from a company that had no password. Text without protection, as in the third company, is
    // taken as it stands.
    EXPECT_EQ(cfg.empresas[1].senha, "");
    EXPECT_TRUE(cfg.empresas[1].senha_perdida);
    EXPECT_EQ(cfg.empresas[2].senha, "plana");
    EXPECT_EQ(cfg.smtp.senha, "do e-mail");

    gravar_arquivo(ARQ_CONFIG(), R"({"empresas": [{"nome": "A"}], "smtp": {"senha": ")" + smtp_alheia + R"("}})");
    cfg = carregar_config();
    EXPECT_EQ(cfg.smtp.senha, "");
    // For SMTP a password that cannot be opened just reads as empty, with no mark in the saved
    // object.
    EXPECT_FALSE(cfg.smtp.salvar().contains("_senha_perdida"));
}

TEST_F(ArquivoConfig, LeiauteExatoDoArquivo) {
    // The two companies differ on purpose: between them they hold a null, a filled and an empty
    // object, a nested list, escaped quotes, accented letters, and both a filled and an empty
    // password.
    const Json cfg = Json::parse(R"({
        "empresas": [
            {"nome": "Padaria São João Ltda", "cnpj": "12345678000195", "pfx": "/certs/padaria.pfx",
             "cert_tipo": "A1", "cert_thumb": "", "cert_desc": "", "ambiente": "producao", "salvar_senha": true,
             "uf": "SP", "baixar_nfse": true, "baixar_nfe": true, "baixar_cte": false,
             "agenda": {"ativo": true, "dias": [0, 4], "inicio": "08:00", "fim": "18:00", "intervalo_h": 4},
             "envio": null, "senha": "segredo"},
            {"nome": "José Açaí \"ME\"", "cnpj": "98765432100", "pfx": "", "cert_tipo": "WIN",
             "cert_thumb": "AB12", "cert_desc": "José — token", "ambiente": "producao_restrita",
             "salvar_senha": false, "uf": "PA", "baixar_nfse": false, "baixar_nfe": false, "baixar_cte": true,
             "agenda": {}, "envio": {"ativo": false, "dia": 1, "contador": "a@b.com; c@d.com"}, "senha": ""}
        ],
        "pasta_dados": "/dados/Dorvalen",
        "apenas_recebidas": true,
        "auto_min": 30,
        "dicas": false,
        "tutorial_visto": true,
        "tutorial_empresa_visto": false,
        "agendas_versao": "1.0.11",
        "smtp": {"preset": "Gmail", "host": "smtp.gmail.com", "porta": 587, "seguranca": "starttls",
                 "usuario": "a@b.com", "senha": ""},
        "email_entrada": false,
        "recorrentes_vistos": [],
        "backup_ultimo": "2024-03-01T10:20:30",
        "backup_lembrete_dias": 15,
        "backup_adiado_em": ""
    })");
    salvar_json(cfg);
    // The layout is fixed to the byte: two spaces per level, one list element per line, empty
    // containers closed on the same line, and no line break at the end. An empty password stays
    // empty instead of being protected.
    const std::string esperado = crlf(R"({
  "empresas": [
    {
      "nome": "Padaria São João Ltda",
      "cnpj": "12345678000195",
      "pfx": "/certs/padaria.pfx",
      "cert_tipo": "A1",
      "cert_thumb": "",
      "cert_desc": "",
      "ambiente": "producao",
      "salvar_senha": true,
      "uf": "SP",
      "baixar_nfse": true,
      "baixar_nfe": true,
      "baixar_cte": false,
      "agenda": {
        "ativo": true,
        "dias": [
          0,
          4
        ],
        "inicio": "08:00",
        "fim": "18:00",
        "intervalo_h": 4
      },
      "envio": null,
      "senha": "dpapi:X"
    },
    {
      "nome": "José Açaí \"ME\"",
      "cnpj": "98765432100",
      "pfx": "",
      "cert_tipo": "WIN",
      "cert_thumb": "AB12",
      "cert_desc": "José — token",
      "ambiente": "producao_restrita",
      "salvar_senha": false,
      "uf": "PA",
      "baixar_nfse": false,
      "baixar_nfe": false,
      "baixar_cte": true,
      "agenda": {},
      "envio": {
        "ativo": false,
        "dia": 1,
        "contador": "a@b.com; c@d.com"
      },
      "senha": ""
    }
  ],
  "pasta_dados": "/dados/Dorvalen",
  "apenas_recebidas": true,
  "auto_min": 30,
  "dicas": false,
  "tutorial_visto": true,
  "tutorial_empresa_visto": false,
  "agendas_versao": "1.0.11",
  "smtp": {
    "preset": "Gmail",
    "host": "smtp.gmail.com",
    "porta": 587,
    "seguranca": "starttls",
    "usuario": "a@b.com",
    "senha": ""
  },
  "email_entrada": false,
  "recorrentes_vistos": [],
  "backup_ultimo": "2024-03-01T10:20:30",
  "backup_lembrete_dias": 15,
  "backup_adiado_em": ""
})");
    const std::string gravado = ler_arquivo(ARQ_CONFIG());
    EXPECT_EQ(sem_blobs(gravado), esperado);
    // Accented letters are written as UTF-8 and not as escapes, so the file stays readable in an
    // editor.
    EXPECT_EQ(gravado.find("\\u"), std::string::npos);
    // The password is stored protected and reads back plain; the caller's
    // record kept its plain password.
    EXPECT_EQ(gravado.find("segredo"), std::string::npos);
    EXPECT_EQ(cfg["empresas"][0]["senha"], "segredo");
    EXPECT_EQ(lida()["empresas"][0]["senha"], "segredo");
    EXPECT_FALSE(std::filesystem::exists(ARQ_CONFIG_BAK()));  // first save: no copy
}

TEST_F(ArquivoConfig, CopiaDoArquivoAnterior) {
    // A file of an older version, plain password and all, hand-formatted.
    const std::string antigo = R"({"empresas":[{"nome":"Antiga","senha":"em claro"}],"outra":1})";
    gravar_arquivo(ARQ_CONFIG(), antigo);
    salvar_json(com_empresa("Nova", R"(, "smtp": {"senha": "smtp em claro"})"));

    const std::string bak = ler_arquivo(ARQ_CONFIG_BAK());
    // The copy is written from the parsed old file and not from its bytes. It takes the saved
    // layout, and its plain password is protected, so the text in clear does not live on in the
    // copy. No default keys are added.
    EXPECT_EQ(sem_blobs(bak), crlf(R"({
  "empresas": [
    {
      "nome": "Antiga",
      "senha": "dpapi:X"
    }
  ],
  "outra": 1
})"));
    // Protecting the old password must not lose it: the copy has to open to the same text to be of
    // use as a fallback.
    EXPECT_EQ(segredos::desproteger(Json::parse(bak)["empresas"][0]["senha"].get<std::string>()), "em claro");
    const std::string atual = ler_arquivo(ARQ_CONFIG());
    EXPECT_EQ(Json::parse(atual)["empresas"][0]["nome"], "Nova");
    EXPECT_EQ(atual.find("em claro"), std::string::npos);  // the SMTP password was protected too
    EXPECT_EQ(lida()["smtp"]["senha"], "smtp em claro");

    // The next save with companies replaces the copy with this file.
    salvar_json(com_empresa("Mais nova"));
    EXPECT_EQ(Json::parse(ler_arquivo(ARQ_CONFIG_BAK()))["empresas"][0]["nome"], "Nova");
    // This file already had the saved layout and a protected SMTP password, so the copy matches it
    // byte for byte. A protected text is therefore not protected a second time.
    EXPECT_EQ(ler_arquivo(ARQ_CONFIG_BAK()), atual);

    // A current file that does not parse: no copy, the save goes on.
    gravar_arquivo(ARQ_CONFIG(), "{quebrado");
    salvar_json(com_empresa("Depois"));
    // The copy still holds the last file that could be read; the broken text did not take its
    // place.
    EXPECT_EQ(ler_arquivo(ARQ_CONFIG_BAK()), atual);
    EXPECT_EQ(lida()["empresas"][0]["nome"], "Depois");
}

TEST_F(ArquivoConfig, SalvarSemEmpresasNaoApagaAsEmpresas) {
    // Two saves are needed for both files to exist, because the first finds no earlier file to
    // copy.
    salvar_json(com_empresa("A"));
    salvar_json(com_empresa("B"));
    const std::string arq = ler_arquivo(ARQ_CONFIG()), bak = ler_arquivo(ARQ_CONFIG_BAK());
    // A missing list counts as an empty one. The save is skipped whole, so the new dicas is not
    // written either, and the copy is left as it was.
    for (const char* vazio : {R"({"empresas": [], "dicas": false})", R"({"dicas": false})"}) {
        salvar_json(Json::parse(vazio));
        EXPECT_EQ(ler_arquivo(ARQ_CONFIG()), arq) << vazio;
        EXPECT_EQ(ler_arquivo(ARQ_CONFIG_BAK()), bak) << vazio;
    }
}

TEST_F(ArquivoConfig, SalvarSemEmpresasQuandoOArquivoNaoTem) {
    // This is the only place that still holds a company, so a save over a current file without
    // companies must not replace it.
    const std::string bak = R"({"empresas": [{"nome": "Na cópia"}]})";
    gravar_arquivo(ARQ_CONFIG_BAK(), bak);
    for (std::string atual : {"", "{quebrado", R"({"empresas": []})", "[1, 2]"}) {
        std::filesystem::remove(ARQ_CONFIG());
        // The empty text stands for no file at all here, not for a file of zero bytes.
        if (!atual.empty()) gravar_arquivo(ARQ_CONFIG(), atual);
        salvar_json(Json::parse(R"({"dicas": false})"));
        // A save adds the missing list after the keys it was given, and no other default: those
        // come from the loader, not from the typed record.
        EXPECT_EQ(ler_arquivo(ARQ_CONFIG()), crlf("{\n  \"dicas\": false,\n  \"empresas\": []\n}")) << atual;
        EXPECT_EQ(ler_arquivo(ARQ_CONFIG_BAK()), bak) << atual;  // no copy without companies
    }
}

TEST_F(ArquivoConfig, RemocaoIntencionalDaUltimaEmpresa) {
    // Saved twice so that the copy holds the company too. Without that, the reading at the end
    // could not bring it back and would prove nothing.
    salvar_json(com_empresa("A", R"(, "dicas": false)"));
    salvar_json(com_empresa("A", R"(, "dicas": true)"));
    ASSERT_TRUE(tem_empresas(Json::parse(ler_arquivo(ARQ_CONFIG_BAK()))));
    // The same record would be ignored under the default argument, because the file has a company;
    // the explicit value is what lets the empty list through.
    salvar_json(Json::parse(R"({"empresas": [], "dicas": true})"), SemEmpresas::remocao_intencional);
    EXPECT_EQ(Json::parse(ler_arquivo(ARQ_CONFIG()))["empresas"], Json::array());
    // The company does not come back from the copy at the next start.
    Json cfg = lida();
    EXPECT_EQ(cfg["empresas"], Json::array());
    EXPECT_EQ(cfg["dicas"], true);
}

TEST_F(ArquivoConfig, PermissoesEArquivosTemporarios) {
    salvar_json(com_empresa("A"));
    salvar_json(com_empresa("B"));
    struct stat st {};
    ASSERT_EQ(::stat(PASTA_CONFIG().c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also carries. What is left must give access
    // to the owner alone, and the copy is held to the same rule as the main file because it
    // carries passwords too.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& p : {ARQ_CONFIG(), ARQ_CONFIG_BAK()}) {
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(PASTA_CONFIG())) nomes.push_back(e.path().filename());
    // A directory is listed in no set order, so the names are sorted before they are compared.
    std::sort(nomes.begin(), nomes.end());
    // Only the two files: no temporary left, and the key that opens the
    // passwords is not beside them.
    EXPECT_EQ(nomes, (std::vector<std::string>{"config.json", "config.json.bak"}));
}

TEST_F(ArquivoConfig, ErroAoGravarChegaAoChamador) {
    // A file where the configuration folder should be.
    gravar_arquivo(PASTA_CONFIG(), "não é pasta");
    // Caught by hand because the message is checked as well as the type. FAIL() ends the test if
    // the save raised nothing.
    try {
        salvar_json(com_empresa("A"));
        FAIL();
    } catch (const ErroGravacao& e) {
        EXPECT_NE(std::string(e.what()).find("Não foi possível gravar a configuração"), std::string::npos);
    }
    // A folder where config.json should be.
    std::filesystem::remove(PASTA_CONFIG());
    // This also makes the configuration folder again, so the failure now comes from config.json
    // itself and not from the folder above it.
    std::filesystem::create_directories(ARQ_CONFIG());
    EXPECT_THROW(salvar_json(com_empresa("A")), ErroGravacao);
    // A company entry that is not a record cannot reach the file: the typed
    // record leaves it out, and the protection step refuses it.
    EXPECT_TRUE(Configuracao::carregar(Json::parse(R"({"empresas": ["x"]})")).empresas.empty());
    EXPECT_THROW(segredos::proteger_config(Json::parse(R"({"empresas": ["x"]})")), segredos::ErroRegistro);
}

TEST_F(ArquivoConfig, MarcaDeSenhaPerdidaNuncaEhGravada) {
    amb.trocar_local_app("outro");
    const std::string alheia = segredos::proteger("x");
    amb.trocar_local_app("local");
    gravar_arquivo(ARQ_CONFIG(), R"({"empresas": [{"nome": "A", "senha": ")" + alheia + R"("}]})");
    const Configuracao cfg = carregar_config();
    ASSERT_TRUE(cfg.empresas[0].senha_perdida);
    // senha_perdida is still true in cfg at this point, so the save itself has to leave the mark
    // out. It tells how one reading went and is not part of the company's data.
    salvar_config(cfg);
    EXPECT_EQ(ler_arquivo(ARQ_CONFIG()).find("_senha_perdida"), std::string::npos);
}

TEST_F(ArquivoConfig, TextoInvalidoNaMemoriaNaoImpedeOSalvamento) {
    // A name that reached memory with a broken byte is saved with U+FFFD
    // instead of failing the save (the file stays valid UTF-8).
    Configuracao cfg = Configuracao::carregar(com_empresa("Jo"));
    // 0xC3 opens a two-byte UTF-8 sequence, and the space after it cannot complete one. The name
    // is set on the typed field because Json::parse would refuse the byte before the save was
    // reached.
    cfg.empresas[0].nome = std::string("Jo\xC3 Ltda");
    ASSERT_NO_THROW(salvar_config(cfg));
    // Only the broken byte is replaced; the space and the letters after it are kept.
    EXPECT_EQ(lida()["empresas"][0]["nome"], "Jo\xEF\xBF\xBD Ltda");
}

// What the headless run reads: the whole record (keys, order, stored values)
// and the line about a damaged file, for files and copies of every shape.
TEST_F(ArquivoConfig, LeituraSemJanelaDaOMesmoRegistroDeSempre) {
    // This loader differs from the ordinary one. It adds just empresas, pasta_dados and
    // apenas_recebidas, gives a migrated company no default salvar_senha, and leaves the SMTP
    // password protected. It raises for JSON that is not an object and for a company that is not a
    // record, where the ordinary loader falls back or drops the entry.
    struct Caso {
        const char* principal;  // nullptr: no config.json
        // Looked at when the main file brings no company. So "[2]" raises an error beside an empty
        // object, but goes unnoticed beside a file that has a company.
        const char* copia;      // nullptr: no config.json.bak
        // An empresas key that is present, even as null, stops the migration: with a cnpj of "1"
        // beside it the list still comes out empty.
        const char* registro;   // the record's dump, or "ERRO:" and what() of what it raised
        // Filled in these cases when config.json exists but does not parse, and empty when it is
        // absent or just has no companies. Its ending tells whether the copy was used; a copy
        // without companies is reported as no copy.
        const char* problema;
    };
    // "@P@" stands for a password protected here, "@HOME@" for the home folder.
    const std::vector<Caso> casos = {
        {R"({"z":1,"empresas":[{"nome":"Padaria São João","cnpj":"12.345.678/0001-95","senha":"@P@","extra":[1,2],"salvar_senha":true,"agenda":{"ativo":true,"dias":[0,2]}}],"smtp":{"host":"h","senha":"@P@"},"pasta_dados":"/d"})", nullptr,
         R"({"z":1,"empresas":[{"nome":"Padaria São João","cnpj":"12.345.678/0001-95","senha":"segredo","extra":[1,2],"salvar_senha":true,"agenda":{"ativo":true,"dias":[0,2]}}],"smtp":{"host":"h","senha":"@P@"},"pasta_dados":"/d","apenas_recebidas":true})",
         ""},
        {R"({"cnpj":12345678000195,"pfx":"/a.pfx","senha":"@P@","salvar_senha":true,"ambiente":"producao","x":null})", nullptr,
         R"({"cnpj":12345678000195,"pfx":"/a.pfx","senha":"segredo","salvar_senha":true,"ambiente":"producao","x":null,"empresas":[{"nome":"Empresa 1","cnpj":12345678000195,"pfx":"/a.pfx","senha":"segredo","ambiente":"producao"}],"pasta_dados":"@HOME@/Dorvalen_Dados","apenas_recebidas":true})",
         ""},
        {R"({"cnpj":"123"})", nullptr,
         R"({"cnpj":"123","empresas":[{"nome":"Empresa 1","cnpj":"123","pfx":"","senha":"","ambiente":"producao_restrita"}],"pasta_dados":"@HOME@/Dorvalen_Dados","apenas_recebidas":true})",
         ""},
        {R"({"cnpj":"","pfx":"/a.pfx"})", nullptr,
         R"({"cnpj":"","pfx":"/a.pfx","empresas":[],"pasta_dados":"@HOME@/Dorvalen_Dados","apenas_recebidas":true})",
         ""},
        {nullptr, R"({"empresas":[{"nome":"B","cnpj":"1"}],"pasta_dados":"/bak","extra":1})",
         R"({"empresas":[{"nome":"B","cnpj":"1"}],"pasta_dados":"/bak","extra":1,"apenas_recebidas":true})",
         ""},
        {R"({"empresas":[],"pasta_dados":"/principal"})", R"({"empresas":[{"cnpj":"1"}],"pasta_dados":"/bak"})",
         R"({"empresas":[{"cnpj":"1"}],"pasta_dados":"/bak","apenas_recebidas":true})",
         ""},
        {R"({"empresas":[)", R"({"empresas":[],"pasta_dados":"/bak"})",
         R"({"empresas":[],"pasta_dados":"@HOME@/Dorvalen_Dados","apenas_recebidas":true})",
         "config.json ilegível: o arquivo está cortado (o JSON termina antes do fim) e não há cópia"},
        {R"({"empresas":[)", R"({"empresas":[{"cnpj":"7"}]})",
         R"({"empresas":[{"cnpj":"7"}],"pasta_dados":"@HOME@/Dorvalen_Dados","apenas_recebidas":true})",
         "config.json ilegível: o arquivo está cortado (o JSON termina antes do fim); usando config.json.bak"},
        {"", nullptr,
         R"({"empresas":[],"pasta_dados":"@HOME@/Dorvalen_Dados","apenas_recebidas":true})",
         "config.json ilegível: o arquivo está vazio e não há cópia"},
        {R"({"empresas":null,"cnpj":"1"})", nullptr,
         R"({"empresas":[],"cnpj":"1","pasta_dados":"@HOME@/Dorvalen_Dados","apenas_recebidas":true})",
         ""},
        {R"({"empresas":{},"apenas_recebidas":0})", nullptr,
         R"({"empresas":[],"apenas_recebidas":0,"pasta_dados":"@HOME@/Dorvalen_Dados"})",
         ""},
        {R"({"empresas":[{"cnpj":"2","senha":"dpapi:AAAAdanificado"},{"cnpj":"3","senha":""},{"cnpj":"4","senha":5}]})", nullptr,
         R"({"empresas":[{"cnpj":"2","senha":"","_senha_perdida":true},{"cnpj":"3","senha":""},{"cnpj":"4","senha":5}],"pasta_dados":"@HOME@/Dorvalen_Dados","apenas_recebidas":true})",
         ""},
        {"\xEF\xBB\xBF{\"apenas_recebidas\":false,\"empresas\":[{\"nome\":\"Ótica\",\"cnpj\":\"9\"}],\"pasta_dados\":\"\"}", nullptr,
         R"({"apenas_recebidas":false,"empresas":[{"nome":"Ótica","cnpj":"9"}],"pasta_dados":""})",
         ""},
        {"[1]", nullptr,
         R"(ERRO:O arquivo de configuração @HOME@/.dorvalen/config.json não contém um objeto JSON.)",
         ""},
        {R"({"empresas":[1]})", nullptr,
         R"(ERRO:Configuração inválida: uma empresa não é um registro.)",
         ""},
        {R"({})", "[2]",
         R"(ERRO:O arquivo de configuração @HOME@/.dorvalen/config.json.bak não contém um objeto JSON.)",
         ""},
        {R"({"empresas":[{"cnpj":"1"}]})", "[2]",
         R"({"empresas":[{"cnpj":"1"}],"pasta_dados":"@HOME@/Dorvalen_Dados","apenas_recebidas":true})",
         ""},
    };
    // One protected text serves both the file and the expected record, because the SMTP password
    // must come back exactly as it was stored.
    const std::string protegida = segredos::proteger("segredo");
    const auto trocar = [](std::string s, const std::string& de, const std::string& para) {
        // The search goes on after the inserted text, so a replacement that contained the mark
        // would not be replaced again. de must not be empty: it would match at each position and
        // the loop would not end.
        for (std::size_t p = 0; (p = s.find(de, p)) != std::string::npos; p += para.size()) s.replace(p, de.size(), para);
        return s;
    };
    const auto preencher = [&](const std::string& s) {
        return trocar(trocar(s, "@P@", protegida), "@HOME@", amb.home().string());
    };
    for (const Caso& c : casos) {
        // Each case starts from an empty folder; otherwise a copy left by the case before could
        // answer for this one.
        std::filesystem::remove_all(PASTA_CONFIG());
        std::filesystem::create_directories(PASTA_CONFIG());
        if (c.principal) gravar_arquivo(ARQ_CONFIG(), preencher(c.principal));
        if (c.copia) gravar_arquivo(ARQ_CONFIG_BAK(), preencher(c.copia));
        // Starts with a text no case expects, so the loader has to overwrite it each time. The
        // cases that raise expect it empty, which means it must be cleared before the exception
        // leaves.
        std::string problema = "antes", registro;
        try {
            // salvar() shows the lost-password mark here, as the damaged password case expects,
            // although salvar_config keeps it out of the file.
            registro = carregar_config_headless(&problema).salvar().dump();
        } catch (const std::exception& e) {
            // An error goes into the same string as a record, so one comparison covers both
            // outcomes and a failed case shows which of the two came.
            registro = std::string("ERRO:") + e.what();
        }
        EXPECT_EQ(registro, preencher(c.registro)) << (c.principal ? c.principal : "(sem arquivo)");
        EXPECT_EQ(problema, c.problema) << (c.principal ? c.principal : "(sem arquivo)");
    }
}
