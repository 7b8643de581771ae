/*
 * Builds the HTML pieces of the printed sheets from plain record texts. Number, time and key
 * helpers first turn raw text into pt-BR display text, html() or _e escapes it, and _cx sets it in
 * a labelled box that _linha gathers into a row. The run builders near the end loop over a list
 * and join one box or table row per entry, so an empty list gives an empty Html. String literals
 * joined to an Html stand as markup, so data has to go through html() before it is joined.
 */
#include "print/celulas_danfe.hpp"
#include "print/celulas_danfe_interno.hpp"

#include <charconv>
#include <cmath>

#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"
#include "base/identificadores.hpp"
#include "base/texto.hpp"

namespace danfe {

namespace tx = dorvalen::texto;
using danfse::_e;

// Linear search in which the first of two equal keys wins. The result refers into `r`, or to the
// static empty text on a miss, so `r` must outlive it.
const std::string& campo(const Registro& r, std::string_view chave) {
    static const std::string vazio;
    for (const auto& [k, v] : r)
        if (k == chave) return v;
    return vazio;
}

// to_chars ignores the locale and writes a decimal point, which the CSS flex value in _cx needs.
std::string decimal_curto(double v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : std::string("1");
}

Html _cx(std::string_view rot, const Html& val, double flex, std::string_view cls, std::string_view minw,
         bool wrap) {
    std::string r = "<div class=\"cx ";
    r += _e(cls);
    r += "\" style=\"flex:";
    r += decimal_curto(flex);
    r += " 1 0";
    if (!minw.empty()) {
        r += ";min-width:";
        r += _e(minw);
    }
    // Label and value are plain layout: role "none" keeps each out of a
    // tagged PDF's structure as an element of its own (its text stays).
    r += wrap ? "\"><div class=\"r w\" role=\"none\">" : "\"><div class=\"r\" role=\"none\">";
    r += _e(rot);
    r += "</div><div class=\"v\" role=\"none\">";
    r += val.empty() ? std::string_view("&nbsp;") : std::string_view(val.texto);
    r += "</div></div>";
    // Marking the text as trusted holds only because label, class and width were escaped above and
    // `val` is already Html; a new piece has to be escaped too.
    return Html::confiavel(std::move(r));
}

Html _linha(const std::vector<Html>& cxs, std::string_view cls) {
    Html r = Html::confiavel("<div class=\"ln " + _e(cls) + "\">");
    for (const auto& c : cxs) r += c;
    r += "</div>";
    return r;
}
Html _linha(std::initializer_list<Html> cxs, std::string_view cls) { return _linha(std::vector<Html>(cxs), cls); }

Html _tit(std::string_view t) { return "<div class=\"st\">" + html(t) + "</div>"; }

std::string _n(std::optional<double> x, int casas, std::string_view vazio) {
    const auto v = danfse::_num(x);
    if (!v) return std::string(vazio);
    // Swaps the two separators by way of a placeholder: 1234.5 goes "1,234.50", "1X234.50",
    // "1X234,50", "1.234,50". Without the X, the commas just made from points would turn into
    // points as well.
    std::string g = danfse::agrupar_milhar(danfse::fixo(*v, casas), ',');
    for (char& c : g) c = (c == ',') ? 'X' : c;
    for (char& c : g) c = (c == '.') ? ',' : c;
    for (char& c : g) c = (c == 'X') ? '.' : c;
    return g;
}
std::string _n(std::string_view x, int casas, std::string_view vazio) { return _n(danfse::_num(x), casas, vazio); }

std::string _qtd(std::string_view x) {
    const auto v = danfse::_num(x);
    if (!v) return {};
    // Rounds to two decimals, reads that text back and compares: 2.5 survives and gives "2,50",
    // while 1.234 comes back as 1.23 and gives "1,2340". The small tolerance absorbs binary
    // rounding error.
    const std::string dois = danfse::fixo(*v, 2);
    double arred = 0;
    std::from_chars(dois.data(), dois.data() + dois.size(), arred);
    return _n(v, std::fabs(*v - arred) > 1e-9 ? 4 : 2);
}

std::string _fmt_num(std::string_view n) {
    std::string d = tx::so_digitos(n);
    if (d.empty()) return {};
    // Pads on the left, so "1234" becomes "000001234" and then "000.001.234"; digits beyond the
    // ninth are dropped.
    if (d.size() < 9) d.insert(0, 9 - d.size(), '0');
    return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3);
}

