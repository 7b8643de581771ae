#include "print/medida.hpp"

#include <array>

#include "base/texto.hpp"

namespace impressao {

namespace {

namespace tx = dorvalen::texto;

// Advance widths of Arial / Helvetica in thousandths of an em, for the
// printable ASCII characters (32-126).
constexpr std::array<short, 95> REGULAR = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // ' ' .. '/'
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556,                                // digits
    278, 278, 584, 584, 584, 556, 1015,                                              // ':' .. '@'
    667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833,                 // A .. M
    722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611,                 // N .. Z
    278, 278, 278, 469, 556, 333,                                                    // '[' .. '`'
    556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833,                 // a .. m
    556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500,                 // n .. z
    334, 260, 334, 584};
constexpr std::array<short, 95> NEGRITO = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556,
    333, 333, 584, 584, 584, 611, 975,
    722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833,
    722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611,
    333, 278, 333, 584, 556, 333,
    556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889,
    611, 611, 611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500,
    389, 280, 389, 584};

// Latin letters with accents take the width of their base letter; anything
// else outside ASCII is reckoned as wide as a capital M, so the estimate errs
// on the tall side.
int milesimos(char32_t c, bool negrito) {
    const auto& t = negrito ? NEGRITO : REGULAR;
    if (c >= 32 && c < 127) return t[c - 32];
    static constexpr std::u32string_view ACENTOS = U"ÀÁÂÃÄÅàáâãäåÇçÈÉÊËèéêëÌÍÎÏìíîïÑñÒÓÔÕÖòóôõöÙÚÛÜùúûüÝýÿ";
    static constexpr std::string_view BASES = "AAAAAAaaaaaaCcEEEEeeeeIIIIiiiiNnOOOOOoooooUUUUuuuuYyy";
    if (const auto p = ACENTOS.find(c); p != std::u32string_view::npos) return t[BASES[p] - 32];
    if (c == U'\u00a0') return t[0];
    if (c == U'º' || c == U'ª' || c == U'°') return 370;
    return 833;
}

double largura_de(std::u32string_view s, double pt, bool negrito) {
    long soma = 0;
    for (char32_t c : s) soma += milesimos(c, negrito);
    return static_cast<double>(soma) / 1000.0 * pt * (25.4 / 72.0);
}

std::u32string decodificar(std::string_view s) {
    std::u32string r;
    for (std::size_t i = 0; i < s.size();) r += tx::utf8_proximo(s, i);
    return r;
}

std::string codificar(std::u32string_view s) {
    std::string r;
    for (char32_t c : s) tx::utf8_anexar(r, c);
    return r;
}

// Greedy wrap of one paragraph (no line breaks inside).
void quebrar_paragrafo(std::u32string_view p, double largura, double pt, bool negrito, std::vector<LinhaTexto>& r) {
    if (p.empty()) {
        r.push_back({"", true});
        return;
    }
    std::size_t ini = 0;  // first character of the current line
    while (ini < p.size()) {
        // Longest run from `ini` that fits, preferring to end after a blank.
        std::size_t fim = ini, ultimo_espaco = std::u32string_view::npos;
        double w = 0;
        while (fim < p.size()) {
            const double wc = largura_de(p.substr(fim, 1), pt, negrito);
            // A blank at the end of a line hangs past the box and never wraps.
            if (p[fim] != U' ' && w + wc > largura) break;
            w += wc;
            if (p[fim] == U' ') ultimo_espaco = fim;
            ++fim;
        }
        if (fim < p.size()) {
            if (ultimo_espaco != std::u32string_view::npos && ultimo_espaco >= ini) fim = ultimo_espaco + 1;
            else if (fim == ini) fim = ini + 1;  // a character wider than the box
        }
        r.push_back({codificar(p.substr(ini, fim - ini)), fim >= p.size()});
        ini = fim;
    }
}

}  // namespace

double largura_mm(std::string_view texto, double pt, bool negrito) {
    return largura_de(decodificar(texto), pt, negrito);
}

std::vector<LinhaTexto> quebrar(std::string_view texto, double largura, double pt, bool negrito) {
    std::vector<LinhaTexto> r;
    const std::u32string s = decodificar(texto);
    std::size_t ini = 0;
    for (;;) {
        const std::size_t nl = s.find(U'\n', ini);
        quebrar_paragrafo(std::u32string_view(s).substr(ini, nl == std::u32string::npos ? nl : nl - ini), largura, pt,
                          negrito, r);
        if (nl == std::u32string::npos) break;
        ini = nl + 1;
    }
    return r;
}

std::string juntar(const std::vector<LinhaTexto>& ls, std::size_t ini, std::size_t fim) {
    std::string r;
    for (std::size_t i = ini; i < fim && i < ls.size(); ++i) {
        r += ls[i].texto;
        if (ls[i].fim_paragrafo && i + 1 < fim) r += '\n';
    }
    return r;
}

std::vector<danfse::Html> distribuir(const std::vector<Bloco>& blocos, double altura, double cab_primeira,
                                    double cab_demais) {
    std::vector<danfse::Html> folhas(1);
    double livre = altura - cab_primeira;
    bool vazia = true;
    auto nova_folha = [&] {
        folhas.emplace_back();
        livre = altura - cab_demais;
        vazia = true;
    };
    for (const Bloco& b : blocos) {
        double total = b.fixo;
        for (double h : b.partes) total += h;
        // Whole on the next sheet rather than cut, when it is one piece or
        // when not even its first part fits here.
        const double primeira = b.fixo + (b.partes.empty() ? 0 : b.partes.front());
        if (!vazia && total > livre && (b.partes.size() <= 1 || primeira > livre)) nova_folha();
        std::size_t ini = 0;
        bool continua = false;
        do {
            std::size_t fim = ini;
            double usado = b.fixo;
            while (fim < b.partes.size() && (fim == ini || usado + b.partes[fim] <= livre)) usado += b.partes[fim++];
            if (fim == ini && !b.partes.empty()) fim = ini + 1;
            folhas.back() += b.desenhar(ini, fim, continua);
            livre -= usado;
            vazia = false;
            ini = fim;
            continua = true;
            if (ini < b.partes.size()) nova_folha();
        } while (ini < b.partes.size());
    }
    return folhas;
}

}  // namespace impressao
