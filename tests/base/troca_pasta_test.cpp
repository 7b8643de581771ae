// A folder's change in steps: what it moves, what it keeps, and a crash at
// every one of its steps, after which the next opening finds the old files
// whole or the new ones whole.
#include "base/troca_pasta.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/troca_pasta_costura.hpp"
#include "base/cenario_troca.hpp"

namespace troca_teste {
namespace {

using teste::PastaTemporaria;

TEST(TrocaPasta, ConfirmadaPoeTudoNoLugarEGuardaOQueNaoNomeia) {
    PastaTemporaria p;
    const Cenario c = montar(p.caminho());
    trocar(c);
    EXPECT_EQ(arvore(c.alvo), c.depois);
    EXPECT_EQ(arvore(c.fora), c.fora_depois);
    EXPECT_FALSE(fs::exists(c.alvo / dorvalen::PASTA_TROCA));
    EXPECT_EQ(fs::status(c.alvo / "certificados" / "x.pfx").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(dorvalen::troca_pendente(c.alvo));
    EXPECT_EQ(dorvalen::recuperar_troca(c.alvo), dorvalen::Recuperacao::nenhuma);
}

TEST(TrocaPasta, SemConfirmarNadaMudaEOPreparoSome) {
    PastaTemporaria p;
    const Cenario c = montar(p.caminho());
    {
        dorvalen::TrocaPasta t(c.alvo);
        auto f = t.criar("xml/a.xml", 0644);
        f.escrever("a novo");
        f.fechar();
        EXPECT_TRUE(dorvalen::troca_pendente(c.alvo));
        // One change at a time in a folder.
        EXPECT_THROW(dorvalen::TrocaPasta{c.alvo}, dorvalen::ErroArquivo);
    }
    EXPECT_EQ(arvore(c.alvo), c.antes);
}

// A full disk while staging: the error names the file where it was going,
// and nothing of the folder changed once the staging is gone.
TEST(TrocaPasta, DiscoCheioAoPreparar) {
    PastaTemporaria p;
    const Cenario c = montar(p.caminho());
    struct Volta {
        ~Volta() { dorvalen::_limitar_gravacao_da_troca(std::nullopt); }
    } volta;
    dorvalen::_limitar_gravacao_da_troca(10);
    try {
        dorvalen::TrocaPasta t(c.alvo);
        auto f = t.criar("xml/a.xml", 0644);
        f.escrever("0123456789abcdef");
        ADD_FAILURE() << "written past the limit";
    } catch (const dorvalen::ErroArquivo& e) {
        EXPECT_EQ(e.erro(), ENOSPC);
        EXPECT_EQ(e.caminho(), c.alvo / "xml" / "a.xml");
        EXPECT_EQ(std::string(e.what()), "Não foi possível gravar o arquivo " + (c.alvo / "xml" / "a.xml").string() +
                                             ": disco cheio.");
    }
    EXPECT_EQ(arvore(c.alvo), c.antes);
}

// A name the folder holds as a folder cannot take a staged file: the step
// fails, the journal stays, and once the way is clear the next recovery
// finishes the change.
TEST(TrocaPasta, PassoQueFalhaFicaParaAProximaAbertura) {
    PastaTemporaria p;
    const Cenario c = montar(p.caminho());
    fs::create_directories(c.alvo / "xml" / "c.xml");
    EXPECT_THROW(trocar(c), dorvalen::ErroArquivo);
    EXPECT_TRUE(dorvalen::troca_pendente(c.alvo));
    EXPECT_EQ(ler(c.fora / "config.json"), "config velha");
    fs::remove(c.alvo / "xml" / "c.xml");
    EXPECT_EQ(dorvalen::recuperar_troca(c.alvo), dorvalen::Recuperacao::concluida);
    EXPECT_EQ(arvore(c.alvo), c.depois);
    EXPECT_EQ(arvore(c.fora), c.fora_depois);
}

// The change killed (SIGKILL, in a child) after each of its steps in turn:
// the recovery leaves the old files whole before the journal and the new
// ones whole after it, never a mix, and no staging.
TEST(TrocaPasta, MortaEmCadaPassoRecuperaInteira) {
    PastaTemporaria p;
    int passos = 0;
    {
        const Cenario c = montar(p.caminho() / "contagem");
        dorvalen::_a_cada_passo_da_troca([&] { ++passos; });
        trocar(c);
        dorvalen::_a_cada_passo_da_troca({});
    }
    ASSERT_GT(passos, 10);
    bool viu_antes = false, viu_depois = false;
    for (int k = 1; k <= passos; ++k) {
        SCOPED_TRACE("morta no passo " + std::to_string(k));
        const Cenario c = montar(p.caminho() / std::to_string(k));
        // A program of its own: the killed process is a whole one, as the
        // program's would be.
        const std::string raiz = (p.caminho() / std::to_string(k)).string(), passo = std::to_string(k);
        const pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            ::execl(DORVALEN_TROCA_FILHO, DORVALEN_TROCA_FILHO, raiz.c_str(), passo.c_str(), nullptr);
            ::_exit(127);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
        ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) << estado;
        const dorvalen::Recuperacao r = dorvalen::recuperar_troca(c.alvo);
        EXPECT_NE(r, dorvalen::Recuperacao::nenhuma);
        EXPECT_FALSE(fs::exists(c.alvo / dorvalen::PASTA_TROCA));
        const auto obtido = arvore(c.alvo);
        const auto fora = arvore(c.fora);
        if (obtido == c.antes) {
            viu_antes = true;
            EXPECT_EQ(r, dorvalen::Recuperacao::desfeita);
            // What the change staged outside stays for the start's clean-up.
            EXPECT_EQ(fora.at("config.json"), "config velha");
        } else {
            // Killed once the journal was gone only the staging is left to clear.
            viu_depois = true;
            EXPECT_EQ(obtido, c.depois);
            EXPECT_EQ(fora, c.fora_depois);
        }
    }
    EXPECT_TRUE(viu_antes && viu_depois);
}

}  // namespace
}  // namespace troca_teste
