#include "base/chamadas.hpp"

#include <cstdio>
#include <iostream>

#include "base/texto.hpp"

namespace dorvalen {

void emitir(const FuncaoLog& log, const std::string& linha) {
    if (log) {
        log(linha);
    } else {
        std::cout << linha_de_log(linha) << std::endl;
    }
}

std::string linha_de_log(std::string_view msg, QuebraDeLinha quebra) {
    const bool manter = quebra == QuebraDeLinha::mantida;
    std::string r;
    r.reserve(msg.size());
    for (std::size_t i = 0; i < msg.size();) {
        const std::size_t ini = i;
        const char32_t c = texto::utf8_proximo(msg, i);
        char buf[16];
        if (c == U'\n') {
            r += manter ? "\n" : "\\n";
        } else if (c == U'\r' && manter && i < msg.size() && msg[i] == '\n') {
            // CR LF: the line feed ends the line.
        } else if (c == U'\r') {
            r += "\\r";
        } else if (c == U'\t') {
            r += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            r += buf;
        } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            r += buf;
        } else if (c == 0xFFFD && i - ini == 1) {
            texto::utf8_anexar(r, c);  // an invalid byte
        } else {
            r.append(msg.substr(ini, i - ini));
        }
    }
    return r;
}

}  // namespace dorvalen
