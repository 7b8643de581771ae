// The restore: round trip, what it refuses, the configuration it rewrites.
#include "apoio_backup.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "backup/arrumacao.hpp"
#include "backup/restauracao_costura.hpp"
#include "base/troca_pasta.hpp"
#include "base/relogio_costura.hpp"
#include "config/arquivo_config.hpp"
#include "scheduling/baixar_cli.hpp"
#include "base/relogio.hpp"
#include "store/trava_pasta.hpp"

namespace teste_backup {
namespace {

using nfse_core::restaurar_backup;

// Maps the path of each regular file under `raiz`, relative to it, to the file's bytes, so two
// folders can be compared with one equality. A missing root gives an empty map. Empty directories
// leave no trace in the result, and linked directories are not descended into, so a test that
// cares about either has to look for itself.
std::map<std::string, std::string> arvore(const fs::path& raiz) {
    std::map<std::string, std::string> r;
    if (!fs::exists(raiz)) return r;
    for (const auto& e : fs::recursive_directory_iterator(raiz))
        if (e.is_regular_file()) r[fs::relative(e.path(), raiz).string()] = ler(e.path());
    return r;
}

using Restauracao = BackupTeste;

// The backup is made in one temporary home and restored in another, so paths stored in the
// database and in the configuration no longer hold and must be rewritten. The accented and spaced
// names check that file names survive the archive as well as contents do.
TEST_F(Restauracao, IdaEVoltaNumaCasaNova) {
    arquivar_fixturas(dados);
    escrever(dados / "logs" / "relatório de ação.log", "linha ç\n");
    const fs::path pfx = amb.raiz() / "certs" / "empresa ação.pfx";
    // The explicit length of 4 keeps the zero byte that ends the literal; without it the string
    // would stop at three bytes and the certificate would no longer test binary content.
    escrever(pfx, std::string("\x30\x82\x01\x00", 4) + "binário");
    configuracao::Empresa e;
    e.nome = "Ação Ltda";
    e.cnpj = "12.345.678/0001-95";
    e.pfx = pfx.string();
    // The keys `extra` and `desconhecida` stand for settings that the restore has no use for. They
    // must come out unchanged, which is why `esperado` below starts as a full copy of `cfg`.
    Json cfg = Json::parse(R"({"empresas":[{"nome":"Ação Ltda","cnpj":"12.345.678/0001-95","pfx":"","senha":"",
        "extra":[1,2]}],"pasta_dados":"/velha","smtp":{"senha":"dpapi:xyz"},"desconhecida":true})");
    cfg["empresas"][0]["pfx"] = pfx.string();
    const std::string zip = (saida / "backup_nfse_x.zip").string();
    nfse_core::fazer_backup(dados.string(), cfg, zip, {e}, true, log);

    // Another computer: a fresh home, a new data folder.
    teste::AmbienteTemporario outra;
    const fs::path destino = outra.raiz() / "Dados Novos";
    // The backup reports through the same `log`, so its lines are dropped here; the exact
    // comparison of `linhas` further down is meant for the restore's messages alone.
    linhas.clear();
    const auto r = restaurar_backup(zip, destino.string(), configuracao::ARQ_CONFIG().string(), log);
    ASSERT_TRUE(r);

    // The same rows, their files now named in the new folder.
    std::string rows = linhas_do_banco(dados / "nfse.db");
    const std::string velho = (dados / "xml").string(), novo = (destino / "xml").string();
    // The search resumes after the text just inserted. Resuming at `p` could match inside the
    // replacement and never end if the new path contained the old one.
    for (std::size_t p = rows.find(velho); p != std::string::npos; p = rows.find(velho, p + novo.size()))
        rows.replace(p, velho.size(), novo);
    EXPECT_EQ(linhas_do_banco(destino / "nfse.db"), rows);
    auto antes = arvore(dados), depois = arvore(destino);
    // The database is left out of the byte comparison because its rows hold paths that the restore
    // changed; its contents were compared by rows above. The lock file is dropped on the restored
    // side only, as the source folder has none to match it.
    antes.erase("nfse.db");
    depois.erase("nfse.db");
    depois.erase("dorvalen.lock");
    // The certificate came from outside the data folder, so `antes` has no counterpart for it.
    // Asserting that exactly one entry was erased also proves that it landed under `certificados`.
    EXPECT_EQ(depois.erase("certificados/empresa ação.pfx"), 1u);
    // Opening a database to read it makes these beside it.
    for (const char* s : {"nfse.db-wal", "nfse.db-shm"}) {
        antes.erase(s);
        depois.erase(s);
    }
    EXPECT_EQ(depois, antes);
    EXPECT_EQ(ler(destino / "certificados" / "empresa ação.pfx"), ler(pfx));
    // A certificate file holds a private key, so it must end up readable and writable by its owner
    // alone (0600). The mask keeps just the nine permission bits in the comparison.
    EXPECT_EQ(fs::status(destino / "certificados" / "empresa ação.pfx").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Two values may differ from the saved configuration: the data folder and the certificate path
    // of the company. Anything else that changed would fail the equality, both in the returned
    // value and in the file read back.
    Json esperado = cfg;
    esperado["pasta_dados"] = destino.string();
    esperado["empresas"][0]["pfx"] = (destino / "certificados" / "empresa ação.pfx").string();
    EXPECT_EQ(*r, esperado);
    EXPECT_EQ(*configuracao::_ler(configuracao::ARQ_CONFIG()), esperado);
    EXPECT_FALSE(fs::exists(configuracao::ARQ_CONFIG_BAK()));
    // `nfse.db` was erased from `antes`, so the 1 added to its size puts the database back in the
    // count. The certificate is reported on its own line and is not part of that number.
    const std::vector<std::string> log_esperado = {
        "  3 documento(s) com o XML apontado para " + (destino / "xml").string() + ".",
        "  " + std::to_string(antes.size() + 1) + " arquivo(s) de dados restaurados.",
        "  1 certificado(s) restaurados em " + (destino / "certificados").string() + ".", "Restauração concluída."};
    EXPECT_EQ(linhas, log_esperado);
    // Opening the restored folder through the store itself shows that it is usable as a data
    // folder, beyond having matching files.
    nfse_core::Armazenamento arm(destino);
    EXPECT_EQ(arm.contar(), nfse_core::Armazenamento(dados).contar());
}

