// The backup writer: what goes in, under which names, in which form.
#include "apoio_backup.hpp"

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "backup/arquivo_backup_interno.hpp"
#include "base/relogio.hpp"
#include "config/arquivo_config.hpp"
#include "base/relogio_costura.hpp"
#include "store/trava_pasta.hpp"

namespace teste_backup {
namespace {

using nfse_core::fazer_backup;

// The CNPJ is kept exactly as given, masked or not, so a test can see how the backup turns it into
// a manifest key. An empty pfx makes a company without a certificate.
configuracao::Empresa empresa(const std::string& cnpj, const std::string& pfx) {
    configuracao::Empresa e;
    e.nome = "Empresa " + cnpj;
    e.cnpj = cnpj;
    e.pfx = pfx;
    return e;
}

TEST(ForaDoBackup, RegrasDeExclusao) {
    struct Caso {
        const char* rel;
        bool pasta, certs, fora;
    };
    // Columns: path relative to the data folder, whether it is a folder, whether certificates are
    // asked for, and whether it must stay out. Folder names count in any letter case but only at
    // the top level: "BACKUP" is out, "xml/backup" stays in. The lock file too is left out only at
    // the top, while ".tmp" files and the automatic backup archives are left out at any depth.
    const Caso casos[] = {
        {"Backups", true, false, true},
        {"BACKUP", true, false, true},
        {"xml/backup", true, false, false},
        {"certificados", true, false, true},
        {"Certificados", true, true, false},
        {"xml/certificados", true, false, false},
        {".restauracao", true, true, true},
        {"xml/.restauracao", true, false, false},
        {"x.tmp", false, false, true},
        {"xml/a.ZIP.TMP", false, false, true},
        {"backup_nfse_anterior.zip", false, false, true},
        {"logs/Antes_Atualizacao_v1.zip", false, false, true},
        {"backup_nfse_anterior.zip.bak", false, false, false},
        {"copia.zip", false, false, false},
        {"backup_nfse_notas.txt", false, false, false},
        {"dorvalen.lock", false, false, true},
        {"xml/dorvalen.lock", false, false, false},
        {"nfse.db", false, false, false},
    };
    // The path is added to the message because the loop would otherwise not tell which row failed.
    for (const Caso& c : casos)
        EXPECT_EQ(nfse_core::_fora_do_backup(c.rel, c.pasta, c.certs), c.fora) << c.rel;
}

// One object hands out the names of one archive, so each answer depends on the calls before it and
// the order of these lines matters.
TEST(NomesCertificados, RepetidosGanhamContador) {
    nfse_core::NomesCertificados n;
    EXPECT_EQ(n.escolher("cert.pfx"), "cert.pfx");
    // The counter starts at 2 and goes before the extension, so the restored file keeps its type.
    EXPECT_EQ(n.escolher("cert.pfx"), "cert_2.pfx");
    EXPECT_EQ(n.escolher("cert.pfx"), "cert_3.pfx");
    // Names are compared with regard to letter case, so "Cert.pfx" does not clash with "cert.pfx".
    EXPECT_EQ(n.escolher("Cert.pfx"), "Cert.pfx");
    EXPECT_EQ(n.escolher("cert"), "cert");
    EXPECT_EQ(n.escolher("cert"), "cert_2");
    EXPECT_EQ(n.escolher(".pfx"), ".pfx");
    // A leading dot starts no extension: the whole of ".pfx" is the stem, and the counter goes at
    // the end.
    EXPECT_EQ(n.escolher(".pfx"), ".pfx_2");
    EXPECT_EQ(n.escolher("a.b.pfx"), "a.b.pfx");
    // Only the last dot splits the name: "a.b" is the stem and ".pfx" the extension.
    EXPECT_EQ(n.escolher("a.b.pfx"), "a.b_2.pfx");
    // A name a counter already produced is itself taken.
    EXPECT_EQ(n.escolher("cert_2.pfx"), "cert_2_2.pfx");
}

using Escrita = BackupTeste;

TEST_F(Escrita, PastaVaziaDaConfigEManifesto) {
    fs::create_directories(dados);
    Json cfg = Json::object();
    cfg["empresas"] = Json::array();
    cfg["pasta_dados"] = "Pasta ç";
    const std::string destino = (saida / "b.zip").string();
    EXPECT_EQ(fazer_backup(dados.string(), cfg, destino, {}, false, log), destino);
    const auto es = entradas(destino);
    // Without data files two entries remain, with the manifest last. Other tests rely on that
    // place when they read the manifest through back().
    EXPECT_EQ(nomes(es), (std::vector<std::string>{"config.json", "backup_nfse.json"}));
    EXPECT_EQ(es[0].bytes, "{\n  \"empresas\": [],\n  \"pasta_dados\": \"Pasta ç\"\n}");
    // The count comes right after the walk and the final line once the archive exists. Tests that
    // make the log throw use this order.
    EXPECT_EQ(linhas, (std::vector<std::string>{"  0 arquivo(s) de dados incluídos.", "Backup criado: " + destino}));
    // A missing data folder is no error either.
    linhas.clear();
    fazer_backup((amb.raiz() / "nao_existe").string(), cfg, destino, {}, false, log);
    EXPECT_EQ(linhas.front(), "  0 arquivo(s) de dados incluídos.");
}

// A company whose CNPJ has letters (stored masked, in lower case) has its
// certificate listed under its key, and a restore of the backup points the
// company at the restored file.
TEST_F(Escrita, CertificadoDeEmpresaComLetrasNoCnpj) {
    const fs::path certs = amb.raiz() / "certs";
    escrever(certs / "letras.pfx", "L");
    escrever(dados / "xml" / "x.xml", "<x/>");
    // The manifest key is the CNPJ without its mask and in upper case: "12.abc.345/01de-35"
    // becomes "12ABC34501DE35".
    const configuracao::Empresa emp = empresa("12.abc.345/01de-35", (certs / "letras.pfx").string());
    const Json cfg = {{"empresas", Json::array({emp.salvar()})}};
    const std::string destino = (saida / "l.zip").string();
    fazer_backup(dados.string(), cfg, destino, {emp}, true, log);
    const Json manifesto = Json::parse(entradas(destino).back().bytes);
    EXPECT_EQ(manifesto["certs"].dump(), R"({"12ABC34501DE35":"letras.pfx"})");

    // The target folder does not exist yet; the restore has to create it.
    const fs::path nova = amb.raiz() / "nova";
    const auto r = nfse_core::restaurar_backup(destino, nova.string(), "", log);
    ASSERT_TRUE(r);
    // The stored path pointed into the old certificate folder. The restore can replace it only if
    // the manifest key matches the company's CNPJ once both have the same form.
    EXPECT_EQ((*r)["empresas"][0]["pfx"], (nova / "certificados" / "letras.pfx").string());
}

TEST_F(Escrita, ManifestoCertificadosENomes) {
    // With the clock held, the creation time in the manifest can be compared exactly. The object
    // has to live until the expected value is built below, since agora_iso_local reads the same
    // clock.
    dorvalen::relogio::Substituto r({}, [] { return std::chrono::system_clock::from_time_t(1700000000); });
    const fs::path certs = amb.raiz() / "certs";
    escrever(certs / "a" / "cert.pfx", "A");
    escrever(certs / "b" / "cert.pfx", "B");
    escrever(certs / "c" / "cert.pfx", "C");
    escrever(dados / "certificados" / "proprio.pfx", "P");
    escrever(dados / "xml" / "x.xml", "<x/>");
    // Three companies share a file name, one has no certificate, one names a file that does not
    // exist, and one keeps its certificate inside the data folder. Four of the six therefore end
    // up with an entry.
    const std::vector<configuracao::Empresa> emps = {
        empresa("12.345.678/0001-90", (certs / "a" / "cert.pfx").string()),
        empresa("11111111000111", (certs / "b" / "cert.pfx").string()),
        empresa("22222222000122", (certs / "c" / "cert.pfx").string()),
        empresa("33333333000133", ""),
        empresa("44444444000144", (certs / "sumiu.pfx").string()),
        empresa("55555555000155", (dados / "certificados" / "proprio.pfx").string()),
    };
    const std::string destino = (saida / "b.zip").string();
    fazer_backup(dados.string(), Json::object(), destino, emps, true, log);
    const auto es = entradas(destino);
    auto n = nomes(es);
    // Sub-folders come in the listing's order, which carries no meaning.
    std::sort(n.begin(), n.begin() + 2);
    // After the two data files the order is fixed: configuration, certificates in the order of the
    // companies, manifest.
    EXPECT_EQ(n, (std::vector<std::string>{"dados/certificados/proprio.pfx", "dados/xml/x.xml", "config.json",
                                           "certificados/cert.pfx", "certificados/cert_2.pfx",
                                           "certificados/cert_3.pfx", "certificados/proprio.pfx",
                                           "backup_nfse.json"}))
        << "a certificate kept in the data folder goes in twice when certificates are asked for";
    // Checks that the renamed entry holds the second company's file and not another copy of the
    // first.
    EXPECT_EQ(achar(es, "certificados/cert_2.pfx")->bytes, "B");
    // The companies with an empty path or a vanished file have no key here; neither of them makes
    // the backup fail.
    Json esperado = Json::parse(R"({"versao":1,"incluir_certs":true,"certs":{"12345678000190":"cert.pfx",
        "11111111000111":"cert_2.pfx","22222222000122":"cert_3.pfx","55555555000155":"proprio.pfx"}})");
    // Set apart from the literal above because the text depends on the machine's time zone.
    esperado["criado_em"] = nfse_core::agora_iso_local();
    EXPECT_EQ(es.back().bytes, esperado.dump(2));
    EXPECT_EQ(linhas[1], "  4 certificado(s) incluídos.");
    // Even entries of a few bytes are deflated, not stored. The time check after this halves both
    // sides because ZIP timestamps move in steps of two seconds.
    for (const auto& e : es) EXPECT_EQ(e.metodo, ZIP_CM_DEFLATE) << e.nome;
    // Entries written from memory carry the time of writing.
    EXPECT_EQ(achar(es, "config.json")->mtime / 2, 1700000000 / 2);

