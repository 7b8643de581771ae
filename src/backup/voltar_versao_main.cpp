// dorvalen-voltar-versao PID COPIA PROGRAMA EXECUTAVEL: the way back to a
// saved copy of the program, run after the program has closed itself.
#include "backup/copias_programa.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "uso: dorvalen-voltar-versao PID COPIA PROGRAMA EXECUTAVEL\n");
        return 2;
    }
    return atualizador::voltar_versao(std::strtol(argv[1], nullptr, 10), argv[2], argv[3], argv[4]);
}
