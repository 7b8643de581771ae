/*
 * Handles text as UTF-8 bytes and keeps no state between calls. One decoder, tamanho_sequencia,
 * judges every sequence for validation, repair, counting and trimming, so they agree on what is
 * invalid. ASCII case mapping works byte by byte, and other text goes through ICU.
 */
#include "base/texto.hpp"

#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace dorvalen::texto {

std::string so_digitos(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        if (c >= '0' && c <= '9') r.push_back(c);
    }
    return r;
}

bool eh_espaco(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t tamanho_sequencia(std::string_view s, std::size_t i, char32_t& cp) {
    // The byte is read without a bounds check, so i must be below s.size(). cp is meaningful only
    // when the result is not 0.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t n;
    char32_t minimo;
    // The lead byte gives the length and the top bits. C0 and C1 are left out because they could
    // only start overlong forms, and F5 upwards because they would pass U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; cp = b0 & 0x1F; minimo = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; cp = b0 & 0x0F; minimo = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; cp = b0 & 0x07; minimo = 0x10000; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
        // 0xE9, "é".
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses what the lead byte alone cannot rule out: E0 80 80 decodes to 0, below the 0x800
    // minimum for three bytes, and ED A0 80 to the surrogate 0xD800.
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

char32_t utf8_proximo(std::string_view s, std::size_t& i) {
    char32_t cp = 0;
    const std::size_t n = tamanho_sequencia(s, i, cp);
    if (n == 0) {
        // Skipping a single byte lets a valid sequence right after a bad byte still be found, and
        // guarantees that loops over the text end.
        ++i;
        return 0xFFFD;
    }
    i += n;
    return cp;
}

void utf8_anexar(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::size_t utf8_tamanho(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) utf8_proximo(s, i);
    return n;
}

bool utf8_valido(std::string_view s) {
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = tamanho_sequencia(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_reparar(std::string_view s) {
    if (utf8_valido(s)) return std::string(s);
    std::string r;
    r.reserve(s.size() + 8);
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = tamanho_sequencia(s, i, cp);
        // Each bad byte gets its own U+FFFD, so a cut-off E2 82 at the end gives two.
        if (n == 0) {
            utf8_anexar(r, 0xFFFD);
            ++i;
        } else {
            r.append(s.substr(i, n));
            i += n;
        }
    }
    return r;
}

std::string strip(std::string_view s) {
    std::size_t ini = 0;
    while (ini < s.size()) {
        char32_t cp = 0;
        const std::size_t n = tamanho_sequencia(s, ini, cp);
        if (n == 0 || !eh_espaco(cp)) break;
        ini += n;
    }
    std::size_t fim = s.size();
    while (fim > ini) {
        // Step back to the start of the last sequence.
        std::size_t k = fim - 1;
        while (k > ini && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && fim - k < 4) --k;
        char32_t cp = 0;
        const std::size_t n = tamanho_sequencia(s, k, cp);
        // The sequence must end exactly at fim. In "a" followed by E3 80 80 80, the blank found at
        // k ends one byte early, so the stray last byte stops the trim and everything stays.
        if (n == 0 || k + n != fim || !eh_espaco(cp)) break;
        fim = k;
    }
    return std::string(s.substr(ini, fim - ini));
}

bool em_branco(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t n = tamanho_sequencia(s, i, cp);
        // An invalid byte counts as content, so text holding one is not blank.
        if (n == 0 || !eh_espaco(cp)) return false;
        i += n;
    }
    return true;
}

std::string minusculas_ascii(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        // Bytes of multi-byte sequences are 0x80 or above and never match, so other letters pass
        // unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

std::string maiusculas_ascii(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return r;
}

namespace {
// Unicode case mapping of the root locale; ASCII text takes the fast path.
std::string mudar_caixa(std::string_view s, bool maior) {
    bool ascii = true;
    for (unsigned char c : s) ascii = ascii && c < 0x80;
    if (ascii) return maior ? maiusculas_ascii(s) : minusculas_ascii(s);
    std::string r;
    // ICU decodes invalid bytes as U+FFFD, so the result is valid UTF-8 even when the input is
    // not.
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    (maior ? u.toUpper(icu::Locale::getRoot()) : u.toLower(icu::Locale::getRoot())).toUTF8String(r);
    return r;
}
}  // namespace

std::string minusculas(std::string_view s) { return mudar_caixa(s, false); }
std::string maiusculas(std::string_view s) { return mudar_caixa(s, true); }

std::string hex(std::span<const unsigned char> bytes, bool maiusculas) {
    const char* digitos = maiusculas ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string r;
    r.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High half first: 0x3C gives "3c".
        r.push_back(digitos[c >> 4]);
        r.push_back(digitos[c & 15]);
    }
    return r;
}

std::string codificar_percentual(std::string_view s, std::string_view livres) {
    std::string r;
    r.reserve(s.size());
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        // A zero byte is encoded even if livres lists it. The test is per byte, so with an empty
        // livres a space becomes %20 and "é" becomes %C3%A9.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c != 0 && livres.find(ch) != std::string_view::npos)) {
            r.push_back(ch);
        } else {
            r.push_back('%');
            r += hex(std::span<const unsigned char>(&c, 1), true);
        }
    }
    return r;
}

bool comeca_com(std::string_view s, std::string_view prefixo) { return s.starts_with(prefixo); }
bool termina_com(std::string_view s, std::string_view sufixo) { return s.ends_with(sufixo); }

std::string texto_do_errno(int e) {
    // Local to the call, so threads share no buffer; the returned std::string copies the text
    // before it goes away.
    char area[256];
    // GNU strerror_r: the text, in `area` or in a static string.
    return strerror_r(e, area, sizeof area);
}

}  // namespace dorvalen::texto
