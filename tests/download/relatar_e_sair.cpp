// A program that reports three states and exits while the first is still
// being sent: it says "pronto" once the reports are handed over, and exits
// (code 0) when a byte arrives on the FIFO named by its argument. The exit
// itself gets 20 s, after which SIGALRM ends it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "download/farol_global.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    farol_global::relatar("nfse", "ok");
    farol_global::relatar("dfe", "fora");
    farol_global::relatar("nfse", "atencao");
    std::puts("pronto");
    std::fflush(stdout);
    const int fifo = ::open(argv[1], O_RDONLY);
    if (fifo < 0) return 3;
    char c;
    if (::read(fifo, &c, 1) != 1) return 4;
    ::alarm(20);
    std::exit(0);
}
