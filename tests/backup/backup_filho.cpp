// A backup or a restore in a process of its own, which kills itself
// (SIGKILL) at a chosen moment, as a crash there would stop it:
//   backup_filho restaurar <archive> <data folder> <configuration file> <N>
//     right after step N of the restore's switch;
//   backup_filho backup <data folder> <archive>
//     once the backup has walked the folder (its archive and database copy
//     being written).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "backup/arquivo_backup.hpp"
#include "base/texto.hpp"
#include "base/troca_pasta_costura.hpp"

int main(int argc, char** argv) {
    const std::string modo = argc > 1 ? argv[1] : "";
    try {
        if (modo == "restaurar" && argc == 6) {
            const int k = std::atoi(argv[5]);
            int n = 0;
            dorvalen::_a_cada_passo_da_troca([&] {
                if (++n == k) ::kill(::getpid(), SIGKILL);
            });
            nfse_core::restaurar_backup(argv[2], argv[3], argv[4], [](const std::string&) {});
            return 0;
        }
        if (modo == "backup" && argc == 4) {
            nfse_core::fazer_backup(argv[2], configuracao::Json::object(), argv[3], {}, false, [](const std::string& l) {
                if (dorvalen::texto::termina_com(l, " arquivo(s) de dados incluídos.")) ::kill(::getpid(), SIGKILL);
            });
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