// Hostile entry names are mixed with good ones in a single archive. The restore does not abort on
// them: it skips what would leave the folder, counts it, and still writes the rest.
TEST_F(Restauracao, CaminhosQueSairiamDaPastaNaoEscrevemNada) {
    fs::create_directories(dados);
    fs::create_directories(amb.raiz() / "fora");
    // With this link in place, `dados/atalho/u.xml` has a harmless name but would be written into
    // `fora`. Checking the text of the path is therefore not enough; the folders already on disk
    // matter too.
    fs::create_symlink(amb.raiz() / "fora", dados / "atalho");
    const std::string zip = (saida / "mau.zip").string();
    // The names cover parent steps, an absolute path after the prefix, a drive letter, a backslash
    // separator and an entry that is itself a symbolic link. Certificates are handled differently:
    // they are stored flat under their last path component, so `certificados/../x.pfx` becomes
    // `x.pfx`, while a last component of `..` or `C:` is refused.
    criar_zip(zip, como_backup({
                       {"dados/../x.xml", "1"},
                       {"dados/a/../../y.xml", "2"},
                       {"dados//etc/z.xml", "3"},
                       {"dados/C:/w.xml", "4"},
                       {"dados/..\\v.xml", "5"},
                       {"dados/link", "/etc/passwd", S_IFLNK | 0777},
                       {"dados/atalho/u.xml", "6"},
                       {"dados/xml/", ""},
                       {"dados/xml/bom.xml", "bom"},
                       {"certificados/../x.pfx", "c1"},
                       {"certificados/a/y.pfx", "c2"},
                       {"certificados/..", "c3"},
                       {"certificados/C:", "c4"},
                       {"certificados/", ""},
                       {"outra/coisa.txt", "ignorada"},
                   }, amb.raiz() / "rascunho"));
    const auto r = restaurar_backup(zip, dados.string(), {}, log);
    // The archive has no `config.json`, so the result is empty even though the restore succeeded.
    // An empty result does not mean failure; failures are thrown.
    EXPECT_FALSE(r);
    auto obtido = arvore(dados);
    obtido.erase("dorvalen.lock");
    EXPECT_EQ(obtido.erase("nfse.db"), 1u);
    EXPECT_EQ(obtido, (std::map<std::string, std::string>{{"xml/bom.xml", "bom"},
                                                           {"certificados/x.pfx", "c1"},
                                                           {"certificados/y.pfx", "c2"}}));
    // `arvore(dados)` does not follow the link, so the folder it points to is inspected directly.
    EXPECT_TRUE(arvore(amb.raiz() / "fora").empty());
    EXPECT_FALSE(fs::exists(amb.raiz() / "x.xml"));
    EXPECT_FALSE(fs::exists(amb.raiz() / "y.xml"));
    // The data count is `bom.xml` plus the database. The 9 ignored are seven under `dados/` (`x`,
    // `y`, `z`, `w`, `v`, `link`, `u`) and two under `certificados/` (`..` and `C:`). Directory
    // entries and `outra/coisa.txt` are passed over without being counted.
    EXPECT_EQ(linhas, (std::vector<std::string>{
                          "  2 arquivo(s) de dados restaurados.",
                          "  2 certificado(s) restaurados em " + (dados / "certificados").string() + ".",
                          "  9 item(ns) do backup ignorado(s): o caminho sairia da pasta de dados.",
                          "Restauração concluída."}));
}

