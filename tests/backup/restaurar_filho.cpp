// A restore in a process of its own, which kills itself (SIGKILL) right
// after step N of its switch, as a crash there would stop it:
// restaurar_filho <archive> <data folder> <configuration file> <N>.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "backup/arquivo_backup.hpp"
#include "base/troca_pasta_costura.hpp"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const int k = std::atoi(argv[4]);
    int n = 0;
    dorvalen::_a_cada_passo_da_troca([&] {
        if (++n == k) ::kill(::getpid(), SIGKILL);
    });
    try {
        nfse_core::restaurar_backup(argv[1], argv[2], argv[3], [](const std::string&) {});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
