#pragma once
// Test seam: what the tests shorten or move. Production code outside this
// folder never touches it.
#include <chrono>

#include "email/imap.hpp"

namespace leitor_email {

// The wait of every mailbox exchange.
struct OpcoesImap {
    std::chrono::milliseconds tempo{TIMEOUT * 1000};
};
OpcoesImap& opcoes_imap();

}  // namespace leitor_email
