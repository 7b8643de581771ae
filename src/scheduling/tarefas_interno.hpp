#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "scheduling/tarefas.hpp"

namespace agendador {

// Runs the tool with `args`: (exit code, standard output then standard
// error, decoded as UTF-8 with bad bytes replaced and line ends as "\n").
// A tool that cannot be started or does not answer in time gives (1, why).
std::pair<int, std::string> _schtasks(const std::vector<std::string>& args);

// "Dorvalen\<company key>[ - <cleaned name>]" (the key: letters A-Z and digits).
std::string _nome_tarefa(const configuracao::Empresa& empresa);

}  // namespace agendador