TEST_F(Restauracao, FormasDoArquivo) {
    // `arquivos` leaves out `nfse.db`, which `como_backup` adds to each archive, while the counts
    // in `log` include it. Thus the case with only `dados/a.txt` expects one listed file but "2
    // arquivo(s)".
    struct Caso {
        const char* nome;
        std::vector<ItemZip> itens;
        std::map<std::string, std::string> arquivos;
        std::vector<std::string> log;
        bool tem_cfg;
    };
    const std::string cd = (dados / "certificados").string();
    const std::vector<Caso> casos = {
        {"só o banco", {}, {}, {"  1 arquivo(s) de dados restaurados.", "Restauração concluída."}, false},
        {"só dados", {{"dados/a.txt", "a"}}, {{"a.txt", "a"}},
         {"  2 arquivo(s) de dados restaurados.", "Restauração concluída."}, false},
        {"certificados que o manifesto não nomeia",
         {{"certificados/c.pfx", "c"}, {"config.json", R"({"empresas":[{"cnpj":"1","pfx":"p"}]})"}},
         {{"certificados/c.pfx", "c"}},
         {"  1 arquivo(s) de dados restaurados.", "  1 certificado(s) restaurados em " + cd + ".", "Restauração concluída."},
         true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts with no data folder at all, so the restore has to create it and nothing
        // from the previous case can satisfy the comparison.
        fs::remove_all(dados);
        linhas.clear();
        const std::string zip = (saida / "c.zip").string();
        criar_zip(zip, como_backup(c.itens, amb.raiz() / "rascunho"));
        const auto r = restaurar_backup(zip, dados.string(), {}, log);
        EXPECT_TRUE(fs::is_directory(dados));
        auto obtido = arvore(dados);
        obtido.erase("dorvalen.lock");
        EXPECT_EQ(obtido.erase("nfse.db"), 1u);
        EXPECT_EQ(obtido, c.arquivos);
        EXPECT_EQ(linhas, c.log);
        // The configuration path passed above is empty, yet the configuration found in the archive
        // is still returned to the caller.
        EXPECT_EQ(r.has_value(), c.tem_cfg);
        if (r) {
            // The manifest has no certificate for this company, so its path stays as it was, even
            // though a certificate was restored.
            EXPECT_EQ((*r)["empresas"][0]["pfx"], "p");
        }
    }
}

// The manifest keys are bare digits while the configuration may hold a formatted number, so the
// match is on digits: `12.345.678/0001-90` finds `12345678000190` and gets `a.pfx`. The second
// company matches a manifest entry whose file is not in the archive, and the third has no number;
// both keep their old paths rather than point at something that does not exist.
TEST_F(Restauracao, ConfiguracaoReapontadaPelosDigitos) {
    const std::string zip = (saida / "c.zip").string();
    criar_zip(zip, {{"certificados/a.pfx", "A"},
                    {"certificados/b.pfx", "B"},
                    {"config.json", R"({"empresas":[
                        {"nome":"x","cnpj":"12.345.678/0001-90","pfx":"/velho/a.pfx","senha":"dpapi:AAA"},
                        {"nome":"y","cnpj":"22222222000122","pfx":"/velho/z.pfx"},
                        {"nome":"z","pfx":"/velho/sem.pfx"}],
                        "smtp":{"senha":"dpapi:BBB"}})"},
                    {"dados/nfse.db", banco_vazio(amb.raiz() / "rascunho")},
                    {"backup_nfse.json", R"({"versao":1,"certs":{"12345678000190":"a.pfx","22222222000122":"falta.pfx"}})"}});
    // The parent folder `nova` does not exist yet; the restore creates it when it writes the
    // configuration.
    const fs::path cfg_path = amb.raiz() / "nova" / "config.json";
    const auto r = restaurar_backup(zip, dados.string(), cfg_path.string(), log);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["pasta_dados"], dados.string());
    EXPECT_EQ((*r)["empresas"][0]["pfx"], (dados / "certificados" / "a.pfx").string());
    EXPECT_EQ((*r)["empresas"][1]["pfx"], "/velho/z.pfx");
    EXPECT_EQ((*r)["empresas"][2]["pfx"], "/velho/sem.pfx");
    // Stored passwords keep their stored form.
    EXPECT_EQ((*r)["empresas"][0]["senha"], "dpapi:AAA");
    EXPECT_EQ((*r)["smtp"]["senha"], "dpapi:BBB");
    // What the caller receives and what was saved must agree, since a caller may go on with the
    // returned value without reading the file again.
    EXPECT_EQ(*configuracao::_ler(cfg_path), *r);
    // The configuration carries stored passwords, so it gets the same owner-only mode as the
    // certificates.
    EXPECT_EQ(fs::status(cfg_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Every failure here must be found before the first write, so the current database and
// configuration are given known contents and compared at the end, after all the attempts on them.
TEST_F(Restauracao, ErrosAntesDeEscreverNaoMexemEmNada) {
    escrever(dados / "nfse.db", "atual");
    escrever(saida / "nao_zip.zip", "texto qualquer");
    const std::string manif = (saida / "manifesto.zip").string();
    criar_zip(manif, {{"dados/nfse.db", "novo"}, {"backup_nfse.json", "{nao json"}});
    const std::string cfg_ruim = (saida / "cfg.zip").string();
    // `[1,2]` is valid JSON but not an object, so parsing alone would accept it; the shape has to
    // be checked as well.
    criar_zip(cfg_ruim, como_backup({{"dados/a.txt", "a"}, {"config.json", "[1,2]"}}, amb.raiz() / "rascunho"));
    const fs::path cfg_path = amb.raiz() / "config.json";
    escrever(cfg_path, "{}");

    try {
        restaurar_backup((saida / "nao_zip.zip").string(), dados.string(), cfg_path.string(), log);
        ADD_FAILURE();
    } catch (const nfse_core::ErroBackup& e) {
        EXPECT_NE(std::string(e.what()).find("o arquivo não é um ZIP"), std::string::npos) << e.what();
    }
    // A backup cut short is damaged, not "no ZIP"; the check before the
    // questions gives the restore's own texts.
    const std::string inteiro = (saida / "inteiro.zip").string();
    criar_zip(inteiro, como_backup({{"dados/a.txt", std::string(4000, 'a')}, {"config.json", "{}"}}, amb.raiz() / "rascunho"));
    const std::string bytes = ler(inteiro);
    const fs::path cortado = saida / "cortado.zip";
    // The end record of a ZIP without a comment takes 22 bytes, so cutting 30 removes it whole
    // together with the tail of the central directory. The signature at the start remains, which
    // is what lets the error say "damaged" instead of "not a ZIP".
    escrever(cortado, bytes.substr(0, bytes.size() - 30));
    struct Caso {
        std::string zip, erro;
    } casos[] = {
        {(saida / "nao_zip.zip").string(),
         "Não foi possível abrir o backup " + (saida / "nao_zip.zip").string() + ": o arquivo não é um ZIP."},
        {cortado.string(), "Não foi possível abrir o backup " + cortado.string() +
                               ": o arquivo ZIP está danificado (incompleto, sem o índice do fim)."},
        {manif, "O manifesto do backup (backup_nfse.json) está danificado."},
        {cfg_ruim, "A configuração do backup (config.json) está danificada."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.zip);
        // The check and the restore run on the same archive and must give identical text, so a
        // user who was warned beforehand sees no second wording later.
        for (const bool so_verificar : {true, false}) {
            try {
                if (so_verificar) {
                    nfse_core::verificar_backup(c.zip);
                } else {
                    restaurar_backup(c.zip, dados.string(), cfg_path.string(), log);
                }
                ADD_FAILURE();
            } catch (const nfse_core::ErroBackup& e) {
                EXPECT_EQ(std::string(e.what()), c.erro);
            }
        }
    }
    // This is the archive that `cortado` was cut from, so the refusal above is due to the missing
    // tail and not to its contents.
    EXPECT_NO_THROW(nfse_core::verificar_backup(inteiro));
    EXPECT_THROW(restaurar_backup((saida / "nenhum.zip").string(), dados.string(), cfg_path.string(), log),
                 nfse_core::ErroBackup);
    EXPECT_THROW(restaurar_backup(manif, dados.string(), cfg_path.string(), log), nfse_core::ErroBackup);
    EXPECT_EQ(ler(dados / "nfse.db"), "atual");
    // A configuration of the wrong shape fails before the data are written.
    EXPECT_THROW(restaurar_backup(cfg_ruim, dados.string(), cfg_path.string(), log), nfse_core::ErroBackup);
    EXPECT_FALSE(fs::exists(dados / "a.txt"));
    EXPECT_EQ(ler(dados / "nfse.db"), "atual");
    EXPECT_EQ(ler(cfg_path), "{}");
}

// Damage in the compressed data shows only while the entry is being inflated, after the earlier
// checks have passed. The existing file must therefore stay in place until its replacement has
// been read completely.
TEST_F(Restauracao, EntradaDanificadaParaSemDeixarMeioArquivo) {
    const std::string zip = (saida / "d.zip").string();
    criar_zip(zip, como_backup({{"dados/a.txt", std::string(100000, 'a')}}, amb.raiz() / "rascunho"));
    // Flip a byte inside the entry's compressed data (after its local header).
    std::string bytes = ler(zip);
    // A local header has 30 fixed bytes followed by the name, here 11 characters, so the byte
    // changed is at 30 + 11 + 40 = 81. This relies on `dados/a.txt` being the first entry of the
    // archive.
    bytes[30 + std::string("dados/a.txt").size() + 40] ^= 0x55;
    escrever(zip, bytes);
    escrever(dados / "a.txt", "anterior");
    EXPECT_THROW(restaurar_backup(zip, dados.string(), {}, log), nfse_core::ErroBackup);
    EXPECT_EQ(ler(dados / "a.txt"), "anterior");
    EXPECT_FALSE(fs::exists(dados / "a.txt.restaurando.tmp"));
}

// SQLite replays a write-ahead log it finds beside a database. If the old log stayed next to the
// restored file, its pages could be applied over the backup's data, bringing back later writes or
// corrupting the file.
TEST_F(Restauracao, BancoRestauradoNaoEncontraWalVelho) {
    arquivar_fixturas(dados);
    const std::string zip = (saida / "b.zip").string();
    nfse_core::fazer_backup(dados.string(), Json::object(), zip, {}, false, log);
    // The rows are read before the folder changes again, so they describe the moment of the
    // backup, which is what the restore must bring back.
    const std::string esperado = linhas_do_banco(dados / "nfse.db");
    {
        // The folder then moves on: writes that stay in its log.
        nfse_core::Armazenamento arm(dados);
        // Without this, SQLite may move the log's pages into the database on its own, and the log
        // would no longer hold the writes the test depends on.
        arm.conexao().executar("PRAGMA wal_autocheckpoint=0");
        for (int i = 0; i < 50; ++i) arm.set_ultimo_nsu("7777777700017" + std::to_string(i % 10), "producao", i + 1);
        // Keep the log: copy it aside while the connection is open, put it back after.
        fs::copy_file(dados / "nfse.db-wal", saida / "wal", fs::copy_options::overwrite_existing);
    }
    // Closing the last connection normally empties the log into the database and deletes it, so
    // the saved copy is put back to imitate a program that stopped without closing.
    fs::copy_file(saida / "wal", dados / "nfse.db-wal", fs::copy_options::overwrite_existing);
    restaurar_backup(zip, dados.string(), {}, log);
    EXPECT_FALSE(fs::exists(dados / "nfse.db-wal"));
    EXPECT_EQ(integridade(dados / "nfse.db"), "ok");
    EXPECT_EQ(linhas_do_banco(dados / "nfse.db"), esperado);
}

// A restore while the headless run works in the folder is refused, with
// nothing written; once the run has ended it goes through.
TEST_F(Restauracao, RecusadaEnquantoABuscaAutomaticaUsaAPasta) {
    escrever(dados / "a.txt", "atual");
    const std::string zip = (saida / "b.zip").string();
    criar_zip(zip, como_backup({{"dados/a.txt", "do backup"}}, amb.raiz() / "rascunho"));
    Json cfg = Json::parse(R"({"empresas":[{"nome":"E","cnpj":"12345678000195","senha":"x","salvar_senha":true}]})");
    cfg["pasta_dados"] = dados.string();
    fs::create_directories(configuracao::PASTA_CONFIG());
    std::ofstream(configuracao::ARQ_CONFIG()) << cfg.dump();

    // `m` guards both flags: `dentro` tells the test that the run has reached its download,
    // `liberar` tells the run that it may finish.
    std::mutex m;
    std::condition_variable cv;
    bool dentro = false, liberar = false;
    baixar_cli::Ganchos g;
    // The hook replaces the download and blocks inside it, which keeps the run, and with it its
    // hold on the folder, alive for as long as the test needs. The wait gives up `m` while it
    // sleeps, so the test can take it to set `liberar`.
    g.baixar_varias = [&](const baixar_cli::Empresas&, const std::string&, bool, const baixar_cli::Log&) {
        std::unique_lock<std::mutex> l(m);
        dentro = true;
        cv.notify_all();
        cv.wait(l, [&] { return liberar; });
        return nfse_core::ResultadoLote{};
    };
    std::thread run([&] { baixar_cli::main({}, g); });
    {
        std::unique_lock<std::mutex> l(m);
        // The restore must not be tried before the run is inside the folder, or it could succeed
        // by being first. The predicate also covers a notification sent before this wait began.
        cv.wait(l, [&] { return dentro; });
    }
    try {
        restaurar_backup(zip, dados.string(), {}, log);
        // A failure that does not return matters here: the test still has to release and join the
        // thread, since destroying a running `std::thread` ends the process.
        ADD_FAILURE() << "restored under a running headless run";
    } catch (const nfse_core::ErroPastaEmUso& e) {
        EXPECT_EQ(std::string(e.what()), "A pasta de dados " + dados.string() +
                                             " está em uso agora (uma busca automática ou outra janela do Dorvalen). "
                                             "Espere terminar e tente restaurar de novo.");
    }
    EXPECT_EQ(ler(dados / "a.txt"), "atual");
    {
        std::lock_guard<std::mutex> l(m);
        liberar = true;
    }
    cv.notify_all();
    // The run lets go of the folder as it ends, so the second restore is tried only after the
    // join.
    run.join();
    restaurar_backup(zip, dados.string(), {}, log);
    EXPECT_EQ(ler(dados / "a.txt"), "do backup");
}

// Several shared holders may coexist, but an exclusive one tolerates no other in either direction.
// The attempts conflict even though they come from one process. A refusal is an empty result,
// whereas a folder that does not exist is an error and throws.
TEST(TravaPasta, CompartilhadaEExclusiva) {
    teste::AmbienteTemporario amb;
    using M = nfse_core::TravaPasta::Modo;
    auto a = nfse_core::TravaPasta::tentar(amb.raiz(), M::compartilhada);
    auto b = nfse_core::TravaPasta::tentar(amb.raiz(), M::compartilhada);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(nfse_core::TravaPasta::tentar(amb.raiz(), M::exclusiva));
    // Both shared holds are released before the exclusive attempt; a single one left would be
    // enough to refuse it.
    a.reset();
    b.reset();
    auto x = nfse_core::TravaPasta::tentar(amb.raiz(), M::exclusiva);
    ASSERT_TRUE(x);
    EXPECT_FALSE(nfse_core::TravaPasta::tentar(amb.raiz(), M::compartilhada));
    EXPECT_THROW(nfse_core::TravaPasta::tentar(amb.raiz() / "nao_existe", M::compartilhada), dorvalen::Erro);
}

}  // namespace
}  // namespace teste_backup

