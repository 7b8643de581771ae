// Linked into every window test program. Under scripts/telas (as
// scripts/test and scripts/ci-build run the suite) the test takes one of the
// virtual X displays it started for the whole process: the first one whose
// lock it gets, so two window tests never share a display. Without them the
// test keeps the DISPLAY it was given.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] const int g_tela_propria = [] {
    const char* telas = std::getenv("DORVALEN_TELAS");
    const char* travas = std::getenv("DORVALEN_TELAS_TRAVAS");
    if (!telas || !travas) return -1;
    // A child of a test that holds a display (a death test runs the program
    // again) shares its parent's: the parent only waits for it, and waiting
    // for a lock of its own could wait for the parent's.
    if (std::getenv("DORVALEN_TELA_TOMADA")) return -1;
    std::vector<std::string> numeros;
    std::istringstream lista(telas);
    for (std::string n; lista >> n;) numeros.push_back(n);
    if (numeros.empty()) return -1;
    // First without waiting, starting at a display of its own so tests
    // starting together try different ones; then waiting for the first.
    const std::size_t inicio = static_cast<std::size_t>(::getpid()) % numeros.size();
    for (const int modo : {LOCK_EX | LOCK_NB, LOCK_EX}) {
        for (std::size_t k = 0; k < numeros.size(); ++k) {
            const std::string& n = numeros[(inicio + k) % numeros.size()];
            const int fd = ::open((std::string(travas) + "/tela-" + n).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            if (::flock(fd, modo) == 0) {
                ::setenv("DISPLAY", (":" + n).c_str(), 1);
                ::setenv("DORVALEN_TELA_TOMADA", n.c_str(), 1);
                return fd;  // held until the process ends
            }
            ::close(fd);
            if (modo == LOCK_EX) break;
        }
    }
    return -1;
}();

}  // namespace
