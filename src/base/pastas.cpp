#include "base/pastas.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace plataforma {

namespace {
const char* variavel(const char* nome) {
    // The program never changes its own environment, so reading it from any
    // thread is safe.
    const char* v = std::getenv(nome);  // NOLINT(concurrency-mt-unsafe)
    return (v && *v) ? v : nullptr;
}
}  // namespace

std::filesystem::path pasta_usuario() {
    if (const char* h = variavel("HOME")) return h;
    // getpwuid_r: getpwuid's record is shared by every thread.
    passwd registro{};
    passwd* pw = nullptr;
    std::vector<char> area(16384);
    if (getpwuid_r(getuid(), &registro, area.data(), area.size(), &pw) == 0 && pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path local_appdata_variavel() {
    if (const char* v = variavel("LOCALAPPDATA")) return v;
    return {};
}

std::filesystem::path pasta_local_app() {
    if (const char* v = variavel("LOCALAPPDATA")) return v;
    if (const char* v = variavel("XDG_DATA_HOME")) return v;
    return pasta_usuario() / ".local" / "share";
}

std::filesystem::path pasta_temporaria() {
    if (const char* v = variavel("TMPDIR")) return v;
    return "/tmp";
}

}  // namespace plataforma
