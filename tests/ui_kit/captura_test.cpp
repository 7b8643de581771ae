// Screenshots for review by eye, written to build/ (kit-*.png): the header
// with a few themed widgets, the yes/no question and a tour step. Runs alone, so no other test window covers it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "ambiente_tk.hpp"
#include "ui_kit/cabecalho.hpp"
#include "ui_kit/sim_nao.hpp"
#include "ui_kit/tema.hpp"
#include "ui_kit/tutorial.hpp"

// Draws real widgets on the display and has an external process save the whole screen, so the
// checks prove only that a non-empty file came out; how it looks is left to a person. Both tests
// place the root window first, wait until widgets are mapped, let Tk process its events and only
// then capture, since an earlier shot could miss widgets not yet drawn. The yes/no question blocks
// its caller, so its shot is taken by a callback scheduled while it is open. The declaration here
// gives the spawned process this one's environment.
extern char** environ;

using namespace visual;

namespace {

// `import -window root ARQ`, started from an argument vector.
bool capturar(const std::string& arquivo) {
    // argv will point into these strings, so they must stay alive and unchanged until the spawn
    // call has returned.
    std::vector<std::string> palavras{"import", "-window", "root", arquivo};
    std::vector<char*> argv;
    for (auto& p : palavras) argv.push_back(p.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // No shell is involved, so a path with spaces stays one argument. The call returns an error
    // number directly, zero meaning the child was started.
    if (posix_spawnp(&pid, "import", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    struct stat st {};
    // A clean exit alone is not enough: the file must also exist and hold at least one byte.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(arquivo.c_str(), &st) == 0 && st.st_size > 0;
}

class Captura : public teste_ui::TesteTk {};

}  // namespace

TEST_F(Captura, Cabecalho) {
    Cabecalho c(tk_, ".");
    tk_("label", c.direita() + ".farol", "-text", "● NFS-e  ● NF-e  ● CT-e", "-foreground", "#ffffff");
    tk_("pack", c.direita() + ".farol", "-padx", 8, "-pady", 4);
    tk_("pack", c.caminho(), "-fill", "x");
    tk_("ttk::frame", ".corpo", "-padding", 16);
    tk_("pack", ".corpo", "-fill", "both", "-expand", 1);
    tk_("ttk::label", ".corpo.t", "-text", "Empresas", "-style", "Titulo.TLabel");
    // Brackets and the dollar sign are Tcl syntax; the text is read back below to show that
    // nothing in it was substituted.
    tk_("ttk::label", ".corpo.s", "-text", "ACME [exit] $x — Empresa 😀 Ltda", "-style", "Suave.TLabel");
    tk_("ttk::button", ".corpo.p", "-text", "▶  Baixar notas", "-style", "Primario.TButton");
    tk_("ttk::button", ".corpo.b", "-text", "Parar");
    tk_("pack", ".corpo.t", ".corpo.s", "-anchor", "w", "-pady", 3);
    tk_("pack", ".corpo.p", ".corpo.b", "-side", "left", "-padx", 4);
    mostrar_raiz("1120x240+0+0");
    esperar([&] { return c._win() != 0; });
    tk_.atualizar();
    EXPECT_EQ(tk_(".corpo.s", "cget", "-text"), "ACME [exit] $x — Empresa 😀 Ltda");
    EXPECT_TRUE(capturar(std::string(DORVALEN_BUILD) + "/kit-cabecalho.png"));
}

TEST_F(Captura, PerguntaSimNaoETour) {
    mostrar_raiz("800x500+0+0");
    tk_("ttk::button", ".alvo", "-text", "Adicionar empresa");
    tk_("place", ".alvo", "-x", 40, "-y", 40);
    esperar([&] { return tk_.booleano("winfo", "ismapped", ".alvo"); });
    bool capturou = false;
    observar_perguntas([&](const std::string& d) {
        // The path d is copied because the delayed callback outlives the observer call that
        // received it; the locals can be captured by reference, as sim_nao is still blocking this
        // test.
        tk_.depois(0, [&, d] {
            esperar([&] { return tk_.booleano("winfo", "ismapped", d); });
            tk_.atualizar();
            capturou = capturar(std::string(DORVALEN_BUILD) + "/kit-sim-nao.png");
            // Pressing "no" is what ends the question and makes sim_nao return false; without it
            // the test would stay blocked.
            tk_(d + ".corpo.botoes.nao", "invoke");
        });
    });
    EXPECT_FALSE(sim_nao(tk_, "Excluir empresa",
                         "Excluir \"ACME [exit] $x\" da lista de empresas?\nOs arquivos baixados ficam na pasta.",
                         {std::nullopt, "warning", "no"}));
    // Drops the observer, which refers to this test's local variables.
    observar_perguntas({});
    EXPECT_TRUE(capturou);

    auto t = Tutorial::iniciar(tk_, ".",
                               {{"Suas empresas", "Cadastre aqui cada empresa com o seu certificado digital.",
                                 [] { return std::optional<std::string>(".alvo"); }, AcaoPasso{"Cadastrar agora", [] {}}},
                                {"Baixar", "Busca as notas novas.", {}, {}}});
    tk_.atualizar();
    esperar([&] { return tk_.booleano("winfo", "ismapped", *t->balao); });
    tk_.atualizar();
    EXPECT_TRUE(capturar(std::string(DORVALEN_BUILD) + "/kit-tour.png"));
    t->_encerrar(true);
}
