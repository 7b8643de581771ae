#pragma once
// One scheduled task per company with an active schedule, kept through the
// scheduler's command-line tool (our dorvalen-schtasks here): create or
// replace, delete a company's tasks, list the program's tasks, the legacy
// all-companies task, and the scheduler's console.
#include "base/erros.hpp"
#include "config/registros.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agendador {

// The scheduler folder that holds every task of the program.
inline constexpr std::string_view PASTA_TAREFAS = "Dorvalen";
// The single all-companies task left at the root by earlier versions.
inline constexpr std::string_view TAREFA_ANTIGA = "DADo-Zovurure-Zuva";
// CREATE_NO_WINDOW of the Windows process start; nothing to do here.
inline constexpr unsigned long SEM_JANELA = 134217728;
// How long one call of the tool may take before it is given up.
inline constexpr std::chrono::seconds LIMITE_FERRAMENTA{120};

// Full paths ("\Dorvalen\…") of the program's tasks as the tool lists them,
// each once, sorted; empty when the listing fails.
std::vector<std::string> tarefas_existentes();

// Deletes every task of the company with this CNPJ/CPF (in any case, masked
// or not; by its key, never a longer key that begins with it). Never fails;
// a value without a key deletes nothing.
void remover(std::string_view cnpj);

// Replaces the company's task by one made from its schedule and, when
// `pasta_base` is given, writes its command file there. Never raises.
dorvalen::Resultado aplicar(const configuracao::Empresa& empresa,
                            const std::optional<std::filesystem::path>& pasta_base = std::nullopt);

bool existe_tarefa_antiga();
bool remover_tarefa_antiga();

// Opens the scheduler's console (here: the folder the tool keeps its tasks in).
void abrir_agendador();

}  // namespace agendador
