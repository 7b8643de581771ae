/*
 * Turns raw field values into the text printed on the sheets: escaped HTML, numbers in Brazilian
 * notation, dates, and masked documents, phones and codes. Amounts and percentages pass through
 * _num, which rejects what is not a plain decimal, then through fixo, and only at the end get the
 * decimal comma. Most codes go through mascara, which picks a pattern by the number of digits.
 * Missing values usually become "-", and text of an unexpected shape is shown in a simpler form
 * instead of raising an error. Apart from _e, html and _v, the formatters do not escape their
 * result.
 */
#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "base/identificadores.hpp"
#include "base/texto.hpp"

namespace danfse {

namespace tx = dorvalen::texto;

// Goes byte by byte, and the bytes of multi-byte UTF-8 characters match no case and pass
// unchanged. Quotes are replaced too, so the result also fits inside a quoted attribute. It must
// run once per text: a second pass turns "&amp;" into "&amp;amp;".
std::string _e(std::string_view x) {
    std::string r;
    r.reserve(x.size() + 8);
    for (char c : x) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            case '\'': r += "&#x27;"; break;
            default: r += c;
        }
    }
    return r;
}

Html html(std::string_view texto) { return Html::confiavel(_e(texto)); }

// Blank text prints as a dash, so the result is not empty and a cell keeps its line.
std::string _v(std::string_view x) { return tx::em_branco(x) ? std::string("-") : _e(x); }
std::string _v(const std::optional<std::string>& x) { return x ? _v(std::string_view(*x)) : std::string("-"); }

namespace {

// Optional sign, digits with one optional point, optional exponent: the
// plain decimal forms a fiscal document may hold.
bool forma_decimal(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t dig = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++dig;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++dig;
    }
    // Digits on both sides of the point are counted together: "5." and ".5" pass, while "-" and
    // "." fail.
    if (dig == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    // Anything left over, such as a unit or a second point, rejects the text.
    return i == s.size();
}

std::string so_digitos(std::string_view s) { return tx::so_digitos(s); }

// Takes the digits of `entrada` and fills the pattern listed for their count: with {8,
// "NNNNN-NNN"}, "12345678" gives "12345-678". Each pattern must have as many N as its number says,
// since each N consumes one digit. No digits give "-", and a count without a pattern gives the
// bare digits.
std::string mascara(std::string_view entrada, std::initializer_list<std::pair<std::size_t, std::string_view>> formas) {
    std::string d = so_digitos(entrada);
    if (d.empty()) return "-";
    for (const auto& [n, forma] : formas) {
        if (d.size() != n) continue;
        std::string r;
        std::size_t k = 0;
        for (char c : forma) r += (c == 'N') ? d[k++] : c;
        return r;
    }
    return d;
}

}  // namespace

std::optional<double> _num(std::string_view x) {
    std::string s = tx::strip(x);
    if (s.empty()) return std::nullopt;
    // The comma is taken as the decimal mark. "1234,5" reads as 1234.5, but "1.234,56" turns into
    // "1.234.56", whose second point makes forma_decimal refuse it.
    for (char& c : s)
        if (c == ',') c = '.';
    if (!forma_decimal(s)) return std::nullopt;
    const char* ini = s.data();
    // from_chars accepts a minus sign but not a plus, so the plus is skipped.
    if (*ini == '+') ++ini;
    double v = 0;
    auto [p, ec] = std::from_chars(ini, s.data() + s.size(), v);
    if (p != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Underflow (a negative exponent) reads as zero; overflow is no
        // finite number.
        const auto e = s.find_first_of("eE");
        // "1e-400" gives 0 and "1e400" gives no value. Reading s[e + 1] is within the text because
        // forma_decimal requires digits after the exponent letter.
        return (e != std::string::npos && s[e + 1] == '-') ? std::optional<double>(0.0) : std::nullopt;
    }
    if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Lets the number overloads share the rule of the text ones: NaN and infinity count as no value.
std::optional<double> _num(std::optional<double> x) {
    if (!x || !std::isfinite(*x)) return std::nullopt;
    return x;
}

std::string fixo(double v, int casas) {
    // The largest finite double has 309 digits before the point, so there is room for it with its
    // sign and up to 89 decimals.
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, casas);
    if (ec != std::errc()) return "0";
    std::string r(buf, p);
    // A value that rounds to zero is zero, without a sign (-0.001 is "0.00").
    if (r[0] == '-' && r.find_first_not_of("-0.") == std::string::npos) r.erase(0, 1);
    return r;
}