namespace teste_backup {
namespace {

// A run that finds a restore writing the folder waits for it, then gives up.
TEST_F(Restauracao, BuscaAutomaticaEsperaARestauracaoEDesiste) {
    fs::create_directories(dados);
    Json cfg = Json::parse(R"({"empresas":[{"nome":"E","cnpj":"12345678000195","senha":"x","salvar_senha":true}]})");
    cfg["pasta_dados"] = dados.string();
    fs::create_directories(configuracao::PASTA_CONFIG());
    std::ofstream(configuracao::ARQ_CONFIG()) << cfg.dump();
    // The test itself plays the restore by holding the folder exclusively for the whole run, so
    // the wait can end only by giving up.
    auto trava = nfse_core::TravaPasta::tentar(dados, nfse_core::TravaPasta::Modo::exclusiva);
    ASSERT_TRUE(trava);
    int pausas = 0;
    // The clock's pause is replaced by a counter, so the full wait is checked without spending it:
    // 120 pauses of 5 seconds make 10 minutes.
    dorvalen::relogio::Substituto r([&](std::chrono::duration<double> d) {
        EXPECT_EQ(d, std::chrono::seconds(5));
        ++pausas;
    });
    bool baixou = false;
    baixar_cli::Ganchos g;
    g.baixar_varias = [&](const baixar_cli::Empresas&, const std::string&, bool, const baixar_cli::Log&) {
        baixou = true;
        return nfse_core::ResultadoLote{};
    };
    EXPECT_EQ(baixar_cli::main({}, g), 2);
    EXPECT_FALSE(baixou);
    EXPECT_EQ(pausas, 120);
    std::string registro;
    // The reason for giving up must reach the log file inside the data folder, although the folder
    // is held by someone else; an unattended run has no one watching to tell.
    for (const auto& e : fs::directory_iterator(dados / "logs")) registro += ler(e.path());
    EXPECT_NE(registro.find("[ERRO FATAL] A pasta de dados está sendo restaurada de um backup"), std::string::npos)
        << registro;
}

}  // namespace
}  // namespace teste_backup

