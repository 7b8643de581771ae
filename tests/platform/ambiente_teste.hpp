#pragma once
// A private LOCALAPPDATA (and HOME, TMPDIR) for one test, so the stand-in store
// each test fills is its own and the user's folders are never touched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class PastaTemporaria {
public:
    PastaTemporaria() {
        for (const char* v : {"LOCALAPPDATA", "HOME", "TMPDIR"}) {
            const char* atual = getenv(v);
            anteriores_.emplace_back(v, atual ? std::optional<std::string>(atual) : std::nullopt);
        }
        std::string modelo = (std::filesystem::temp_directory_path() / "dorvalen-teste-XXXXXX").string();
        if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
        caminho_ = modelo;
        setenv("LOCALAPPDATA", (caminho_ / "local").c_str(), 1);
        setenv("HOME", (caminho_ / "home").c_str(), 1);
        std::filesystem::create_directories(caminho_ / "home");
        std::filesystem::create_directories(caminho_ / "tmp");
        setenv("TMPDIR", (caminho_ / "tmp").c_str(), 1);
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(v);
        setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    }
    ~PastaTemporaria() {
        std::error_code ec;
        std::filesystem::remove_all(caminho_, ec);
        // Give the folders back, so the next test in the same process starts
        // from the machine's own TMPDIR and not from one just removed.
        for (const auto& [nome, valor] : anteriores_) {
            if (valor) setenv(nome.c_str(), valor->c_str(), 1);
            else unsetenv(nome.c_str());
        }
    }
    const std::filesystem::path& caminho() const { return caminho_; }

private:
    std::filesystem::path caminho_;
    std::vector<std::pair<std::string, std::optional<std::string>>> anteriores_;
};