    // Without certificates: no certificate read, the folder left out, no count line.
    linhas.clear();
    // The same companies are passed again, so it is the flag alone that keeps their certificates
    // out. The archive from the first run is replaced under the same name.
    fazer_backup(dados.string(), Json::object(), destino, emps, false, log);
    const auto sem = entradas(destino);
    EXPECT_EQ(nomes(sem), (std::vector<std::string>{"dados/xml/x.xml", "config.json", "backup_nfse.json"}));
    const Json m2 = Json::parse(sem.back().bytes);
    EXPECT_FALSE(m2["incluir_certs"].get<bool>());
    // The key stays in the manifest as an empty object, neither null nor absent.
    EXPECT_TRUE(m2["certs"].empty() && m2["certs"].is_object());
    // What remains is the line counting the data files and the one naming the finished archive.
    EXPECT_EQ(linhas.size(), 2u);
}

TEST_F(Escrita, ExclusoesOrdemEArquivoSobreSi) {
    escrever(dados / "a.txt", "a");
    escrever(dados / "Backups" / "velho.zip", "x");
    escrever(dados / "xml" / "backup" / "fica.xml", "f");
    escrever(dados / "xml" / "x.tmp", "t");
    // This one matches the automatic backup names and is left out even below "logs"; the next,
    // ending in ".bak", is ordinary data and stays.
    escrever(dados / "logs" / "backup_nfse_20240101_1010.zip", "b");
    escrever(dados / "logs" / "backup_nfse_anterior.zip.bak", "k");
    escrever(dados / "dorvalen.lock", "");
    escrever(dados / "relatório ção.txt", "u");
    // An empty folder gets no entry of its own; the exact count of names below would show one.
    fs::create_directories(dados / "vazia");
    // Neither the link nor the pipe is a regular file. Following the link would archive a file
    // from outside the data folder, and opening a pipe that has no writer would block the backup.
    fs::create_symlink("/etc/passwd", dados / "link.txt");
    ::mkfifo((dados / "fila").c_str(), 0600);
    // The pre-update backup is written inside the data folder and never holds itself.
    const std::string destino = (dados / "meu.zip").string();
    // An older file already stands under the final name, so the walk meets it as well as the
    // partial archive.
    escrever(destino, "antigo");
    fazer_backup(dados.string(), Json::object(), destino, {}, false, log);
    auto n = nomes(entradas(destino));
    // Drops config.json and the manifest, which come last, to leave only the data entries.
    n.resize(n.size() - 2);
    // A folder's own files come before its sub-folders; within one folder the order is the listing's.
    ASSERT_EQ(n.size(), 4u);
    // Two files lie at the top and two below. Each half is sorted by itself, so the check still
    // proves that the top ones come first.
    std::vector<std::string> topo(n.begin(), n.begin() + 2), abaixo(n.begin() + 2, n.end());
    std::sort(topo.begin(), topo.end());
    std::sort(abaixo.begin(), abaixo.end());
    EXPECT_EQ(topo, (std::vector<std::string>{"dados/a.txt", "dados/relatório ção.txt"}));
    EXPECT_EQ(abaixo, (std::vector<std::string>{"dados/logs/backup_nfse_anterior.zip.bak", "dados/xml/backup/fica.xml"}));
    EXPECT_FALSE(fs::exists(destino + ".tmp"));
}

