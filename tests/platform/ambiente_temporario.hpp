#pragma once
// A private, temporary HOME / LOCALAPPDATA / TMPDIR for one test, removed
// afterwards. Each test gets its own folder, so tests can run in parallel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace teste {

class AmbienteTemporario {
public:
    AmbienteTemporario() {
        std::string modelo = (std::filesystem::temp_directory_path() / "dorvalen-teste-XXXXXX").string();
        if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
        raiz_ = modelo;
        for (const char* v : {"HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "TMPDIR", "XDG_RUNTIME_DIR"}) {
            const char* antigo = std::getenv(v);
            antigos_.emplace_back(v, antigo ? std::optional<std::string>(antigo) : std::nullopt);
        }
        std::filesystem::create_directories(raiz_ / "home");
        std::filesystem::create_directories(raiz_ / "local");
        std::filesystem::create_directories(raiz_ / "tmp");
        ::setenv("HOME", (raiz_ / "home").c_str(), 1);
        ::setenv("LOCALAPPDATA", (raiz_ / "local").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_RUNTIME_DIR");  // print pages go under TMPDIR
        ::setenv("TMPDIR", (raiz_ / "tmp").c_str(), 1);
    }
    ~AmbienteTemporario() {
        for (const auto& [nome, valor] : antigos_) {
            if (valor) ::setenv(nome.c_str(), valor->c_str(), 1);
            else ::unsetenv(nome.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(raiz_, ec);
    }
    AmbienteTemporario(const AmbienteTemporario&) = delete;
    AmbienteTemporario& operator=(const AmbienteTemporario&) = delete;

    const std::filesystem::path& raiz() const { return raiz_; }
    std::filesystem::path home() const { return raiz_ / "home"; }

    // Points LOCALAPPDATA elsewhere: another user's key, as far as data
    // protection can tell.
    void trocar_local_app(const std::string& nome) {
        std::filesystem::create_directories(raiz_ / nome);
        ::setenv("LOCALAPPDATA", (raiz_ / nome).c_str(), 1);
    }

private:
    std::filesystem::path raiz_;
    std::vector<std::pair<std::string, std::optional<std::string>>> antigos_;
};

inline std::string ler_arquivo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void gravar_arquivo(const std::filesystem::path& p, const std::string& conteudo) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << conteudo;
}

}  // namespace teste