std::string _chave_fmt(std::string_view ch) { return dorvalen::em_grupos_de_quatro(danfse::_chave(ch)); }

std::string _hora(std::string_view iso) {
    if (tx::utf8_tamanho(iso) < 19) return {};
    // Steps over the date and its "T" by characters, not bytes, so a multi-byte character is not
    // cut: "2024-05-01T13:45:10-03:00" gives "13:45:10". Nothing checks that the characters are
    // digits.
    std::size_t i = 0;
    for (int k = 0; k < 11; ++k) tx::utf8_proximo(iso, i);
    return danfse::prefixo_utf8(iso.substr(i), 8);
}

std::string _ie(std::string_view x) { return std::string(x); }

Html se_preenchido(const std::string& x, std::string (*f)(std::string_view)) {
    return x.empty() ? Html() : html(f(x));
}

std::string _juntar_partes(const std::vector<std::string>& partes) {
    std::string r;
    for (const auto& p : partes) {
        if (p.empty()) continue;
        // The separator depends on what is already written, so blank parts leave no stray comma:
        // "", "A", "", "B" gives "A, B".
        if (!r.empty()) r += ", ";
        r += p;
    }
    return r;
}

Html _cabecalho_itens(const std::vector<Coluna>& cols) {
    // Weights are relative: 1 and 3 give 25.00% and 75.00%. The widths use fixo rather than _n
    // because CSS needs the decimal point. A non-empty list needs a non-zero sum.
    double total = 0;
    for (const auto& c : cols) total += c.peso;
    Html r;
    for (const auto& c : cols)
        r += "<th style=\"width:" + html(danfse::fixo(c.peso * 100.0 / total, 2)) + "%\">" + html(c.rotulo) + "</th>";
    return r;
}

Html _caixas_duplicatas(const std::vector<Duplicata>& dups) {
    Html r;
    for (const auto& d : dups)
        r += _cx("Número / vencimento / valor",
                 html(d.nDup) + "<br>" + html(danfse::_data(d.dVenc)) + "<br>" + html(danfse::_rs(d.vDup)), 1, "cen",
                 "22mm");
    return r;
}

Html _caixas_pagamento(const std::vector<Pagamento>& pags) {
    Html r;
    for (const auto& p : pags)
        r += _cx("Forma de pagamento / valor", html(p.forma) + "<br>" + html(danfse::_rs(p.vPag)), 1, "cen", "30mm");
    return r;
}

Html _caixas_componentes(const std::vector<ComponenteCte>& comps) {
    Html r;
    // The name goes in unescaped because _cx escapes its label; html() here would escape it twice.
    for (const auto& c : comps) r += _cx(c.nome, html(_n(c.valor)), 1, "num", "30mm");
    return r;
}

Html _linhas_documentos(const std::vector<DocOriginario>& docs) {
    Html r;
    for (const auto& d : docs)
        r += "<tr><td>" + html(d.tipo) + "</td><td class=\"c\">" + html(d.doc) + "</td><td>" + html(d.ref) +
             "</td></tr>";
    return r;
}

// A missing key reads as the empty text from campo, which _n replaces with "0,00", as it does a
// text that holds no number.
Html _total(const Registro& tot, std::string_view k) { return html(_n(campo(tot, k), 2, "0,00")); }

}  // namespace danfe
