// Screenshots for review by eye, written to build/ (kit-*.png): the header
// with a few themed widgets. Runs alone, so no other test window covers it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "ambiente_tk.hpp"
#include "ui_kit/cabecalho.hpp"
#include "ui_kit/tema.hpp"

extern char** environ;

using namespace visual;

namespace {

// `import -window root ARQ`, started from an argument vector.
bool capturar(const std::string& arquivo) {
    std::vector<std::string> palavras{"import", "-window", "root", arquivo};
    std::vector<char*> argv;
    for (auto& p : palavras) argv.push_back(p.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "import", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    struct stat st {};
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
