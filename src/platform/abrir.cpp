#include "platform/abrir.hpp"
#include "platform/abrir_costura.hpp"

#include "platform/processo.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

namespace plataforma {

namespace {

std::mutex g_trava;
std::function<bool(const std::string&)> g_abridor;

// xdg-open's absolute path, looked up in the usual place first, then on PATH.
std::string xdg_open() {
    if (::access("/usr/bin/xdg-open", X_OK) == 0) return "/usr/bin/xdg-open";
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "");
    std::string pasta;
    while (std::getline(ss, pasta, ':')) {
        if (pasta.empty() || pasta[0] != '/') continue;
        const std::string c = pasta + "/xdg-open";
        if (::access(c.c_str(), X_OK) == 0) return c;
    }
    return {};
}

}  // namespace

bool abrir_no_shell(const std::string& alvo) {
    {
        std::lock_guard<std::mutex> l(g_trava);
        if (g_abridor) return g_abridor(alvo);
    }
    const std::string programa = xdg_open();
    if (programa.empty()) return false;
    // "--" is not understood by xdg-open; a target that looks like an option
    // is made a path instead.
    const std::string arg = (!alvo.empty() && alvo[0] == '-') ? "./" + alvo : alvo;
    return iniciar_destacado({programa, arg});
}

void definir_abridor_para_teste(std::function<bool(const std::string&)> abridor) {
    std::lock_guard<std::mutex> l(g_trava);
    g_abridor = std::move(abridor);
}

}  // namespace plataforma
