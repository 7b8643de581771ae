// Pre-update data backups and their clean-up.
#include "apoio_backup.hpp"

#include <unistd.h>

#include "backup/atualizador.hpp"
#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"

namespace teste_backup {
namespace {

using atualizador::limpar_backups_dados;
constexpr std::uint64_t GiB = 1073741824ull;

// Fixture with a "backups" folder inside the data folder. Sizes matter here but content does not,
// so its files are empty or sparse.
class Limpeza : public BackupTeste {
protected:
    fs::path pasta = dados / "backups";
    void SetUp() override {
        BackupTeste::SetUp();
        fs::create_directories(pasta);
    }
    // A file of `tamanho` bytes that takes no disk (sparse).
    void criar(const std::string& nome, std::uint64_t tamanho = 1000) {
        // The file has to exist before resize_file can set its length.
        std::ofstream(pasta / nome).close();
        fs::resize_file(pasta / nome, tamanho);
    }
    std::vector<std::string> restantes() {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
        // A directory listing has no fixed order; sorting makes the comparisons repeatable.
        std::sort(r.begin(), r.end());
        return r;
    }
};

TEST_F(Limpeza, FicamOsTresMaisRecentesPelaDataNoNome) {
    // Sorted by plain name, "v1.0.10" would come before "v1.0.9" whatever the date. The mixed
    // versions show that the moment in the name decides, and the different sizes tell which files
    // went.
    criar("antes_atualizacao_v1.0.9_20240105_100000.zip", 100);
    criar("antes_atualizacao_v1.0.10_20240101_100000.zip", 200);
    criar("antes_atualizacao_v1.0.9_20240103_100000.zip", 300);
    criar("antes_atualizacao_v1.0.10_20240104_090000.zip", 400);
    criar("antes_atualizacao_v1.0.10_20240102_100000.zip", 500);
    // The result is the number of bytes freed: the files of 1 and 2 January, 200 + 500.
    EXPECT_EQ(limpar_backups_dados(dados.string(), log), 700u);
    EXPECT_EQ(restantes(), (std::vector<std::string>{"antes_atualizacao_v1.0.10_20240104_090000.zip",
                                                     "antes_atualizacao_v1.0.9_20240103_100000.zip",
                                                     "antes_atualizacao_v1.0.9_20240105_100000.zip"}));
    EXPECT_EQ(linhas, (std::vector<std::string>{
                          "[Backup] Removido backup automático antigo/defeituoso: "
                          "antes_atualizacao_v1.0.10_20240101_100000.zip (0.0 GB)",
                          "[Backup] Removido backup automático antigo/defeituoso: "
                          "antes_atualizacao_v1.0.10_20240102_100000.zip (0.0 GB)"}));
}

TEST_F(Limpeza, GiganteEntreOsRecentesSaiMenosOMaisNovo) {
    criar("antes_atualizacao_v1_20240101_000000.zip");
    criar("antes_atualizacao_v1_20240102_000000.zip", 25 * GiB);
    // Exactly at the limit, and it stays: only a larger file counts as oversized.
    criar("antes_atualizacao_v1_20240103_000000.zip", atualizador::LIMITE_BACKUP_BYTES);
    criar("antes_atualizacao_v1_20240104_000000.zip", 30 * GiB);
    // The file of 1 January goes as the fourth newest, and the 25 GiB one goes for its size
    // although it is among the three newest.
    EXPECT_EQ(limpar_backups_dados(dados.string(), log), 25 * GiB + 1000);
    // The newest stays whatever its size: it may be the one the update needs.
    EXPECT_EQ(restantes(), (std::vector<std::string>{"antes_atualizacao_v1_20240103_000000.zip",
                                                     "antes_atualizacao_v1_20240104_000000.zip"}));
    EXPECT_EQ(linhas.back(),
              "[Backup] Removido backup automático antigo/defeituoso: antes_atualizacao_v1_20240102_000000.zip (25.0 GB)");
    linhas.clear();
    // Three files are left, so the count alone would remove none; the next removal is for size
    // only.
    criar("antes_atualizacao_v1_20240105_000000.zip", 300 * 1024 * 1024);
    // Now the 30 GiB one is no longer the newest.
    EXPECT_EQ(limpar_backups_dados(dados.string(), log), 30 * GiB);
}

TEST_F(Limpeza, OutrosNomesNuncaSaoTocados) {
    // The prefix is matched with its letter case, so "Antes_" is not a candidate, and neither is a
    // name that goes on after ".zip".
    for (const char* n : {"Antes_atualizacao_v1_20200101_000000.zip", "antes_atualizacao_v1_20200101_000000.zip.tmp",
                          "backup_nfse_20200101_0000.zip", "notas.txt"})
        criar(n);
    // The extension, unlike the prefix, is accepted in any letter case, so these four are
    // candidates.
    for (int d = 1; d <= 4; ++d) criar("antes_atualizacao_v1_2024010" + std::to_string(d) + "_000000.ZIP");
    // A name without a readable moment counts as the oldest.
    criar("antes_atualizacao_sem_data.zip");
    // Of five candidates three stay; the undated one and that of 1 January go, 1000 bytes each.
    EXPECT_EQ(limpar_backups_dados(dados.string(), log), 2000u);
    const auto r = restantes();
    // Three kept backups plus the four names that are no candidates.
    EXPECT_EQ(r.size(), 7u);
    EXPECT_EQ(std::count(r.begin(), r.end(), "antes_atualizacao_sem_data.zip"), 0);
    EXPECT_EQ(std::count(r.begin(), r.end(), "antes_atualizacao_v1_20240101_000000.ZIP"), 0);
}

TEST_F(Limpeza, NadaAFazer) {
    EXPECT_EQ(limpar_backups_dados("", log), 0u);
    EXPECT_EQ(limpar_backups_dados((amb.raiz() / "sem_backups").string(), log), 0u);
    // With a plain file where the folder should be there is nothing to list, and the result is
    // zero, not an exception.
    fs::remove_all(pasta);
    escrever(pasta, "um arquivo no lugar da pasta");
    EXPECT_EQ(limpar_backups_dados(dados.string(), log), 0u);
    EXPECT_TRUE(linhas.empty());
}

TEST_F(Limpeza, ArquivoQueNaoSaiFicaSemAviso) {
    if (::geteuid() == 0) GTEST_SKIP() << "root deletes in a read-only folder";
    for (int d = 1; d <= 5; ++d) criar("antes_atualizacao_v1_2024010" + std::to_string(d) + "_000000.zip");
    // Deleting a file needs write permission on its folder, not on the file, so this makes the
    // removals fail.
    fs::permissions(pasta, fs::perms::owner_read | fs::perms::owner_exec);
    // Bytes count only when the file is really gone, so two failed removals give zero.
    EXPECT_EQ(limpar_backups_dados(dados.string(), log), 0u);
    // Write access has to come back, or the folder's files could not be removed after the test.
    fs::permissions(pasta, fs::perms::owner_all);
    EXPECT_EQ(restantes().size(), 5u);
    EXPECT_TRUE(linhas.empty());
}

TEST_F(Limpeza, LogQueFalhaNaoDesfazARemocao) {
    for (int d = 1; d <= 4; ++d) criar("antes_atualizacao_v1_2024010" + std::to_string(d) + "_000000.zip");
    // The log throws the same type that a failed file operation throws. The removal has already
    // happened by then and must still be counted.
    dorvalen::FuncaoLog ruim = [](const std::string&) {
        throw fs::filesystem_error("log", std::make_error_code(std::errc::no_space_on_device));
    };
    EXPECT_EQ(limpar_backups_dados(dados.string(), ruim), 1000u);
    EXPECT_EQ(restantes().size(), 3u);
}

using BackupDados = BackupTeste;

TEST_F(BackupDados, CriaAPastaEscreveERetornaOCaminho) {
    escrever(dados / "xml" / "a.xml", "<a/>");
    const std::time_t t = 1718000000;  // a fixed moment, named in local time below
    dorvalen::relogio::Substituto r({}, [t] { return std::chrono::system_clock::from_time_t(t); });
    std::tm tm{};
    // The file name uses local time, so the expected text is built the same way and the test
    // passes in any time zone.
    localtime_r(&t, &tm);
    char quando[32];
    std::strftime(quando, sizeof quando, "%Y%m%d_%H%M%S", &tm);
    configuracao::Empresa e;
    e.cnpj = "1";
    // The certificate file exists, so its absence from the manifest below comes from the request
    // and not from a missing file.
    e.pfx = (dados / "xml" / "a.xml").string();
    const std::string caminho = atualizador::backup_dados(dados.string(), Json::parse(R"({"x":1})"), {e}, log);
    EXPECT_EQ(caminho, (dados / "backups" / ("antes_atualizacao_v1.0.11_" + std::string(quando) + ".zip")).string());
    const auto es = entradas(caminho);
    // The archive is written below "backups" in the very folder it saves, and that folder is left
    // out, so only the XML file is listed.
    EXPECT_EQ(nomes(es), (std::vector<std::string>{"dados/xml/a.xml", "config.json", "backup_nfse.json"}));
    EXPECT_FALSE(Json::parse(es.back().bytes)["incluir_certs"].get<bool>());
    // The first two lines come from the backup writer; backup_dados adds the last one after it has
    // returned.
    EXPECT_EQ(linhas, (std::vector<std::string>{"  1 arquivo(s) de dados incluídos.", "Backup criado: " + caminho,
                                                "[Atualização] Backup dos dados: " + caminho}));
}

TEST_F(BackupDados, PodaAntesEFalhaNaoDeixaArquivo) {
    fs::create_directories(dados / "backups");
    for (int d = 1; d <= 4; ++d)
        std::ofstream(dados / "backups" / ("antes_atualizacao_v1_2024010" + std::to_string(d) + "_000000.zip")) << "z";
    // Replaces the real writer through the last parameter, so the failure comes after the clean-up
    // and without needing a full disk.
    atualizador::FazerBackup falha = [](const std::string&, const Json&, const std::string& destino,
                                        const std::vector<configuracao::Empresa>&, bool, const dorvalen::FuncaoLog&)
        -> std::string { throw nfse_core::ErroBackup("disco cheio: " + destino); };
    EXPECT_THROW(atualizador::backup_dados(dados.string(), Json::object(), {}, log, falha), nfse_core::ErroBackup);
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dados / "backups")) n += e.is_regular_file();
    // Four old backups became three although the new one failed: the clean-up runs before the
    // writing.
    EXPECT_EQ(n, 3u);
    // A truncated archive never carries a final name for the next clean-up to count.
    escrever(dados / "backups" / "x.txt", "");
    // Three backups are left, so no removal is due and the failure comes from creating the new
    // archive alone.
    fs::permissions(dados / "backups", fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {
        EXPECT_THROW(atualizador::backup_dados(dados.string(), Json::object(), {}, log), nfse_core::ErroBackup);
        n = 0;
        for (const auto& e : fs::directory_iterator(dados / "backups")) n += e.is_regular_file();
        // The three backups and x.txt; the failed run has added nothing.
        EXPECT_EQ(n, 4u);
    }
    // Done for root as well, since the permissions were changed outside the check.
    fs::permissions(dados / "backups", fs::perms::owner_all);
}

}  // namespace
}  // namespace teste_backup
