// A restore killed at random steps of its switch (SIGKILL, seeded) and one
// stopped mid-way by a full disk: the folder opened again (the start's
// clean-up, the store) holds the old data whole or the backup's whole (the
// index, its files and the configuration all of one side), and nothing of
// the restore is left behind.
#include "apoio_backup.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "backup/arrumacao.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/troca_pasta.hpp"
#include "store/arvore_xml.hpp"
#include "store/trava_pasta.hpp"
#include "store/banco.hpp"
#include "base/troca_pasta_costura.hpp"
#include "config/arquivo_config.hpp"
#include "fakes/servico_falso.hpp"

namespace teste_backup {
namespace {

const std::string CNPJ = "12345678000195";

// One side of the restore as its folder shows it.
struct Lado {
    std::map<std::string, std::string> por_chave;  // a document's key -> its file's bytes
    std::set<std::string> arquivos;                // the XML tree's files, relative to it
    bool tem_vistos = false;                       // the mailbox's seen list
    bool operator==(const Lado&) const = default;
};

std::vector<std::pair<std::string, std::string>> chaves_e_arquivos(const fs::path& db) {
    std::vector<std::pair<std::string, std::string>> r;
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            c, "SELECT chave, arquivo FROM notas",
            [](void* v, int, char** col, char**) {
                static_cast<decltype(r)*>(v)->emplace_back(col[0] ? col[0] : "", col[1] ? col[1] : "");
                return 0;
            },
            &r, nullptr);
    }
    sqlite3_close(c);
    return r;
}

// The side `pasta` holds; every row must name a file of its own tree.
Lado ler_lado(const fs::path& pasta) {
    Lado l;
    const std::string xml = (pasta / "xml").string() + "/";
    for (const auto& [chave, arquivo] : chaves_e_arquivos(pasta / "nfse.db")) {
        EXPECT_EQ(arquivo.rfind(xml, 0), 0u) << chave << " -> " << arquivo;
        l.por_chave[chave] = ler(arquivo);
    }
    for (const auto& e : fs::recursive_directory_iterator(pasta / "xml"))
        if (e.is_regular_file()) l.arquivos.insert(fs::relative(e.path(), pasta / "xml").string());
    l.tem_vistos = fs::exists(pasta / "email_vistos.json");
    return l;
}

// Names of what a restore or a save leaves while at work.
std::vector<std::string> restos(const fs::path& pasta) {
    std::vector<std::string> r;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n == dorvalen::PASTA_TROCA || n.find(".tmp") != std::string::npos) r.push_back(it->path().string());
    }
    return r;
}

// Runs the helper program with `args` to its end; its wait status.
int rodar_filho(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(DORVALEN_BACKUP_FILHO)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t filho = ::fork();
    if (filho < 0) return -1;
    if (filho == 0) {
        ::execv(DORVALEN_BACKUP_FILHO, argv.data());
        ::_exit(127);
    }
    int estado = 0;
    return ::waitpid(filho, &estado, 0) == filho ? estado : -1;
}

bool morto_por_sigkill(int estado) { return estado >= 0 && WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL; }

std::set<std::string> nomes_em(const fs::path& pasta) {
    std::set<std::string> r;
    for (const auto& e : fs::directory_iterator(pasta)) r.insert(e.path().filename().string());
    return r;
}

class FalhasRestauracao : public BackupTeste {
protected:
    void SetUp() override {
        BackupTeste::SetUp();
        // The folder before: 150 documents, a log and the mailbox's seen
        // list. The backup: the same 150 keys with other bytes and 150 more,
        // made elsewhere, without a seen list.
        arquivar(modelo, 150, "100.00");
        escrever(modelo / "logs" / "hoje.log", "linha do dia\n");
        escrever(modelo / "email_vistos.json", "[\"<a@b>\"]");
        const fs::path origem = amb.raiz() / "origem";
        arquivar(origem, 300, "200.00");
        nfse_core::fazer_backup(origem.string(), Json{{"pasta_dados", origem.string()}, {"empresas", Json::array()}},
                                zip.string(), {}, false, log);
        antigo = ler_lado(modelo);
        ASSERT_EQ(antigo.por_chave.size(), 150u);
        novo = ler_lado(origem);
        ASSERT_EQ(novo.por_chave.size(), 300u);
        // The configuration names another folder: a restore into this one
        // is found by what it staged beside the configuration.
        config_antiga = Json{{"pasta_dados", (amb.raiz() / "outra").string()}}.dump();
    }

    static void arquivar(const fs::path& pasta, int n, const std::string& valor) {
        nfse_core::Armazenamento arm(pasta);
        std::vector<nfse_core::DocumentoXml> docs;
        for (int i = 1; i <= n; ++i) {
            docs.push_back({"n" + std::to_string(i) + ".xml",
                            dorvalen::fakes::xml_nfse({.numero = std::to_string(i), .doc_tomador = CNPJ, .valor = valor})});
        }
        nfse_core::importar_xmls(arm, docs, {CNPJ}, [](const std::string&) {});
        arm.fechar();
    }

