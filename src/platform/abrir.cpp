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
std::vector<std::string> g_pastas;

std::vector<std::string> pastas_de_busca() {
    {
        std::lock_guard<std::mutex> l(g_trava);
        if (!g_pastas.empty()) return g_pastas;
    }
    std::vector<std::string> r{"/usr/bin"};
    // The program never changes its own environment, so reading it from any
    // thread is safe.
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe)
    std::stringstream ss(path ? path : "");
    for (std::string pasta; std::getline(ss, pasta, ':');)
        if (!pasta.empty() && pasta[0] == '/') r.push_back(pasta);
    return r;
}

// A program's absolute path, looked up in the usual place first, then on PATH.
std::string localizar(const std::string& nome) {
    for (const std::string& pasta : pastas_de_busca()) {
        std::string c = pasta + "/" + nome;
        if (::access(c.c_str(), X_OK) == 0) return c;
    }
    return {};
}

// Runs `programa alvo` and reads its verdict: opened when it ended with 0
// or is still at work after ESPERA_ABRIDOR.
bool abrir_com(const std::string& nome, const std::string& alvo) {
    const std::string programa = localizar(nome);
    if (programa.empty()) return false;
    // The openers take no "--"; a target that looks like an option is made a path instead.
    const std::string arg = (!alvo.empty() && alvo[0] == '-') ? "./" + alvo : alvo;
    const ResultadoInicio r = iniciar_e_aguardar({programa, arg}, ESPERA_ABRIDOR);
    return r.iniciado && (!r.codigo || *r.codigo == 0);
}

std::function<bool(const std::string&)> abridor_de_teste() {
    std::lock_guard<std::mutex> l(g_trava);
    return g_abridor;
}

}  // namespace

bool abrir_no_shell(const std::string& alvo) {
    if (auto f = abridor_de_teste()) return f(alvo);
    return abrir_com("xdg-open", alvo);
}

bool abrir_no_navegador(const std::string& endereco) {
    if (auto f = abridor_de_teste()) return f(endereco);
    for (const char* navegador : {"x-www-browser", "sensible-browser"})
        if (abrir_com(navegador, endereco)) return true;
    return false;
}

void definir_abridor_para_teste(std::function<bool(const std::string&)> abridor) {
    std::lock_guard<std::mutex> l(g_trava);
    g_abridor = std::move(abridor);
}

void definir_pastas_dos_abridores_para_teste(std::vector<std::string> pastas) {
    std::lock_guard<std::mutex> l(g_trava);
    g_pastas = std::move(pastas);
}

}  // namespace plataforma
