// The test programs' update keys and download page, in place of the build's.
#include "backup/chaves_teste.hpp"

#include "backup/atualizador.hpp"
#include "backup/chaves_atualizacao_costura.hpp"

#include <mutex>
#include <stdexcept>

namespace {

// Guards both strings below. The getters return copies, so no caller holds a reference into them
// once the lock is released.
std::mutex g_m;
std::string g_lista;
std::string g_url = teste_atualizacao::URL_PADRAO;

}  // namespace

namespace atualizador {

std::string URL_PERMITIDA() {
    std::lock_guard<std::mutex> g(g_m);
    return g_url;
}

std::string _lista_chaves_atualizacao() {
    std::lock_guard<std::mutex> g(g_m);
    return g_lista;
}

}  // namespace atualizador

namespace teste_atualizacao {

void definir_lista_chaves(std::string lista) {
    std::lock_guard<std::mutex> g(g_m);
    g_lista = std::move(lista);
}

void definir_url_permitida(std::string url) {
    std::lock_guard<std::mutex> g(g_m);
    g_url = std::move(url);
}

Chaves::Chaves(const std::vector<std::string>& chaves_b64, const std::string& url_permitida) {
    std::string lista;
    // Joins the keys with commas and no trailing one: "a" and "b" give "a,b", and no keys give an
    // empty list.
    for (const auto& k : chaves_b64) lista += (lista.empty() ? "" : ",") + k;
    definir_lista_chaves(lista);
    definir_url_permitida(url_permitida);
}

// Goes back to the defaults, not to the values found at construction, so the lifetimes of two such
// objects should not overlap.
Chaves::~Chaves() {
    definir_lista_chaves("");
    definir_url_permitida(URL_PADRAO);
}

}  // namespace teste_atualizacao
