/*
 * Keeps headers in a plain vector and finds them by linear search, so order is preserved. Both
 * constructors and sobreposto() go through definir(), which is what keeps each name at most once;
 * lookup and removal rely on that and stop at the first match.
 */
#include "certificates/cabecalhos.hpp"

#include "base/texto.hpp"

#include <algorithm>

namespace certificado {

bool mesmo_nome(std::string_view a, std::string_view b) {
    // Sizes are compared first, which avoids building two lowered copies for names that cannot
    // match.
    return a.size() == b.size() && dorvalen::texto::minusculas_ascii(a) == dorvalen::texto::minusculas_ascii(b);
}

Cabecalhos::Cabecalhos(std::initializer_list<Par> pares) {
    for (const auto& [n, v] : pares) definir(n, v);
}

Cabecalhos::Cabecalhos(const std::vector<Par>& pares) {
    for (const auto& [n, v] : pares) definir(n, v);
}

void Cabecalhos::definir(std::string_view nome, std::string_view valor) {
    for (auto& p : pares_) {
        if (mesmo_nome(p.first, nome)) {
            p.first = nome;
            p.second = valor;
            return;
        }
    }
    pares_.emplace_back(std::string(nome), std::string(valor));
}

std::optional<std::string> Cabecalhos::obter(std::string_view nome) const {
    for (const auto& p : pares_)
        if (mesmo_nome(p.first, nome)) return p.second;
    return std::nullopt;
}

// Goes through obter(), so a header with an empty value still counts as present.
bool Cabecalhos::contem(std::string_view nome) const { return obter(nome).has_value(); }

bool Cabecalhos::remover(std::string_view nome) {
    auto it = std::find_if(pares_.begin(), pares_.end(), [&](const Par& p) { return mesmo_nome(p.first, nome); });
    if (it == pares_.end()) return false;
    pares_.erase(it);
    return true;
}

Cabecalhos Cabecalhos::sobreposto(const Cabecalhos& por_cima) const {
    // Works on a copy; neither operand changes.
    Cabecalhos r = *this;
    for (const auto& [n, v] : por_cima) r.definir(n, v);
    return r;
}

}  // namespace certificado
