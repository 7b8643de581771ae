#pragma once
// Test seam of the mail transport: how it waits for the socket, so a test
// that moves the program's clock need not wait for a silent peer in real
// time. Production code outside this folder never touches it.
#include <poll.h>

#include <chrono>
#include <functional>

namespace transporte_email {

// Waits up to `limite` for `p` as poll(2) does: > 0 ready (p.revents set),
// 0 nothing yet, < 0 an error in errno. It may return 0 before `limite`: the
// transport reads the clock itself after every wait and waits again.
using Espera = std::function<int(pollfd& p, std::chrono::milliseconds limite)>;
// Replaces the wait; an empty function restores poll(2).
void definir_espera(Espera e);

}  // namespace transporte_email
