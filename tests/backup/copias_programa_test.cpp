// Program copies and the way back to one.
#include "apoio_backup.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup/atualizador.hpp"
#include "backup/copias_programa.hpp"
#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"
#include "platform/processo.hpp"

namespace teste_backup {
namespace {

using atualizador::CopiaPrograma;

// Takes copies of a program folder through their whole life on a temporary tree: made from
// `programa`, listed, pruned, and put back by the helper. SetUp lays down a small program but
// leaves the copies folder for the code under test to create. Tests needing older copies fabricate
// them by folder name, since the listing reads version and date from it and wants an executable
// inside.
class Copias : public BackupTeste {
protected:
    fs::path programa = amb.raiz() / "programa";
    fs::path copias = amb.raiz() / "local" / "Dorvalen_backup";
    void SetUp() override {
        BackupTeste::SetUp();
        escrever(programa / atualizador::NOME_EXECUTAVEL, "exe nova");
        escrever(programa / "lib" / "a.dat", "a");
    }
    // The executable holds its folder's own name, so a later read of the program folder tells
    // which copy was put back.
    void copia_feita(const std::string& nome, bool com_exe = true) {
        fs::create_directories(copias / nome);
        if (com_exe) escrever(copias / nome / atualizador::NOME_EXECUTAVEL, nome);
    }
    std::vector<std::string> listadas() {
        std::vector<std::string> r;
        for (const auto& c : atualizador::listar_backups_programa()) r.push_back(c.nome);
        return r;
    }
};

TEST_F(Copias, PrimeiraCopiaCriaAPastaEGuardaTudo) {
    EXPECT_EQ(atualizador::pasta_backups_programa(), copias);
    EXPECT_TRUE(atualizador::listar_backups_programa().empty());
    EXPECT_FALSE(fs::exists(copias));
    // Two days back, so a copy that stamped files with the time of copying would fail the
    // comparison below.
    const auto antes = fs::last_write_time(programa / "lib" / "a.dat") - std::chrono::hours(48);
    fs::last_write_time(programa / "lib" / "a.dat", antes);
    dorvalen::relogio::Substituto r({}, [] { return std::chrono::system_clock::from_time_t(1778596205); });
    const std::string c = atualizador::backup_programa(log, programa);
    EXPECT_EQ(fs::path(c).parent_path(), copias);
    EXPECT_EQ(ler(fs::path(c) / atualizador::NOME_EXECUTAVEL), "exe nova");
    EXPECT_EQ(ler(fs::path(c) / "lib" / "a.dat"), "a");
    EXPECT_EQ(fs::last_write_time(fs::path(c) / "lib" / "a.dat"), antes);
    EXPECT_EQ(linhas, (std::vector<std::string>{"[Atualização] Cópia do programa v1.0.11 guardada em " + c}));
    const auto l = atualizador::listar_backups_programa();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].versao, "1.0.11");
    EXPECT_EQ(l[0].quando.size(), 15u);
    EXPECT_EQ(l[0].pasta, c);
}

TEST_F(Copias, OrdemPelaDataEPodaDasMaisVelhas) {
    copia_feita("v1.0.9_20240101_000000");
    copia_feita("v1.0.10_20240201_000000");
    copia_feita("v1.0.11_20240301_000000");
    copia_feita("xyz");
    copia_feita("v1.0.8_20240401_000000", false);  // its executable never arrived
    copia_feita("a9_20240201_000000");
    // Newest stamp first, not by name: by name alone v1.0.9 would come before v1.0.11. v1.0.10 and
    // a9 share a stamp and keep this order; xyz has no stamp and goes last.
    EXPECT_EQ(listadas(), (std::vector<std::string>{"v1.0.11_20240301_000000", "v1.0.10_20240201_000000",
                                                    "a9_20240201_000000", "v1.0.9_20240101_000000", "xyz"}));
    const auto l = atualizador::listar_backups_programa();
    // The version is the name less its first character, whatever that is, so xyz gives yz; the
    // date stays empty when the name has none.
    EXPECT_EQ(l.back(), (CopiaPrograma{(copias / "xyz").string(), "yz", "", "xyz"}));
    dorvalen::relogio::Substituto r({}, [] { return std::chrono::system_clock::from_time_t(1778596205); });
    const std::string nova = atualizador::backup_programa(log, programa);
    const auto depois = listadas();
    // Five listed copies and the new one make six, and the three newest stay. The substituted
    // clock is later than the dates in the names, so the new copy ranks first.
    ASSERT_EQ(depois.size(), 3u);
    EXPECT_EQ(depois[0], fs::path(nova).filename().string());
    EXPECT_EQ(depois[1], "v1.0.11_20240301_000000");
    EXPECT_EQ(depois[2], "v1.0.10_20240201_000000");
    EXPECT_FALSE(fs::exists(copias / "v1.0.9_20240101_000000"));
    EXPECT_TRUE(fs::exists(copias / "v1.0.8_20240401_000000"));  // not a copy: never pruned
}

