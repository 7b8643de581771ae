// dorvalen-schtasks: the scheduler tool the program drives to keep each
// company's scheduled task (see platform/agendador_tarefas.hpp).
#include "config/ajustes.hpp"
#include "platform/agendador_tarefas.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    namespace at = plataforma::agendador_tarefas;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const at::Configuracao cfg{at::pasta_padrao(), ajustes::crontab()};
    std::string saida, erro;
    const int codigo = at::executar_ferramenta(args, cfg, saida, erro);
    std::fwrite(saida.data(), 1, saida.size(), stdout);
    std::fwrite(erro.data(), 1, erro.size(), stderr);
    return codigo;
}
