/*
 * Turns an access key into Code 128 symbol values and draws them as one SVG path. valores_128c
 * reduces the input to the key, _valores_128 picks the code sets and appends check and stop
 * symbols, and barcode128c looks each value up in CODE128 to lay out its bars. An empty value list
 * means nothing can be encoded and leads to an empty text instead of an SVG.
 */
#include "print/codigo128.hpp"
#include "print/codigo128_interno.hpp"

#include "print/celulas_danfe.hpp"
#include "print/formatadores.hpp"

namespace danfe {

// The position in the table is the symbol value, so entries must keep their order. Widths
// alternate bar and space, starting with a bar; the stop pattern has a seventh width so that it
// also ends on one.
const std::array<std::string_view, 107> CODE128 = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312",  "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211",  "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",  "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113",  "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113",  "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",  "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112",  "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112",  "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113",  "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

long _soma_ponderada(const std::vector<int>& vals) {
    long s = 0;
    for (std::size_t i = 1; i < vals.size(); ++i) s += static_cast<long>(i) * vals[i];
    return s;
}

namespace {

constexpr int INICIO_B = 104, INICIO_C = 105, PARADA = 106;
// 99 is a switch only while set B is active; in set C the same value is the digit pair "99". Pairs
// end at 99, so 100 cannot be mistaken for one.
constexpr int MUDA_PARA_C = 99, MUDA_PARA_B = 100;

bool digito(char c) { return c >= '0' && c <= '9'; }

// How many digits follow from `i` on.
std::size_t digitos_desde(std::string_view s, std::size_t i) {
    std::size_t n = 0;
    while (i + n < s.size() && digito(s[i + n])) ++n;
    return n;
}

// Needs two digits at `i` and `i + 1`; callers ensure this through an even length or a run count
// of at least two.
int par(std::string_view s, std::size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); }

// A character of code set B: its ASCII code minus 32.
int em_b(char c) { return c - 32; }

}  // namespace

std::vector<int> _valores_128(std::string_view dados) {
    if (dados.empty()) return {};
    bool com_letra = false;
    for (char c : dados) {
        if (c >= 'A' && c <= 'Z')
            com_letra = true;
        else if (!digito(c))
            return {};
    }
    std::vector<int> v;
    if (!com_letra) {
        std::string d(dados);
        // Set C encodes pairs, so "123" becomes "0123" and gives 1 and 23.
        if (d.size() % 2) d.insert(d.begin(), '0');
        v.push_back(INICIO_C);
        for (std::size_t i = 0; i < d.size(); i += 2) v.push_back(par(d, i));
    } else {
        bool em_c = digitos_desde(dados, 0) >= 4;
        v.push_back(em_c ? INICIO_C : INICIO_B);
        for (std::size_t i = 0; i < dados.size();) {
            const std::size_t n = digitos_desde(dados, i);
            if (em_c) {
                if (n >= 2) {
                    v.push_back(par(dados, i));
                    i += 2;
                } else {
                    // The switch does not advance `i`; the next pass, now in set B, writes the
                    // letter or lone digit.
                    v.push_back(MUDA_PARA_B);
                    em_c = false;
                }
            } else if (n >= 4) {
                // Writing one digit in B leaves an even run for C: the run in "A12345" becomes 1
                // in B, then 23 and 45 in C. Runs under four digits stay in B, as the switch would
                // cost what the pairs save.
                if (n % 2) v.push_back(em_b(dados[i++]));
                v.push_back(MUDA_PARA_C);
                em_c = true;
            } else {
                v.push_back(em_b(dados[i++]));
            }
        }
    }
    // Taken before the stop symbol is added, which must not count. The start value is added
    // unweighted, since the sum skips index 0: "1234" gives 105 + 1×12 + 2×34 = 185, and 185 mod
    // 103 = 82.
    v.push_back(static_cast<int>((v.front() + _soma_ponderada(v)) % 103));
    v.push_back(PARADA);
    return v;
}

std::vector<int> valores_128c(std::string_view numero) { return _valores_128(danfse::_chave(numero)); }

std::string barcode128c(std::string_view numero, double altura_mm) {
    const std::vector<int> vals = valores_128c(numero);
    if (vals.empty()) return {};
    // Every bar is one rectangle of one path: a browser lays out and prints
    // one element per bar code, not one per bar.
    std::string barras = "<path d=\"";
    // `x` counts modules from the first bar and advances over spaces too, though only bars are
    // drawn. Start C, "211232", begins with a bar of 2 at 0 and a bar of 1 at 3.
    int x = 0;
    for (int s : vals) {
        bool barra = true;
        for (char c : CODE128[s]) {
            const int w = c - '0';
            if (barra) {
                const std::string l = std::to_string(w);
                barras += "M" + std::to_string(x) + " 0h" + l + "v10h-" + l + "z";
            }
            x += w;
            barra = !barra;
        }
    }
    // `x` now holds the full symbol width, which sizes the viewBox: "1234" takes four symbols of
    // 11 modules and a stop of 13, so 57, or 77 with the margins.
    barras += "\"/>";
    // Ten modules of quiet zone on each side, as ISO/IEC 15417 asks: with
    // five, scanners miss the start pattern on sheets printed at 200 dpi.
    return "<svg class=\"bc\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-10 0 " + std::to_string(x + 20) +
           " 10\" preserveAspectRatio=\"none\" style=\"height:" + decimal_curto(altura_mm) + "mm\">" + barras +
           "</svg>";
}

}  // namespace danfe
