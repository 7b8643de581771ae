#pragma once
// What many test programs need around the code under test: a temporary
// folder of their own, a private HOME / LOCALAPPDATA / TMPDIR for one test,
// whole files read and written, and the fixtures under tests/fixtures.
// Linked into every test program (tests/CMakeLists.txt).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace teste {

// A folder of its own under TMPDIR, removed with everything in it when the
// object goes. Throws std::runtime_error when it cannot be made.
class PastaTemporaria {
public:
    explicit PastaTemporaria(const std::string& prefixo = "dorvalen-teste");
    ~PastaTemporaria();
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;

    const std::filesystem::path& caminho() const { return caminho_; }

private:
    std::filesystem::path caminho_;
};

// A temporary folder with HOME, LOCALAPPDATA and TMPDIR pointed into it
// ("home", "local", "tmp"), XDG_DATA_HOME and XDG_RUNTIME_DIR unset (print
// pages go under TMPDIR) and the proxy variables cleared, so nothing a test
// runs reaches the user's files or leaves the machine through a proxy. Every
// variable is given back as it was when the object goes, so the next test in
// the same process starts from the machine's own folders.
class AmbienteTemporario {
public:
    AmbienteTemporario();
    ~AmbienteTemporario();
    AmbienteTemporario(const AmbienteTemporario&) = delete;
    AmbienteTemporario& operator=(const AmbienteTemporario&) = delete;

    const std::filesystem::path& raiz() const { return pasta_.caminho(); }
    std::filesystem::path home() const { return raiz() / "home"; }

    // Points LOCALAPPDATA at another folder under the root: another user's
    // key, as far as data protection can tell.
    void trocar_local_app(const std::string& nome);

private:
    PastaTemporaria pasta_;
    std::vector<std::pair<std::string, std::optional<std::string>>> antigos_;
};

// Sets (or, with nullopt, unsets) one environment variable for the life of
// the object, then gives back what it was.
class VariavelTemporaria {
public:
    VariavelTemporaria(std::string nome, const std::optional<std::string>& valor);
    ~VariavelTemporaria();
    VariavelTemporaria(const VariavelTemporaria&) = delete;
    VariavelTemporaria& operator=(const VariavelTemporaria&) = delete;

private:
    std::string nome_;
    std::optional<std::string> antigo_;
};

// The whole file, bytes unchanged; "" when it cannot be read.
std::string ler_arquivo(const std::filesystem::path& p);
// Writes the file whole, making its folders; throws when it cannot.
void gravar_arquivo(const std::filesystem::path& p, const std::string& conteudo);
// An executable shell script with `corpo` after its "#!/bin/sh" line.
void gravar_script(const std::filesystem::path& p, const std::string& corpo);
// A file under tests/fixtures ("store/nfe.xml"), bytes unchanged; throws
// when it is missing, so a misspelt fixture fails its test by name.
std::string ler_fixture(const std::string& relativo);

}  // namespace teste