TEST_F(Escrita, OutrosLeitoresAceitamOArquivo) {
    arquivar_fixturas(dados);
    // The accented name makes the archive carry at least one entry that needs the UTF-8 flag.
    escrever(dados / "logs" / "relatório de ação.log", "linha\n");
    const std::string destino = (saida / "backup_nfse_teste.zip").string();
    fazer_backup(dados.string(), Json::object(), destino, {}, false, log);
    // "-t" unpacks each entry in memory and compares its checksum, without writing files.
    const auto [rc, out] = rodar("unzip -t '" + destino + "'");
    EXPECT_EQ(rc, 0) << out;
    // Flag bit 0x800 marks a name as UTF-8. It must be set exactly when the name has a character
    // beyond ASCII, or a reader may decode the name in another code page. Compression type 8 is
    // deflate.
    const std::string py =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist():\n"
        "  utf=bool(i.flag_bits & 0x800)\n"
        "  assert utf==any(ord(c)>127 for c in i.filename),(i.filename,i.flag_bits)\n"
        "  assert i.compress_type==8,i.filename\n"
        "print(len(z.infolist()))\n";
    escrever(saida / "ler.py", py);
    const auto [rc2, out2] = rodar("python3 '" + (saida / "ler.py").string() + "' '" + destino + "'");
    EXPECT_EQ(rc2, 0) << out2;
}

