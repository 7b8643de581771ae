#pragma once
// What the window's benchmarks share: boxes that answer nothing, a home of
// their own, and stores made by another process.
#include "main_window/dialogos.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace bench {

struct DialogosMudos : janela::Dialogos {
    void info(const std::string&, const std::string&) override {}
    void aviso(const std::string&, const std::string&) override {}
    void erro(const std::string& t, const std::string& m) override { std::fprintf(stderr, "%s: %s\n", t.c_str(), m.c_str()); }
    bool sim_nao(const std::string&, const std::string&) override { return false; }
    std::optional<std::string> escolher_pasta(const std::string&) override { return std::nullopt; }
};

// A new temporary folder, made the run's HOME (below it), local application
// data and temporary folder.
inline std::filesystem::path pasta_da_janela() {
    std::string modelo = (std::filesystem::temp_directory_path() / "dorvalen-bench-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
    const std::filesystem::path raiz = modelo;
    std::filesystem::create_directories(raiz / "home");
    ::setenv("HOME", (raiz / "home").c_str(), 1);
    ::setenv("LOCALAPPDATA", (raiz / "local").c_str(), 1);
    ::setenv("TMPDIR", raiz.c_str(), 1);
    return raiz;
}

// Runs `preparar` in a child process, so that this process's memory is the
// window's alone; throws when it fails.
inline void em_processo_filho(const std::function<void()>& preparar, const char* nome) {
    const pid_t filho = ::fork();
    if (filho == 0) {
        preparar();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    int status = 0;
    if (filho < 0 || ::waitpid(filho, &status, 0) != filho || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(nome);
}

}  // namespace bench
