// The backup commands' rules on their own: where a manual backup is refused
// (inside the data folder, however the path is written or linked) and the
// clean-up's message.
#include <gtest/gtest.h>

#include <filesystem>

#include "apoio/apoio_testes.hpp"
#include "application/backups.hpp"

namespace fs = std::filesystem;
using aplicacao::aviso_limpeza;
using aplicacao::dentro_da_pasta;

TEST(DentroDaPasta, NomesInteirosDepoisDeResolvidos) {
    teste::PastaTemporaria tmp("dorvalen-dentro");
    const fs::path raiz = tmp.caminho();
    const fs::path dados = raiz / "dados";
    fs::create_directories(dados / "sub");
    fs::create_directories(raiz / "fora");
    fs::create_directories(raiz / "dados2");
    // A link elsewhere that leads into the data folder, and one in the data
    // folder that leads out of it.
    fs::create_directory_symlink(dados, raiz / "atalho");
    fs::create_directory_symlink(raiz / "fora", dados / "saida");
    const std::string d = dados.string();
    struct Caso {
        std::string destino, pasta;
        bool dentro;
    } casos[] = {
        {(dados / "x.zip").string(), d, true},
        {(dados / "x.zip").string(), d + "/", true},
        {(dados / "sub" / "x.zip").string(), d, true},
        {(dados / "nova" / "mais" / "x.zip").string(), d, true},  // folders not made yet
        {d, d, true},
        {(dados / "sub" / ".." / "x.zip").string(), d, true},
        {(dados / "." / "x.zip").string(), d, true},
        {(raiz / "atalho" / "x.zip").string(), d, true},
        {(raiz / "fora" / "x.zip").string(), (raiz / "atalho").string(), false},
        {(dados / ".." / "fora" / "x.zip").string(), d, false},
        {(dados / "saida" / "x.zip").string(), d, false},
        {(raiz / "dados2" / "x.zip").string(), d, false},  // a name that only starts the same
        {(raiz / "x.zip").string(), d, false},
        {(dados / "x.zip").string(), "", false},
        // A data folder not there yet, named with its last slash: the folder itself is in it.
        {(raiz / "futura").string(), (raiz / "futura").string() + "/", true},
        {(raiz / "futura" / "x.zip").string(), (raiz / "futura").string() + "/", true},
        {(raiz / "futur").string(), (raiz / "futura").string() + "/", false},
    };
    for (const Caso& c : casos) EXPECT_EQ(dentro_da_pasta(c.destino, c.pasta), c.dentro) << c.destino << " em " << c.pasta;
}

TEST(AvisoLimpeza, GigabytesArredondados) {
    constexpr unsigned long long G = 1073741824ull;
    const std::pair<unsigned long long, const char*> casos[] = {
        {G, nullptr}, {G + 1, "1"}, {G * 5 / 2, "2"}, {G * 7 / 2, "4"}, {G * 16 / 10, "2"}, {0, nullptr},
    };
    for (const auto& [bytes, gb] : casos) {
        const std::string t = aviso_limpeza(bytes);
        if (!gb) {
            EXPECT_EQ(t, "") << bytes;
            continue;
        }
        EXPECT_EQ(t, std::string("O Dorvalen apagou um backup automático com defeito e liberou ") + gb +
                         " GB no disco.\n\nSuas notas e o banco de dados não foram alterados.");
    }
}