TEST_F(Escrita, BancoEntraComoCopiaConsistenteSemWalNemShm) {
    arquivar_fixturas(dados);
    // An open store whose last writes are still only in the write-ahead log.
    nfse_core::Armazenamento arm(dados);
    // SQLite would otherwise move the log into the main file by itself after enough pages, and a
    // plain copy of nfse.db could then pass this test.
    arm.conexao().executar("PRAGMA wal_autocheckpoint=0");
    arm.set_ultimo_nsu("99999999000199", "producao", 7);
    // Makes sure the test's premise holds: without a log file on disk it would prove nothing.
    ASSERT_TRUE(fs::exists(dados / "nfse.db-wal"));
    // Read while the store is still open, so it includes the row that is only in the log.
    const std::string esperado = linhas_do_banco(dados / "nfse.db");
    const std::string destino = (saida / "b.zip").string();
    fazer_backup(dados.string(), Json::object(), destino, {}, false, log);
    const auto es = entradas(destino);
    EXPECT_FALSE(achar(es, "dados/nfse.db-wal"));
    EXPECT_FALSE(achar(es, "dados/nfse.db-shm"));
    ASSERT_TRUE(achar(es, "dados/nfse.db"));
    // The entry is written out as a file because SQLite has to open it. It must be complete by
    // itself, with no log beside it.
    escrever(saida / "copia.db", achar(es, "dados/nfse.db")->bytes);
    EXPECT_EQ(integridade(saida / "copia.db"), "ok");
    EXPECT_EQ(linhas_do_banco(saida / "copia.db"), esperado);
    // The database copy is made next to the archive under this name and has to be gone once it is
    // packed.
    EXPECT_FALSE(fs::exists(destino + ".nfse.db.tmp"));
}