TEST_F(Copias, CopiaQueFalhaNaoFicaNemEListada) {
    EXPECT_THROW(atualizador::backup_programa(log, amb.raiz() / "nao_existe"), dorvalen::Erro);
    EXPECT_TRUE(linhas.empty());
    EXPECT_TRUE(atualizador::listar_backups_programa().empty());
    // The copies folder itself was made before the failure (is_empty would throw if it were
    // missing); the partial copy inside it is gone.
    EXPECT_TRUE(fs::is_empty(copias));
    // A half-made copy left by a crash (its temporary name) is not offered either.
    copia_feita(".v1.0.11_20240301_000000.tmp");
    EXPECT_TRUE(atualizador::listar_backups_programa().empty());
}

TEST_F(Copias, RestaurarSemAjudanteFalhaSemLogar) {
    copia_feita("v1.0.10_20240201_000000");
    const auto c = atualizador::listar_backups_programa().at(0);
    try {
        atualizador::restaurar(c, log, programa);
        // Reached only when restaurar returns, which is right only if the helper exists in the
        // program's folder; otherwise it must throw, with the message start checked below.
        if (!fs::exists(atualizador::pasta_programa() / atualizador::NOME_AJUDANTE_VOLTAR)) ADD_FAILURE();
    } catch (const dorvalen::Erro& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Não foi possível iniciar a volta de versão: ", 0), 0u);
        EXPECT_TRUE(linhas.empty());
    }
}

// The helper waits for the program's process, puts the copy back over the
// program folder (files the copy lacks stay) and starts the program again.
TEST_F(Copias, AjudanteEsperaCopiaEReabre) {
    copia_feita("v1.0.10_20240201_000000");
    const fs::path copia = copias / "v1.0.10_20240201_000000";
    escrever(copia / "lib" / "a.dat", "a velha");
    escrever(programa / "so_na_nova.txt", "fica");
    const fs::path marca = amb.raiz() / "reaberto";
    // The script is in the program folder but not in the copy, so it can be started only if the
    // restore keeps files the copy lacks.
    escrever(programa / "abrir.sh", "#!/bin/sh\necho ok > '" + marca.string() + "'\n");
    fs::permissions(programa / "abrir.sh", fs::perms::owner_all);

    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        ::pause();
        ::_exit(0);
    }
    int pausas = 0;
    // Takes the place of the helper's real wait. On the third pause the child is killed and also
    // reaped: until waitpid collects it, a killed child still holds its PID and could pass for
    // running.
    dorvalen::relogio::Substituto r([&](std::chrono::duration<double>) {
        // The program closes after three looks.
        if (++pausas == 3) {
            ::kill(filho, SIGKILL);
            ::waitpid(filho, nullptr, 0);
        }
    });
    EXPECT_EQ(atualizador::voltar_versao(filho, copia, programa, programa / "abrir.sh"), 0);
    EXPECT_EQ(pausas, 3);
    EXPECT_EQ(ler(programa / atualizador::NOME_EXECUTAVEL), "v1.0.10_20240201_000000");
    EXPECT_EQ(ler(programa / "lib" / "a.dat"), "a velha");
    EXPECT_EQ(ler(programa / "so_na_nova.txt"), "fica");
    EXPECT_TRUE(fs::exists(copia / atualizador::NOME_EXECUTAVEL));  // the copy stays
    // The program was started again, detached.
    for (int i = 0; i < 500 && !fs::exists(marca); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ler(marca), "ok\n");
}

TEST_F(Copias, ProgramaAjudanteComArgumentos) {
    const auto r = plataforma::executar({DORVALEN_AJUDANTE_VOLTAR}, std::chrono::seconds(10));
    ASSERT_TRUE(r.iniciado) << r.falha;
    EXPECT_EQ(r.codigo, 2);
    copia_feita("v1.0.10_20240201_000000");
    // The order is PID, copy, program folder, program to start. PID 0 leaves nothing to wait for,
    // and a program to start that does not exist still gives exit code 0 once the copy is back.
    const auto r2 = plataforma::executar({DORVALEN_AJUDANTE_VOLTAR, "0", (copias / "v1.0.10_20240201_000000").string(),
                                          programa.string(), (programa / "nao_ha").string()},
                                         std::chrono::seconds(10));
    EXPECT_EQ(r2.codigo, 0) << r2.erro;
    EXPECT_EQ(ler(programa / atualizador::NOME_EXECUTAVEL), "v1.0.10_20240201_000000");
}

}  // namespace
}  // namespace teste_backup
