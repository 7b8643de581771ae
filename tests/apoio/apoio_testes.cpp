/*
 * Gives tests temporary folders, environment variables that are put back, and whole-file reads and
 * writes. The two classes that change variables record the old values first and restore them in
 * their destructors through definir, which keeps an unset variable apart from an empty one. The
 * environment belongs to the whole process, so objects that change the same variable must go in
 * the reverse order of their making. Writes and fixture reads throw on failure, while ler_arquivo
 * returns an empty string.
 */
#include "apoio/apoio_testes.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace teste {

namespace {

std::optional<std::string> valor_de(const char* nome) {
    const char* v = ::getenv(nome);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void definir(const std::string& nome, const std::optional<std::string>& valor) {
    if (valor)
        ::setenv(nome.c_str(), valor->c_str(), 1);
    else
        ::unsetenv(nome.c_str());
}

}  // namespace

PastaTemporaria::PastaTemporaria(const std::string& prefixo) {
    std::string modelo = (fs::temp_directory_path() / (prefixo + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and modelo holds the real
    // name afterwards.
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp: " + modelo);
    caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(caminho_, ec);
}

AmbienteTemporario::AmbienteTemporario() {
    // The old values are saved before the first change. pasta_ is already built by now, so its
    // folder lies under the previous TMPDIR.
    for (const char* v : {"HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "TMPDIR", "XDG_RUNTIME_DIR", "http_proxy",
                          "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY"})
        antigos_.emplace_back(v, valor_de(v));
    for (const char* p : {"home", "local", "tmp"}) fs::create_directories(raiz() / p);
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("LOCALAPPDATA", (raiz() / "local").c_str(), 1);
    ::setenv("TMPDIR", (raiz() / "tmp").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(v);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

AmbienteTemporario::~AmbienteTemporario() {
    // This body runs before pasta_ is destroyed, so the variables stop pointing into the folder
    // before it is removed.
    for (const auto& [nome, valor] : antigos_) definir(nome, valor);
}

void AmbienteTemporario::trocar_local_app(const std::string& nome) {
    fs::create_directories(raiz() / nome);
    ::setenv("LOCALAPPDATA", (raiz() / nome).c_str(), 1);
}

// nome_ is declared before antigo_, so it is already filled when valor_de reads it; the parameter
// itself has been moved from.
VariavelTemporaria::VariavelTemporaria(std::string nome, const std::optional<std::string>& valor)
    : nome_(std::move(nome)), antigo_(valor_de(nome_.c_str())) {
    definir(nome_, valor);
}

VariavelTemporaria::~VariavelTemporaria() { definir(nome_, antigo_); }

std::string ler_arquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void gravar_arquivo(const fs::path& p, const std::string& conteudo) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << conteudo;
    // Closing flushes the buffer, so the check below also sees late write errors, besides a failed
    // open.
    f.close();
    if (!f) throw std::runtime_error("não foi possível gravar " + p.string());
}

void gravar_script(const fs::path& p, const std::string& corpo) {
    gravar_arquivo(p, "#!/bin/sh\n" + corpo);
    fs::permissions(p, fs::perms::owner_all);
}

std::string ler_fixture(const std::string& relativo) {
    const fs::path p = fs::path(DORVALEN_FIXTURES) / relativo;
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("fixture ausente: " + p.string());
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace teste
