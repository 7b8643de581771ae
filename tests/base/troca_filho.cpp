// The folder change of cenario_troca.hpp in a process of its own, which
// kills itself (SIGKILL) right after step N: troca_filho <root> <N>.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "base/troca_pasta_costura.hpp"
#include "base/cenario_troca.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int k = std::atoi(argv[2]);
    int n = 0;
    dorvalen::_a_cada_passo_da_troca([&] {
        if (++n == k) ::kill(::getpid(), SIGKILL);
    });
    const std::filesystem::path raiz(argv[1]);
    troca_teste::Cenario c{raiz / "dados", raiz / "fora", {}, {}, {}, {}};
    try {
        troca_teste::trocar(c);
    } catch (...) {
        return 3;
    }
    return 0;
}