    // A copy of the folder before (its rows naming its own files), and the
    // configuration as it was.
    fs::path novo_alvo(const std::string& nome) {
        const fs::path alvo = amb.raiz() / nome;
        fs::copy(modelo, alvo, fs::copy_options::recursive);
        {
            nfse_core::banco::Conexao conn(alvo / "nfse.db");
            nfse_core::reapontar_arquivos(conn, alvo);
        }
        escrever(config, config_antiga);
        return alvo;
    }

    // Which side `alvo` holds, once it is whole; failures for anything mixed
    // or left behind.
    std::string lado_de(const fs::path& alvo) {
        EXPECT_EQ(restos(alvo), std::vector<std::string>{});
        EXPECT_EQ(restos(config.parent_path()), std::vector<std::string>{});
        EXPECT_EQ(ler(alvo / "logs" / "hoje.log"), "linha do dia\n");  // not in the backup: kept
        const Lado l = ler_lado(alvo);
        const auto cfg = Json::parse(ler(config), nullptr, false);
        if (l == antigo) {
            EXPECT_EQ(ler(config), config_antiga);
            return "antigo";
        }
        EXPECT_EQ(l.por_chave, novo.por_chave);
        EXPECT_EQ(l.arquivos, novo.arquivos);
        EXPECT_FALSE(l.tem_vistos);
        EXPECT_EQ(cfg.value("pasta_dados", ""), alvo.string());
        return "novo";
    }

    fs::path modelo = amb.raiz() / "modelo";
    fs::path zip = saida / "backup_nfse_teste.zip";
    fs::path config = amb.home() / ".dorvalen" / "config.json";
    std::string config_antiga;
    Lado antigo, novo;
};

TEST_F(FalhasRestauracao, MortaEmPassosSorteadosFicaInteira) {
    int passos = 0;
    {
        const fs::path alvo = novo_alvo("contagem");
        dorvalen::_a_cada_passo_da_troca([&] { ++passos; });
        nfse_core::restaurar_backup(zip.string(), alvo.string(), config.string(), log);
        dorvalen::_a_cada_passo_da_troca({});
        EXPECT_EQ(lado_de(alvo), "novo");
    }
    ASSERT_GT(passos, 300);
    std::mt19937 sorteio(20260517);
    std::uniform_int_distribution<int> passo(1, passos);
    std::set<std::string> lados;
    for (int i = 0; i < 12; ++i) {
        const int k = passo(sorteio);
        SCOPED_TRACE("morta no passo " + std::to_string(k) + " de " + std::to_string(passos));
        const fs::path alvo = novo_alvo("alvo" + std::to_string(i));
        ASSERT_TRUE(morto_por_sigkill(
            rodar_filho({"restaurar", zip.string(), alvo.string(), config.string(), std::to_string(k)})));
        // The next start, then the store's own opening; or the store first.
        linhas.clear();
        if (i % 2 == 0) nfse_core::arrumar_ao_iniciar(config, {}, log);
        { nfse_core::Armazenamento arm(alvo); }
        if (i % 2 == 1) nfse_core::arrumar_ao_iniciar(config, {}, log);
        lados.insert(lado_de(alvo));
    }
    EXPECT_EQ(lados, (std::set<std::string>{"antigo", "novo"}));
}

// The disk fills after a seeded share of what the restore stages: the
// restore fails with the full disk named, and the folder is as it was, its
// staging removed (what was written is freed), the configuration untouched.
TEST_F(FalhasRestauracao, DiscoCheioNoMeioDesfazTudo) {
    std::uintmax_t total = 0;
    for (const Entrada& e : entradas(zip))
        if (e.nome.rfind("dados/", 0) == 0) total += e.bytes.size();
    struct Volta {
        ~Volta() { dorvalen::_limitar_gravacao_da_troca(std::nullopt); }
    } volta;
    std::mt19937 sorteio(20260518);
    std::uniform_int_distribution<std::uintmax_t> limite(0, total - 1);
    for (int i = 0; i < 4; ++i) {
        const std::uintmax_t bytes = limite(sorteio);
        SCOPED_TRACE("disco cheio após " + std::to_string(bytes) + " de " + std::to_string(total) + " bytes");
        const fs::path alvo = novo_alvo("cheio" + std::to_string(i));
        dorvalen::_limitar_gravacao_da_troca(bytes);
        try {
            nfse_core::restaurar_backup(zip.string(), alvo.string(), config.string(), log);
            ADD_FAILURE() << "restored on a full disk";
        } catch (const nfse_core::ErroBackup& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind("Não foi possível gravar o arquivo " + alvo.string() + "/", 0), 0u) << m;
            EXPECT_NE(m.find(": disco cheio. Nada foi restaurado; a pasta de dados ficou como estava."),
                      std::string::npos)
                << m;
        }
        dorvalen::_limitar_gravacao_da_troca(std::nullopt);
        // Nothing to recover: the restore undid itself.
        EXPECT_FALSE(dorvalen::troca_pendente(alvo));
        EXPECT_EQ(lado_de(alvo), "antigo");
    }
}