// Expects a point as decimal mark, as fixo writes it. Sign and decimals are copied untouched, and
// a separator goes in wherever a multiple of three digits remains: "-1234567.80" with ',' becomes
// "-1,234,567.80".
std::string agrupar_milhar(const std::string& f, char sep) {
    std::size_t ini = (!f.empty() && f[0] == '-') ? 1 : 0;
    std::size_t fim = f.find('.');
    if (fim == std::string::npos) fim = f.size();
    std::string r = f.substr(0, ini);
    const std::size_t n = fim - ini;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) r += sep;
        r += f[ini + i];
    }
    r += f.substr(fim);
    return r;
}

namespace {

// "1234.5" -> "1.234,50" (2 decimals, grouped, decimal comma).
std::string brl(double v) {
    std::string g = agrupar_milhar(fixo(v, 2), ',');
    // Swaps both marks in one pass; replacing one after the other would merge them.
    for (char& c : g) c = (c == ',') ? '.' : (c == '.') ? ',' : c;
    return g;
}

}  // namespace

// `zero` is the text for a missing value, not for the number zero, which prints as "R$ 0,00".
std::string _rs(std::optional<double> x, std::string_view zero) {
    const auto n = _num(x);
    if (!n) return std::string(zero);
    return "R$ " + brl(*n);
}
std::string _rs(std::string_view x, std::string_view zero) {
    const auto n = _num(x);
    return n ? _rs(n, zero) : std::string(zero);
}

// The number is printed as it stands, without multiplying by 100: 5 gives "5,00%".
std::string _pct(std::optional<double> x) {
    const auto n = _num(x);
    if (!n) return "-";
    std::string f = fixo(*n, 2);
    for (char& c : f)
        if (c == '.') c = ',';
    return f + "%";
}
std::string _pct(std::string_view x) { return _pct(_num(x)); }

// Counts characters, not bytes, so that the cut does not split an accented letter. A shorter text
// comes back whole.
std::string prefixo_utf8(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) tx::utf8_proximo(s, i);
    return std::string(s.substr(0, i));
}

std::string _data(std::string_view iso) {
    const std::string p = prefixo_utf8(iso, 10);
    // Ten bytes that are also ten characters mean plain ASCII, which makes the fixed positions
    // below valid: YYYY-MM-DD becomes DD/MM/YYYY. Other text is shown as its first ten characters.
    if (p.size() == 10 && tx::utf8_tamanho(p) == 10 && p[4] == '-')
        return p.substr(8, 2) + "/" + p.substr(5, 2) + "/" + p.substr(0, 4);
    return p.empty() ? std::string("-") : p;
}

std::string _datahora(std::string_view iso) {
    if (tx::utf8_tamanho(iso) >= 19 && iso.size() > 4 && iso[4] == '-') {
        // Characters 12 to 19 (one-based): the time as written.
        std::size_t i = 0;
        // Steps over the date and its separator. A zone offset after the time is dropped and the
        // hour is not converted.
        for (int k = 0; k < 11; ++k) tx::utf8_proximo(iso, i);
        const std::string hora = prefixo_utf8(iso.substr(i), 8);
        return _data(iso) + " " + hora;
    }
    return _data(iso);
}

std::string _doc(std::string_view d) {
    // A number that IdFiscal accepts gets its own mask; the rest is masked by digit count alone.
    if (const std::string id = dorvalen::IdFiscal::com_forma_valida(d); !id.empty())
        return dorvalen::mascarar_documento(id);
    return mascara(d, {{14, "NN.NNN.NNN/NNNN-NN"}, {11, "NNN.NNN.NNN-NN"}});
}

std::string _chave(std::string_view texto) {
    std::string n = dorvalen::ChaveAcesso::normalizar(texto);
    // Only 44 or 50 digits or capital letters count as a key. Anything else falls back to the
    // digits of the original text, whatever their number.
    bool forma = n.size() == 44 || n.size() == 50;
    for (std::size_t i = 0; forma && i < n.size(); ++i)
        forma = (n[i] >= '0' && n[i] <= '9') || (n[i] >= 'A' && n[i] <= 'Z');
    return forma ? n : so_digitos(texto);
}

