#pragma once
// The project's one base for failures meant for the user: what() is a ready
// Portuguese message that a window or a log line can show as it is.
#include <stdexcept>
#include <string>

namespace dorvalen {

class Erro : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Result of a user-facing check: success plus the text to show.
struct Resultado {
    bool ok = false;
    std::string mensagem;
};

}  // namespace dorvalen
