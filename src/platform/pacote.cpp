/*
 * Answers the package query with the no-package code or one stored by a test, counting each call
 * in atomics that need no lock.
 */
#include "platform/pacote.hpp"
#include "platform/pacote_costura.hpp"

#include <atomic>

namespace plataforma {

namespace {
constexpr std::uint32_t APPMODEL_ERROR_NO_PACKAGE = 15700;
std::atomic<std::int64_t> g_resposta{-1};
std::atomic<int> g_consultas{0};
}  // namespace

std::uint32_t consultar_nome_pacote(std::uint32_t* tamanho) {
    ++g_consultas;
    const std::int64_t r = g_resposta.load();
    // A stored answer returns before `tamanho` is touched, so the caller's length stays as it was.
    if (r >= 0) return static_cast<std::uint32_t>(r);
    if (tamanho) *tamanho = 0;
    return APPMODEL_ERROR_NO_PACKAGE;
}

void definir_resposta_pacote_para_teste(std::optional<std::uint32_t> codigo) {
    g_resposta.store(codigo ? static_cast<std::int64_t>(*codigo) : -1);
}

int consultas_pacote() { return g_consultas.load(); }

}  // namespace plataforma