TEST_F(Escrita, BancoIlegivelVaiComoEsta) {
    escrever(dados / "nfse.db", "isto não é um banco");
    // No consistent copy can be made here, so the log is archived along with the raw file; in the
    // test above, where the copy works, it is left out.
    escrever(dados / "nfse.db-wal", "w");
    const std::string destino = (saida / "b.zip").string();
    fazer_backup(dados.string(), Json::object(), destino, {}, false, log);
    const auto es = entradas(destino);
    EXPECT_EQ(achar(es, "dados/nfse.db")->bytes, "isto não é um banco");
    EXPECT_TRUE(achar(es, "dados/nfse.db-wal"));
    // The warning comes before the count line, and the backup still completes instead of throwing.
    EXPECT_EQ(linhas.front(), "  Aviso: o banco nfse.db não pôde ser lido; foi copiado como está.");
}

TEST_F(Escrita, FalhaNaoDeixaArquivoComNomeFinal) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    escrever(dados / "a.txt", "a");
    escrever(dados / "segredo.txt", "s");
    // A file that cannot be read fails the whole backup; it is not skipped, since the archive
    // would then look complete without it.
    fs::permissions(dados / "segredo.txt", fs::perms::none);
    const std::string destino = (saida / "b.zip").string();
    EXPECT_THROW(fazer_backup(dados.string(), Json::object(), destino, {}, false, log), nfse_core::ErroBackup);
    EXPECT_FALSE(fs::exists(destino));
    EXPECT_FALSE(fs::exists(destino + ".tmp"));
}

// A folder the user may not write is named as such (the database copy
// would otherwise speak of a database it cannot open). /sys takes no new
// file even from root.
TEST_F(Escrita, PastaQueNaoPodeSerGravadaDizIsso) {
    if (!fs::is_directory("/sys")) GTEST_SKIP() << "no /sys here";
    arquivar_fixturas(dados);
    const std::string destino = "/sys/backup_nfse.zip";
    try {
        fazer_backup(dados.string(), Json::object(), destino, {}, false, log);
        // Reached only if the call returns; without it a backup that raised nothing would pass the
        // test.
        ADD_FAILURE() << "written";
    } catch (const nfse_core::ErroBackup& e) {
        EXPECT_EQ(std::string(e.what()), "Não foi possível criar o backup " + destino +
                                             ": acesso negado. A pasta /sys não pode ser gravada; escolha outra.");
    }
    // The folder is refused before anything is logged, the count of data files included.
    EXPECT_TRUE(linhas.empty());
}

TEST_F(Escrita, FalhasChegamAoChamadorSemRestos) {
    escrever(dados / "a.txt", "a");
    // No such folder for the archive.
    const std::string sem_pasta = (saida / "nao" / "b.zip").string();
    EXPECT_THROW(fazer_backup(dados.string(), Json::object(), sem_pasta, {}, false, log), nfse_core::ErroBackup);
    // The log itself fails after the walk: the archive is not left behind.
    const std::string destino = (saida / "b.zip").string();
    // An earlier good backup under the same name must survive a failed run, so the new archive may
    // take the name only when it is complete.
    escrever(destino, "o anterior");
    // Throws at the first line logged, which here is the count after the walk, when the partial
    // archive already has content.
    dorvalen::FuncaoLog ruim = [](const std::string&) { throw std::runtime_error("log"); };
    EXPECT_THROW(fazer_backup(dados.string(), Json::object(), destino, {}, false, ruim), std::runtime_error);
    EXPECT_EQ(ler(destino), "o anterior");
    EXPECT_FALSE(fs::exists(destino + ".tmp"));
}

