#pragma once
// Service health, shared view: every installation reports the state it just
// observed to the maker's web API and reads back a summary of all
// installations over the last 30 minutes.
//
//   farol_global::relatar("nfse", "ok");                  // returns at once
//   auto d = farol_global::consultar();                   // blocks up to 8 s
//   tip += "\n\n" + farol_global::resumo_texto(d, "nfse");
//
// None of these throws.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace farol_global {

// What is reported: these services, in these states ("rede" never).
inline constexpr std::array<std::string_view, 2> SERVICOS{"nfse", "dfe"};
inline constexpr std::array<std::string_view, 3> ESTADOS{"ok", "atencao", "fora"};

// Hands one observation to the background reporter and returns at once.
// Anything but a member of SERVICOS with a member of ESTADOS (exact text)
// is ignored. Reports go out one at a time on the reporter thread
// "farol-relato" (action "status_relato"); replies and failures are dropped,
// nothing is retried. At most a few reports wait: when the queue is full the
// oldest waiting one is dropped. Reports still waiting when the program ends
// are abandoned; the exit neither waits for them nor do they touch anything
// the exit tears down.
void relatar(const std::string& servico, const std::string& estado) noexcept;

// Reports that may wait behind the one being sent.
inline constexpr std::size_t MAX_PENDENTES = 8;

// The summary of all installations (the reply of action "status_global",
// kept whole) when the reply is an object whose "ok" is true; nothing on any
// failure. `timeout` seconds bound connecting and each wait for data.
std::optional<nlohmann::ordered_json> consultar(double timeout = 8.0) noexcept;

// One line for service `servico` of summary `d` (nothing counts as empty):
//   "Todos os clientes Dorvalen: sem dados recentes"
//   "Todos os clientes Dorvalen: fora do ar (F de T com falha nos últimos 30 min)"
//   "Todos os clientes Dorvalen: instabilidade (F de T com falha nos últimos 30 min)"
//   "Todos os clientes Dorvalen: funcionando normalmente (K de T sem falha nos últimos 30 min)"
std::string resumo_texto(const std::optional<nlohmann::ordered_json>& d, const std::string& servico) noexcept;

// Test seam: what the reporter thread runs for one report (the real one posts
// it with cliente_api::api). An empty function restores the real sender.
using Enviador = std::function<void(const std::string& servico, const std::string& estado)>;

}  // namespace farol_global
