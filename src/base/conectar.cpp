#include "base/conectar.hpp"

#include <algorithm>
#include <cerrno>

#include <poll.h>

namespace dorvalen {

int conectar_socket(int fd, const sockaddr* endereco, socklen_t tamanho, const std::function<bool()>& esperar_escrita) {
    if (::connect(fd, endereco, tamanho) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    if (!esperar_escrita()) return ETIMEDOUT;
    int erro = 0;
    socklen_t n = sizeof erro;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &n) != 0) return errno;
    return erro;
}

int conectar_socket(int fd, const sockaddr* endereco, socklen_t tamanho, std::chrono::milliseconds limite) {
    using relogio = std::chrono::steady_clock;
    const auto fim = relogio::now() + limite;
    return conectar_socket(fd, endereco, tamanho, [&] {
        for (;;) {
            const auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - relogio::now());
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(resta.count(), 0, 1 << 30)));
            if (r > 0) return true;
            if (r == 0 || errno != EINTR) return false;
        }
    });
}

}  // namespace dorvalen
