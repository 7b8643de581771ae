#include "base/chamadas.hpp"

#include <iostream>

namespace dorvalen {

void emitir(const FuncaoLog& log, const std::string& linha) {
    if (log) {
        log(linha);
    } else {
        std::cout << linha << std::endl;
    }
}

}  // namespace dorvalen
