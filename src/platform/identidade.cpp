/*
 * Keeps the latest identity and a count of the calls that set it under one mutex, and hands out
 * copies so callers hold no reference into shared state.
 */
#include "platform/identidade.hpp"

#include <mutex>

namespace plataforma {

namespace {
std::mutex m;
std::optional<std::string> identidade;
int definicoes = 0;
}  // namespace

void definir_identidade_aplicacao(std::string_view id) {
    std::lock_guard<std::mutex> g(m);
    identidade = std::string(id);
    ++definicoes;
}

std::optional<std::string> identidade_aplicacao() {
    std::lock_guard<std::mutex> g(m);
    return identidade;
}

int definicoes_identidade() {
    std::lock_guard<std::mutex> g(m);
    return definicoes;
}

}  // namespace plataforma