namespace teste_backup {
namespace {

// What is not a backup of this program is refused before anything is
// written, the target folder included.
TEST_F(Restauracao, ArquivoQueNaoEBackupDoProgramaERecusado) {
    const fs::path destino = amb.raiz() / "nova";
    const fs::path cfg_path = amb.raiz() / "cfg" / "config.json";
    const std::string zip = (saida / "outro.zip").string();
    struct Caso {
        const char* nome;
        std::vector<ItemZip> itens;
        std::string falta;
    };
    const std::vector<Caso> casos = {
        {"ZIP qualquer", {{"fotos/a.jpg", "x"}, {"dados/a.txt", "a"}, {"config.json", "{}"}},
         "faltam o manifesto backup_nfse.json e o banco dados/nfse.db"},
        {"sem manifesto", {{"dados/nfse.db", banco_vazio(amb.raiz() / "rascunho")}}, "falta o manifesto backup_nfse.json"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The archives are built from the bare items, because `como_backup` would add the very
        // entries whose absence is being tested.
        criar_zip(zip, c.itens);
        try {
            restaurar_backup(zip, destino.string(), cfg_path.string(), log);
            ADD_FAILURE() << "restored";
        } catch (const nfse_core::ErroBackup& e) {
            EXPECT_EQ(std::string(e.what()),
                      "O arquivo " + zip + " não é um backup do Dorvalen: " + c.falta + ". Nada foi restaurado.");
        }
        EXPECT_FALSE(fs::exists(destino));
        EXPECT_FALSE(fs::exists(cfg_path));
        // `linhas` is not cleared between cases, so this also confirms that no earlier case
        // reported progress.
        EXPECT_TRUE(linhas.empty());
    }
}

// JSON nested a million levels deep is a damaged entry, not a crash, in the
// configuration and in the manifest alike.
TEST_F(Restauracao, JsonFundoDemaisEDanificado) {
    // The text is well formed and has a proper `certs` object, so depth is the only thing wrong
    // with it. A parser that recursed once per level would exhaust the stack instead of reporting
    // an error.
    const std::string fundo = R"({"certs":{},"x":)" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
    const fs::path cfg_path = amb.raiz() / "cfg" / "config.json";
    const std::string zip = (saida / "fundo.zip").string();
    struct Caso {
        const char* nome;
        std::vector<ItemZip> itens;
        const char* erro;
    };
    // The third argument of `como_backup` supplies the manifest. Each case puts the deep text in
    // one of the two entries and leaves the other sound, so the message shows which was blamed.
    const std::vector<Caso> casos = {
        {"config.json", como_backup({{"dados/a.txt", "a"}, {"config.json", fundo}}, amb.raiz() / "rascunho"),
         "A configuração do backup (config.json) está danificada."},
        {"manifesto", como_backup({{"dados/a.txt", "a"}, {"config.json", "{}"}}, amb.raiz() / "rascunho", fundo),
         "O manifesto do backup (backup_nfse.json) está danificado."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        criar_zip(zip, c.itens);
        try {
            restaurar_backup(zip, dados.string(), cfg_path.string(), log);
            ADD_FAILURE() << "restored";
        } catch (const nfse_core::ErroBackup& e) {
            EXPECT_EQ(std::string(e.what()), c.erro);
        }
        EXPECT_FALSE(fs::exists(dados / "a.txt"));
        EXPECT_FALSE(fs::exists(cfg_path));
    }
}

// An archive whose entries would not fit the target's free space stops
// before it writes anything; with room it goes through.
TEST_F(Restauracao, SemEspacoLivreNadaEscrito) {
    escrever(dados / "nfse.db", "atual");
    const std::string zip = (saida / "grande.zip").string();
    // The 8 MB of one repeated letter compress to a few kilobytes, so the archive itself would fit
    // easily in the 4 MB reported below. The refusal has to come from the inflated sizes.
    criar_zip(zip, como_backup({{"dados/xml/grande.xml", std::string(8 << 20, 'x')}}, amb.raiz() / "rascunho"));
    // The replacement measure is shared by the whole process, so it is cleared in a destructor: it
    // goes away even when the test leaves early, and later tests do not inherit it.
    struct Volta {
        ~Volta() { nfse_core::_medir_espaco_livre({}); }
    } volta;
    fs::path medida;
    nfse_core::_medir_espaco_livre([&](const fs::path& p) {
        medida = p;
        return std::uintmax_t{4} << 20;
    });
    try {
        restaurar_backup(zip, (dados / "sub" / "pasta").string(), {}, log);
        ADD_FAILURE() << "restored";
    } catch (const nfse_core::ErroBackup& e) {
        // Searching backwards from position 0 can match only at the start, so this is a "begins
        // with" test. The required amount that follows is left open, as it depends on more than
        // the one large file.
        EXPECT_EQ(std::string(e.what()).rfind("Não há espaço livre suficiente para restaurar o backup em " +
                                                  (dados / "sub" / "pasta").string() + ": são necessários ",
                                              0),
                  0u)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(" e há 4 MB livres. Libere espaço ou escolha outra pasta; nada foi "
                                             "restaurado."),
                  std::string::npos)
            << e.what();
    }
    // The folder that exists is the one measured; nothing was made under it.
    EXPECT_EQ(medida, dados);
    EXPECT_FALSE(fs::exists(dados / "sub"));
    // With 1 TB reported free, the same archive goes through, which shows that the space was the
    // sole obstacle.
    nfse_core::_medir_espaco_livre([](const fs::path&) { return std::uintmax_t{1} << 40; });
    restaurar_backup(zip, dados.string(), {}, log);
    EXPECT_EQ(fs::file_size(dados / "xml" / "grande.xml"), 8u << 20);
}

// An entry that inflates beyond the size the archive declares for it is
// damaged: no more than the declared bytes are ever written.
TEST_F(Restauracao, EntradaMaiorDoQueDeclaraEDanificada) {
    const std::string zip = (saida / "mentira.zip").string();
    criar_zip(zip, como_backup({{"dados/xml/bomba.xml", std::string(1 << 20, 'x')}}, amb.raiz() / "rascunho"));
    // The first entry declares 1000 bytes in its local header and in the
    // central directory.
    std::string bytes = ler(zip);
    // Overwrites four bytes with 1000 in the little-endian order ZIP uses: 0x3E8 becomes E8 03 00
    // 00. The real content is 1048576 bytes.
    const auto declarar = [&](std::size_t pos) {
        for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<char>((1000u >> (8 * i)) & 0xFF);
    };
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    // The uncompressed size sits at offset 22 of a local header and at offset 24 of a central
    // directory header. Both are changed so that the two agree and the lie shows only when the
    // data are inflated.
    declarar(22);
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    declarar(central + 24);
    escrever(zip, bytes);
    try {
        restaurar_backup(zip, dados.string(), {}, log);
        ADD_FAILURE() << "restored";
    } catch (const nfse_core::ErroBackup& e) {
        // The message has to name the entry, so that the user can tell which part of the backup is
        // unusable.
        EXPECT_NE(std::string(e.what()).find("dados/xml/bomba.xml"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dados / "xml" / "bomba.xml"));
    EXPECT_FALSE(fs::exists(dados / "xml" / "bomba.xml.restaurando.tmp"));
}

// The log of the folder's database survives a restore whose database entry
// turns out damaged: it is only removed once the new database is whole.
TEST_F(Restauracao, BancoDanificadoNoBackupNaoApagaOLogDoAtual) {
    arquivar_fixturas(dados);
    {
        nfse_core::Armazenamento arm(dados);
        arm.conexao().executar("PRAGMA wal_autocheckpoint=0");
        arm.set_ultimo_nsu("77777777000100", "producao", 5);
        // The log is copied while the connection is open because closing it would normally remove
        // the file; it is put back below, as if the program had stopped abruptly.
        fs::copy_file(dados / "nfse.db-wal", saida / "wal", fs::copy_options::overwrite_existing);
    }
    fs::copy_file(saida / "wal", dados / "nfse.db-wal", fs::copy_options::overwrite_existing);
    const std::string zip = (saida / "danificado.zip").string();
    criar_zip(zip, {{"dados/nfse.db", std::string(100000, 'd')}, {"backup_nfse.json", "{}"}});
    std::string bytes = ler(zip);
    // Here the name has 13 characters, so the changed byte is at 30 + 13 + 40 = 83, inside the
    // compressed database entry.
    bytes[30 + std::string("dados/nfse.db").size() + 40] ^= 0x55;
    escrever(zip, bytes);
    EXPECT_THROW(restaurar_backup(zip, dados.string(), {}, log), nfse_core::ErroBackup);
    EXPECT_TRUE(fs::exists(dados / "nfse.db-wal"));
    EXPECT_FALSE(fs::exists(dados / "nfse.db.restaurando.tmp"));
    // Reopening the folder checks more than the presence of the log: the value stored before the
    // failed restore must still be readable.
    nfse_core::Armazenamento arm(dados);
    EXPECT_EQ(arm.get_ultimo_nsu("77777777000100", "producao"), 5);
}

}  // namespace
}  // namespace teste_backup

namespace teste_backup {
namespace {

// A restore stopped right after its point of no return: `novos` staged in
// `pasta`, the journal written, nothing yet in place.
void troca_confirmada(const fs::path& pasta, const std::map<std::string, std::string>& novos,
                      const dorvalen::DiarioTroca& diario = {}) {
    // Each file is staged under its path relative to `pasta` and closed before `confirmar`, so the
    // journal is written over complete files. The object then goes out of scope without moving
    // them into place; what it staged stays on disk for the next opening to find.
    dorvalen::TrocaPasta t(pasta);
    for (const auto& [nome, bytes] : novos) {
        auto f = t.criar(nome, 0644);
        f.escrever(bytes);
        f.fechar();
    }
    t.confirmar(diario);
}

// Whoever opens the folder next finishes a restore past its point of no
// return, or throws away one cut short before it; never while the restore
// itself still holds the folder.
TEST_F(Restauracao, AberturaSeguinteConcluiOuDesfaz) {
    escrever(dados / "a.txt", "antigo");
    // Cut short while staging: only the staging is there.
    escrever(dados / dorvalen::PASTA_TROCA / "arvore" / "a.txt", "meio");
    { nfse_core::Armazenamento arm(dados); }
    // With no journal there is nothing to prove the staged files complete, so they are discarded
    // and the old contents stand.
    EXPECT_EQ(ler(dados / "a.txt"), "antigo");
    EXPECT_FALSE(fs::exists(dados / dorvalen::PASTA_TROCA));

    troca_confirmada(dados, {{"a.txt", "novo"}});
    {
        // The restore's own process still holds the folder alone.
        auto trava = nfse_core::TravaPasta::tentar(dados, nfse_core::TravaPasta::Modo::exclusiva);
        try {
            nfse_core::Armazenamento arm(dados);
            ADD_FAILURE() << "opened under a restore";
        } catch (const nfse_core::ErroPastaEmUso& e) {
            EXPECT_EQ(std::string(e.what()), "A pasta de dados " + dados.string() +
                                                 " está sendo restaurada de um backup agora. Espere terminar e abra "
                                                 "de novo.");
        }
    }
    // The refused opening must not have moved anything. The same opening, repeated once the hold
    // is gone, completes the change and clears the staging.
    EXPECT_EQ(ler(dados / "a.txt"), "antigo");
    { nfse_core::Armazenamento arm(dados); }
    EXPECT_EQ(ler(dados / "a.txt"), "novo");
    EXPECT_FALSE(fs::exists(dados / dorvalen::PASTA_TROCA));

    // A restore finds one left there first, and says so.
    troca_confirmada(dados, {{"a.txt", "do meio"}});
    const std::string zip = (saida / "b.zip").string();
    criar_zip(zip, como_backup({{"dados/b.txt", "b"}}, amb.raiz() / "rascunho"));
    restaurar_backup(zip, dados.string(), {}, log);
    // The new backup has no `a.txt`, so this content can come only from the interrupted restore.
    // It also shows that a restore leaves alone files that its archive does not mention.
    EXPECT_EQ(ler(dados / "a.txt"), "do meio");
    EXPECT_EQ(ler(dados / "b.txt"), "b");
    ASSERT_FALSE(linhas.empty());
    EXPECT_EQ(linhas.front(), "[Backup] Uma restauração de backup interrompida em " + dados.string() +
                                  " foi concluída: a pasta está com os dados do backup.");
}

// The headless run's start finishes a restore that was cut short after its
// point of no return before it reads the configuration: the run works with
// the restored companies on the restored data, and its log says what was
// done. The restore had chosen another folder than the configuration named.
TEST_F(Restauracao, BuscaAutomaticaConcluiARestauracaoAntesDeLerAConfiguracao) {
    // The old configuration names `velha` and the restored one names `dados`, with a different
    // company in each, so a run that read the configuration too early would be seen working for
    // the wrong company.
    const fs::path velha = amb.raiz() / "velha";
    fs::create_directories(velha);
    fs::create_directories(configuracao::PASTA_CONFIG());
    Json antiga = Json::parse(R"({"empresas":[{"nome":"ANTIGA","cnpj":"11111111000191","senha":"x","salvar_senha":true}]})");
    antiga["pasta_dados"] = velha.string();
    escrever(configuracao::ARQ_CONFIG(), antiga.dump());
    Json nova = Json::parse(R"({"empresas":[{"nome":"NOVA","cnpj":"12345678000195","senha":"x","salvar_senha":true}]})");
    nova["pasta_dados"] = dados.string();
    // What the restore staged beside the configuration, under the name a
    // save of a process now gone would have.
    const fs::path preparada = configuracao::PASTA_CONFIG() / ".config.json.999999999.0.tmp";
    escrever(preparada, nova.dump());
    escrever(dados / "a.txt", "antigo");
    dorvalen::DiarioTroca d;
    // `externos` pairs a prepared file with its destination outside the data folder. Recording the
    // pair in the journal makes the configuration part of the same change, so whoever finishes it
    // replaces data and configuration together.
    d.externos = {{preparada, configuracao::ARQ_CONFIG()}};
    troca_confirmada(dados, {{"a.txt", "do backup"}}, d);

    std::vector<std::string> nomes;
    std::string lido_na_busca;
    baixar_cli::Ganchos g;
    // The hook runs the real start-up tidying, which is what finishes the pending restore; the
    // download below is the part that is replaced.
    g.arrumar_inicio = [](const std::string& pasta, const dorvalen::FuncaoLog& l) {
        nfse_core::arrumar_ao_iniciar(configuracao::ARQ_CONFIG(), pasta, l);
    };
    g.baixar_varias = [&](const baixar_cli::Empresas& es, const std::string& pasta, bool, const baixar_cli::Log&) {
        for (const auto& e : es) nomes.push_back(e.nome);
        lido_na_busca = ler(fs::path(pasta) / "a.txt");
        return nfse_core::ResultadoLote{};
    };
    EXPECT_EQ(baixar_cli::main({}, g), 0);
    // The company comes from the configuration and the file content from the data folder, so
    // together these two checks show that both halves of the restore were in place before the
    // download began.
    EXPECT_EQ(nomes, std::vector<std::string>{"NOVA"});
    EXPECT_EQ(lido_na_busca, "do backup");
    EXPECT_FALSE(fs::exists(preparada));
    std::string registro;
    // The message is looked for under the restored folder's logs, not those of `velha`, since the
    // run ends up working in the folder the new configuration names.
    for (const auto& e : fs::directory_iterator(dados / "logs")) registro += ler(e.path());
    EXPECT_NE(registro.find("[Backup] Uma restauração de backup interrompida em " + dados.string() +
                            " foi concluída: a pasta está com os dados do backup."),
              std::string::npos)
        << registro;
}

}  // namespace
}  // namespace teste_backup
