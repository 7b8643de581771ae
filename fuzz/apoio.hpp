#pragma once
// What every fuzz target shares: a private temporary home, data and
// application-data folder for the whole run (the user's own are never
// touched), a maker web-API address on a closed local port (no report ever
// leaves the machine), and pauses that return at once.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"

namespace fuzz {

inline const std::filesystem::path& raiz() {
    static const std::filesystem::path pasta = [] {
        std::string modelo = (std::filesystem::temp_directory_path() / "dorvalen-fuzz-XXXXXX").string();
        if (!::mkdtemp(modelo.data())) std::abort();
        const std::filesystem::path r(modelo);
        for (const char* n : {"home", "local", "dados"}) std::filesystem::create_directories(r / n);
        ::setenv("HOME", (r / "home").c_str(), 1);
        ::setenv("LOCALAPPDATA", (r / "local").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (r / "local").c_str(), 1);
        ::setenv("DORVALEN_CRONTAB", "/dev/null", 1);
        ::setenv("DORVALEN_API", "https://127.0.0.1:9/api/", 1);
        dorvalen::relogio::definir_pausa([](std::chrono::duration<double>) {});
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(raiz(), ec);
        });
        return r;
    }();
    return pasta;
}

inline std::filesystem::path dados() { return raiz() / "dados"; }

inline void gravar(const std::filesystem::path& arq, std::string_view bytes) {
    std::filesystem::create_directories(arq.parent_path());
    std::ofstream f(arq, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string_view como_texto(const unsigned char* d, std::size_t n) {
    return {reinterpret_cast<const char*>(d), n};
}

}  // namespace fuzz
