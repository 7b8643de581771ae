/*
 * Building an Ambiente creates a uniquely named tree and redirects the process's environment to
 * it; destroying it deletes the tree. Code under test must therefore look up its folders while the
 * object lives. The free functions read and write whole files as raw bytes.
 */
#pragma once
// A private temporary folder per test, with HOME, LOCALAPPDATA and TMPDIR
// pointed into it, so nothing reaches the user's real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace teste {

class Ambiente {
public:
    Ambiente() {
        const char* base = std::getenv("TMPDIR");
        std::string modelo = std::string(base && *base ? base : "/tmp") + "/dorvalen-teste-XXXXXX";
        // mkdtemp writes the final name over the six X's, so it needs the string's own writable
        // buffer.
        if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
        raiz_ = modelo;
        for (const char* p : {"home", "localappdata", "tmp"}) std::filesystem::create_directories(raiz_ / p);
        ::setenv("HOME", (raiz_ / "home").c_str(), 1);
        ::setenv("LOCALAPPDATA", (raiz_ / "localappdata").c_str(), 1);
        ::setenv("TMPDIR", (raiz_ / "tmp").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    ~Ambiente() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(raiz_, ec);
    }
    // A copy would delete the same folder twice.
    Ambiente(const Ambiente&) = delete;
    Ambiente& operator=(const Ambiente&) = delete;

    const std::filesystem::path& raiz() const { return raiz_; }
    std::filesystem::path home() const { return raiz_ / "home"; }

private:
    std::filesystem::path raiz_;
};

// A missing file reads as an empty string.
inline std::string ler_arquivo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void gravar_arquivo(const std::filesystem::path& p, const std::string& conteudo) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << conteudo;
}

// An executable shell script.
inline void gravar_script(const std::filesystem::path& p, const std::string& corpo) {
    gravar_arquivo(p, "#!/bin/sh\n" + corpo);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

}  // namespace teste