// Done or failed, a backup leaves nothing beside its archive (the database
// copy, the partial archive) nor its note in the program's folder.
TEST_F(Escrita, NadaFicaAoLadoNemNaPastaDoPrograma) {
    arquivar_fixturas(dados);
    // With the error code a folder that does not exist gives an empty set instead of an exception,
    // so the check on the program's folder also holds if that folder was never created.
    const auto nomes_em = [](const fs::path& p) {
        std::set<std::string> r;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(p, ec)) r.insert(e.path().filename().string());
        return r;
    };
    const std::string destino = (saida / "b.zip").string();
    fazer_backup(dados.string(), Json::object(), destino, {}, false, log);
    EXPECT_EQ(nomes_em(saida), std::set<std::string>{"b.zip"});
    dorvalen::FuncaoLog ruim = [](const std::string&) { throw std::runtime_error("log"); };
    // The failing run uses another name, so any leftover of c.zip would show up beside b.zip in
    // the next check.
    EXPECT_THROW(fazer_backup(dados.string(), Json::object(), (saida / "c.zip").string(), {}, false, ruim),
                 std::runtime_error);
    EXPECT_EQ(nomes_em(saida), std::set<std::string>{"b.zip"});
    EXPECT_EQ(nomes_em(configuracao::PASTA_CONFIG()), std::set<std::string>{});
}

TEST_F(Escrita, MaisDe65535ArquivosUsaZip64) {
    // 66 folders of 1000 files make 66000 entries, above the 65535 that the 16-bit count in the
    // plain ZIP end record can hold.
    for (int d = 0; d < 66; ++d) {
        const fs::path pasta = dados / "xml" / std::to_string(d);
        fs::create_directories(pasta);
        for (int i = 0; i < 1000; ++i) std::ofstream(pasta / (std::to_string(i) + ".xml")) << i;
    }
    const std::string destino = (saida / "b.zip").string();
    fazer_backup(dados.string(), Json::object(), destino, {}, false, log);
    EXPECT_EQ(linhas.front(), "  66000 arquivo(s) de dados incluídos.");
    escrever(saida / "contar.py",
             "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nprint(len(z.namelist()))\n");
    const auto [rc, out] = rodar("python3 '" + (saida / "contar.py").string() + "' '" + destino + "'");
    EXPECT_EQ(rc, 0) << out;
    // 66000 data files plus config.json and the manifest.
    EXPECT_EQ(out, "66002\n");
}

// A second process files documents while the backup runs: the archived
// database is whole and holds every commit made before the backup began.
TEST_F(Escrita, BackupDuranteEscritaDeOutroProcesso) {
    arquivar_fixturas(dados);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // The fork comes before either process opens the store here, because an SQLite connection must
    // not be carried across one.
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        ::close(p[0]);
        // No exception may leave this block: the child would go on running the parent's test code.
        // It ends through _exit, which skips the exit handlers inherited from the parent.
        try {
            nfse_core::Armazenamento arm(dados);
            for (int i = 1; i <= 100000; ++i) {
                // The key is "1" followed by a 13-digit number, so i = 1 gives "11000000000001",
                // 14 digits and different for each row.
                arm.set_ultimo_nsu("1" + std::to_string(1000000000000 + i), "producao", i);
                // Sent only after the row has been saved, so a number read by the parent proves
                // that rows 1 up to it are in the database.
                if (::write(p[1], &i, sizeof i) != sizeof i) break;
            }
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(p[1]);
    int ultimo = 0;
    // Let the writer get going, then back up while it goes on.
    while (ultimo < 200 && ::read(p[0], &ultimo, sizeof ultimo) == sizeof ultimo) {
    }
    // Only rows up to this number are certain to precede the backup; later ones may or may not be
    // in it, and the test does not ask.
    const int antes = ultimo;
    const std::string destino = (saida / "b.zip").string();
    // Nobody reads the pipe meanwhile, so the child keeps writing rows until the pipe's buffer is
    // full.
    fazer_backup(dados.string(), Json::object(), destino, {}, false, log);
    ::close(p[0]);
    ::kill(filho, SIGKILL);
    ::waitpid(filho, nullptr, 0);

    const fs::path alvo = amb.raiz() / "restaurado";
    // Checked through a real restore, which also shows that the archived database can be opened by
    // the program's own store.
    nfse_core::restaurar_backup(destino, alvo.string(), {}, log);
    EXPECT_EQ(integridade(alvo / "nfse.db"), "ok");
    nfse_core::Armazenamento arm(alvo);
    for (int i = 1; i <= antes; ++i)
        ASSERT_EQ(arm.get_ultimo_nsu("1" + std::to_string(1000000000000 + i), "producao"), i) << i;
}

}  // namespace
}  // namespace teste_backup
