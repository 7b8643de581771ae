#pragma once
// Pieces of the generated documents and rows the store's benchmarks share.
#include <random>
#include <string>
#include <vector>

namespace bench {

// Fifty registered companies' CNPJs.
inline const std::vector<std::string>& empresas() {
    static const std::vector<std::string> e = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 50; ++i) v.push_back("1234567800" + std::to_string(1000 + i));
        return v;
    }();
    return e;
}

// `n` random decimal digits.
inline std::string digitos(std::mt19937& g, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + g() % 10));
    return s;
}

// `i` in `largura` digits, zeros in front.
inline std::string numero_fixo(long i, int largura) {
    std::string s = std::to_string(i);
    return std::string(static_cast<std::size_t>(largura) - s.size(), '0') + s;
}

}  // namespace bench