// The order of the tests matters, as each one removes a case that the next would misread. Ten or
// eleven digits starting with 55 are not taken for a country code, since 55 is an area code too.
// "551133334444" has twelve and gives "+55 (11) 3333-4444".
std::string _fone(std::string_view f) {
    const std::string t = tx::strip(f);
    std::string d = so_digitos(t);
    // Country code 55 (written "+55" or not) before an area code and number.
    if ((d.size() == 12 || d.size() == 13) && d.rfind("55", 0) == 0) return "+55 " + _fone(d.substr(2));
    // Another country's number keeps its own grouping unknown: its digits.
    if (!t.empty() && t[0] == '+') return "+" + d;
    // The non-geographic numbers (0800 and the like) keep their leading zero;
    // before an area code a zero is the trunk prefix, dropped.
    if (d.size() == 11 && (d.rfind("0800", 0) == 0 || d.rfind("0300", 0) == 0 || d.rfind("0303", 0) == 0 ||
                           d.rfind("0500", 0) == 0 || d.rfind("0900", 0) == 0))
        return mascara(d, {{11, "NNNN NNN NNNN"}});
    // "01133334444" loses its zero and prints as "(11) 3333-4444".
    if ((d.size() == 11 || d.size() == 12) && d[0] == '0') d.erase(0, 1);
    return mascara(d, {{8, "NNNN-NNNN"}, {9, "NNNNN-NNNN"}, {10, "(NN) NNNN-NNNN"}, {11, "(NN) NNNNN-NNNN"}});
}
// In this and the next three, a code of any other length is shown as bare digits.
std::string _cep(std::string_view c) { return mascara(c, {{8, "NNNNN-NNN"}}); }
std::string _ibge(std::string_view c) { return mascara(c, {{7, "NN.NNNNN"}}); }
std::string _ctrib(std::string_view c) { return mascara(c, {{6, "NN.NN.NN"}}); }
std::string _nbs(std::string_view c) { return mascara(c, {{9, "N.NNNN.NN.NN"}}); }

// Keyed by the first two digits of a municipality's IBGE code. The transparent comparator lets
// find take a string_view.
const std::map<std::string, std::string, std::less<>> UF_IBGE = {
    {"11", "RO"}, {"12", "AC"}, {"13", "AM"}, {"14", "RR"}, {"15", "PA"}, {"16", "AP"}, {"17", "TO"},
    {"21", "MA"}, {"22", "PI"}, {"23", "CE"}, {"24", "RN"}, {"25", "PB"}, {"26", "PE"}, {"27", "AL"},
    {"28", "SE"}, {"29", "BA"}, {"31", "MG"}, {"32", "ES"}, {"33", "RJ"}, {"35", "SP"}, {"41", "PR"},
    {"42", "SC"}, {"43", "RS"}, {"50", "MS"}, {"51", "MT"}, {"52", "GO"}, {"53", "DF"},
};

const std::map<std::string, std::string, std::less<>> MUNICIPIOS = {
    {"3529401", "Mauá"},
    {"3547809", "Santo André"},
    {"3548708", "São Bernardo do Campo"},
    {"3548807", "São Caetano do Sul"},
    {"3513801", "Diadema"},
    {"3543303", "Ribeirão Pires"},
    {"3544103", "Rio Grande da Serra"},
    {"3550308", "São Paulo"},
    {"3534401", "Osasco"},
    {"3518800", "Guarulhos"},
    {"3528502", "Mairiporã"},
    {"3510500", "Caraguatatuba"},
};

// Looks in the built-in table, then in `nomes`, and otherwise shows the code itself. The state is
// found separately from the prefix, so "3550308" gives "São Paulo / SP" and an unlisted code
// starting with 35 still gets "/ SP".
std::string _nome_mun(std::string_view cmun, const NomesMunicipios& nomes) {
    if (cmun.empty()) return "-";
    std::string nome;
    if (auto it = MUNICIPIOS.find(cmun); it != MUNICIPIOS.end())
        nome = it->second;
    else if (auto jt = nomes.find(cmun); jt != nomes.end())
        nome = jt->second;
    else
        nome = std::string(cmun);
    const auto uf = UF_IBGE.find(prefixo_utf8(cmun, 2));
    if (uf != UF_IBGE.end()) return nome + " / " + uf->second;
    return nome;
}

}  // namespace danfse