// What killed runs left is removed at the next start, and only that: a
// backup killed while writing (its partial archive and its database copy,
// hidden and named with its PID, the copy readable by its owner only) and a
// configuration save cut short; the temporaries of a process still alive
// stay, and so does everything else.
TEST(Restos, ProcessosMortosNaoDeixamNada) {
    teste::AmbienteTemporario amb;
    const fs::path dados = amb.raiz() / "dados", pendrive = amb.raiz() / "pendrive";
    const fs::path pasta_config = configuracao::PASTA_CONFIG();
    arquivar_fixturas(dados);
    escrever(pendrive / "backup_nfse_antigo.zip", "um backup de antes");
    const fs::path zip = pendrive / "backup_nfse_x.zip";
    const int estado = rodar_filho({"backup", dados.string(), zip.string()});
    ASSERT_TRUE(morto_por_sigkill(estado)) << estado;
    // What the killed backup left: only hidden names beside the archive.
    std::set<std::string> deixados = nomes_em(pendrive);
    deixados.erase("backup_nfse_antigo.zip");
    ASSERT_FALSE(deixados.empty());
    std::optional<long> morto;
    for (const std::string& n : deixados) {
        EXPECT_EQ(n.rfind(".backup_nfse_x.zip.", 0), 0u) << n;
        const auto pid = dorvalen::pid_do_temporario(n);
        ASSERT_TRUE(pid) << n;
        morto = pid;
        if (n.rfind(".backup_nfse_x.zip.nfse.db.", 0) == 0) {
            EXPECT_EQ(fs::status(pendrive / n).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
    EXPECT_TRUE(std::any_of(deixados.begin(), deixados.end(),
                            [](const std::string& n) { return n.rfind(".backup_nfse_x.zip.nfse.db.", 0) == 0; }));
    EXPECT_EQ(nomes_em(pasta_config).size(), 1u);  // the backup's note
    // A configuration save cut short, and one of a process still alive;
    // in the data folder the configuration names, a save of the seen list
    // cut short and the database an earlier version restored under a fixed
    // name.
    const std::string vivo = ".config.json." + std::to_string(::getppid()) + ".0.tmp";
    escrever(configuracao::ARQ_CONFIG(), Json{{"pasta_dados", dados.string()}}.dump());
    escrever(pasta_config / (".config.json." + std::to_string(*morto) + ".7.tmp"), std::string(1000, '{'));
    escrever(pasta_config / vivo, "{}");
    const std::set<std::string> nos_dados = nomes_em(dados);
    for (const std::string& n : {".email_vistos.json." + std::to_string(*morto) + ".2.tmp",
                                 std::string("nfse.db.restaurando.tmp"), std::string("nfse.db.restaurando.tmp-wal")})
        escrever(dados / n, "resto");

    std::vector<std::string> linhas;
    const dorvalen::FuncaoLog log = [&](const std::string& l) { linhas.push_back(l); };
    nfse_core::arrumar_ao_iniciar(configuracao::ARQ_CONFIG(), {}, log);
    EXPECT_EQ(nomes_em(pendrive), std::set<std::string>{"backup_nfse_antigo.zip"});
    EXPECT_EQ(nomes_em(pasta_config), (std::set<std::string>{"config.json", vivo}));
    std::set<std::string> restam = nomes_em(dados);
    restam.erase(nfse_core::ARQ_TRAVA_PASTA);  // taken to remove the old restore's database
    EXPECT_EQ(restam, nos_dados);
    EXPECT_EQ(linhas, (std::vector<std::string>{
                          "[Limpeza] 3 arquivo(s) temporário(s) de gravações interrompidas apagado(s) em " +
                              dados.string() + ".",
                          "[Limpeza] 1 arquivo(s) temporário(s) de gravações interrompidas da configuração apagado(s) "
                          "em " + pasta_config.string() + ".",
                          "[Backup] " + std::to_string(deixados.size()) +
                              " arquivo(s) temporário(s) de um backup interrompido apagado(s) em " +
                              pendrive.string() + "."}));
    // The next start has nothing to say.
    linhas.clear();
    nfse_core::arrumar_ao_iniciar(configuracao::ARQ_CONFIG(), {}, log);
    EXPECT_TRUE(linhas.empty()) << ::testing::PrintToString(linhas);
}

}  // namespace
}  // namespace teste_backup
