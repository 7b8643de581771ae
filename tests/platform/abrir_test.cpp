// The shell's open action and the web browser behind it, against stand-in
// openers (shell scripts) that note what they were given and answer with
// an exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/abrir.hpp"
#include "platform/abrir_costura.hpp"
#include "apoio/apoio_testes.hpp"

namespace fs = std::filesystem;

namespace {

class Abridores : public ::testing::Test {
protected:
    void SetUp() override {
        pasta = amb.raiz() / "bin";
        fs::create_directories(pasta);
        plataforma::definir_pastas_dos_abridores_para_teste({pasta.string()});
    }
    void TearDown() override { plataforma::definir_pastas_dos_abridores_para_teste({}); }

    // An opener named `nome` that appends "nome alvo" to the notes and ends with `codigo`.
    void abridor(const std::string& nome, int codigo) {
        const fs::path p = pasta / nome;
        std::ofstream(p) << "#!/bin/sh\nprintf '%s %s\\n' '" << nome << "' \"$*\" >> '" << notas_arq().string()
                         << "'\nexit " << codigo << "\n";
        ::chmod(p.c_str(), 0755);
    }
    fs::path notas_arq() const { return amb.raiz() / "notas.txt"; }
    std::string notas() const {
        std::ifstream f(notas_arq());
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    teste::AmbienteTemporario amb;
    fs::path pasta;
};

}  // namespace

TEST_F(Abridores, ShellLeOCodigoDeSaidaDoXdgOpen) {
    struct Caso {
        std::optional<int> codigo;  // none: no xdg-open at all
        bool abriu;
    } casos[] = {{0, true}, {3, false}, {4, false}, {std::nullopt, false}};
    for (const auto& c : casos) {
        fs::remove(pasta / "xdg-open");
        fs::remove(notas_arq());
        if (c.codigo) abridor("xdg-open", *c.codigo);
        EXPECT_EQ(plataforma::abrir_no_shell("/tmp/página 1.html"), c.abriu) << c.codigo.value_or(-1);
        EXPECT_EQ(notas(), c.codigo ? "xdg-open /tmp/página 1.html\n" : "");
    }
    // A target that looks like an option reaches the opener as a path.
    fs::remove(notas_arq());
    abridor("xdg-open", 0);
    EXPECT_TRUE(plataforma::abrir_no_shell("-x.html"));
    EXPECT_EQ(notas(), "xdg-open ./-x.html\n");
}

TEST_F(Abridores, NavegadorXWwwBrowserDepoisSensibleBrowser) {
    const std::string endereco = "file:///tmp/p%C3%A1gina.html";
    struct Caso {
        std::optional<int> x_www, sensible;
        bool abriu;
        std::string chamados;
    } casos[] = {
        {0, 0, true, "x-www-browser " + endereco + "\n"},
        {1, 0, true, "x-www-browser " + endereco + "\nsensible-browser " + endereco + "\n"},
        {std::nullopt, 0, true, "sensible-browser " + endereco + "\n"},
        {1, 1, false, "x-www-browser " + endereco + "\nsensible-browser " + endereco + "\n"},
        {std::nullopt, std::nullopt, false, ""},
    };
    for (const auto& c : casos) {
        fs::remove(pasta / "x-www-browser");
        fs::remove(pasta / "sensible-browser");
        fs::remove(notas_arq());
        if (c.x_www) abridor("x-www-browser", *c.x_www);
        if (c.sensible) abridor("sensible-browser", *c.sensible);
        EXPECT_EQ(plataforma::abrir_no_navegador(endereco), c.abriu) << c.chamados;
        EXPECT_EQ(notas(), c.chamados);
    }
}
