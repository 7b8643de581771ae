// The program. "--auto" anywhere on the command line (the whole argument,
// case-sensitive) selects the headless run, which needs no display: it is
// taken out (its first occurrence only) and the rest goes to the run, whose
// result is the exit code. Without it the main window starts.
#include "scheduling/baixar_cli.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Certificate and mail passwords are held in clear while the program
    // runs: no core dump of it may be written, nor may it be traced.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit sem_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &sem_core);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto it = std::find(args.begin(), args.end(), "--auto"); it != args.end()) {
        args.erase(it);
        return baixar_cli::main(args);
    }
    std::fputs("Dorvalen: a janela principal ainda não está disponível nesta versão.\n", stderr);
    return 1;
}
