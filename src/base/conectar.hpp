#pragma once
// A TCP connection started without blocking and waited for within a time
// limit: the one way the program's own socket clients (the mail connection,
// the look at a server's certificate) connect.
#include <chrono>
#include <functional>

#include <sys/socket.h>

namespace dorvalen {

// Connects the nonblocking socket `fd` to `endereco`. While the connection is
// under way, `esperar_escrita` is called to wait until `fd` can be written: it
// returns true when it can, false when the time is up (or throws, which
// passes on). 0 once connected, else the errno of the failure (ETIMEDOUT when
// the wait gave up). The socket stays nonblocking.
int conectar_socket(int fd, const sockaddr* endereco, socklen_t tamanho, const std::function<bool()>& esperar_escrita);

// The same, waiting with poll(2) for at most `limite` in all.
int conectar_socket(int fd, const sockaddr* endereco, socklen_t tamanho, std::chrono::milliseconds limite);

}  // namespace dorvalen
