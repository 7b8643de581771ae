#include "base/pastas.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace plataforma {

namespace {
const char* variavel(const char* nome) {
    const char* v = std::getenv(nome);
    return (v && *v) ? v : nullptr;
}
}  // namespace

std::filesystem::path pasta_usuario() {
    if (const char* h = variavel("HOME")) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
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
