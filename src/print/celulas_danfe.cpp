#include "print/celulas_danfe.hpp"

#include <charconv>
#include <cmath>

#include "print/formatadores.hpp"
#include "base/texto.hpp"

namespace danfe {

namespace tx = dorvalen::texto;
using danfse::_e;

const std::string& campo(const Registro& r, std::string_view chave) {
    static const std::string vazio;
    for (const auto& [k, v] : r)
        if (k == chave) return v;
    return vazio;
}

std::string decimal_curto(double v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : std::string("1");
}

std::string _cx(std::string_view rot, std::string_view val, double flex, std::string_view cls, std::string_view minw,
                bool wrap) {
    std::string r = "<div class=\"cx ";
    r += cls;
    r += "\" style=\"flex:";
    r += decimal_curto(flex);
    r += " 1 0";
    if (!minw.empty()) {
        r += ";min-width:";
        r += minw;
    }
    r += wrap ? "\"><div class=\"r w\">" : "\"><div class=\"r\">";
    r += _e(rot);
    r += "</div><div class=\"v\">";
    r += val.empty() ? std::string_view("&nbsp;") : val;
    r += "</div></div>";
    return r;
}

std::string _linha(const std::vector<std::string>& cxs, std::string_view cls) {
    std::string r = "<div class=\"ln ";
    r += cls;
    r += "\">";
    for (const auto& c : cxs) r += c;
    r += "</div>";
    return r;
}
std::string _linha(std::initializer_list<std::string> cxs, std::string_view cls) {
    return _linha(std::vector<std::string>(cxs), cls);
}

std::string _tit(std::string_view t) { return "<div class=\"st\">" + _e(t) + "</div>"; }

std::string _n(std::optional<double> x, int casas, std::string_view vazio) {
    const auto v = danfse::_num(x);
    if (!v) return std::string(vazio);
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
    const std::string dois = danfse::fixo(*v, 2);
    double arred = 0;
    std::from_chars(dois.data(), dois.data() + dois.size(), arred);
    return _n(v, std::fabs(*v - arred) > 1e-9 ? 4 : 2);
}

std::string _fmt_num(std::string_view n) {
    std::string d = tx::so_digitos(n);
    if (d.empty()) return {};
    if (d.size() < 9) d.insert(0, 9 - d.size(), '0');
    return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3);
}

std::string _chave_fmt(std::string_view ch) {
    const std::string d = tx::so_digitos(ch);
    std::string r;
    for (std::size_t i = 0; i < d.size(); i += 4) {
        if (i) r += ' ';
        r += d.substr(i, 4);
    }
    return r;
}

std::string _hora(std::string_view iso) {
    if (tx::utf8_tamanho(iso) < 19) return {};
    std::size_t i = 0;
    for (int k = 0; k < 11; ++k) tx::utf8_proximo(iso, i);
    return danfse::prefixo_utf8(iso.substr(i), 8);
}

std::string _ie(std::string_view x) { return std::string(x); }

std::string se_preenchido(const std::string& x, std::string (*f)(std::string_view)) {
    return x.empty() ? std::string() : _e(f(x));
}

std::string _juntar_partes(const std::vector<std::string>& partes) {
    std::string r;
    for (const auto& p : partes) {
        if (p.empty()) continue;
        if (!r.empty()) r += ", ";
        r += p;
    }
    return r;
}

std::string _cabecalho_itens(const std::vector<Coluna>& cols) {
    double total = 0;
    for (const auto& c : cols) total += c.peso;
    std::string r;
    for (const auto& c : cols)
        r += "<th style=\"width:" + danfse::fixo(c.peso * 100.0 / total, 2) + "%\">" + _e(c.rotulo) + "</th>";
    return r;
}

std::string _caixas_duplicatas(const std::vector<Duplicata>& dups) {
    std::string r;
    for (const auto& d : dups)
        r += _cx("Número / vencimento / valor",
                 _e(d.nDup) + "<br>" + _e(danfse::_data(d.dVenc)) + "<br>" + _e(danfse::_rs(d.vDup)), 1, "cen",
                 "22mm");
    return r;
}

std::string _caixas_pagamento(const std::vector<Pagamento>& pags) {
    std::string r;
    for (const auto& p : pags)
        r += _cx("Forma de pagamento / valor", _e(p.forma) + "<br>" + _e(danfse::_rs(p.vPag)), 1, "cen", "30mm");
    return r;
}

std::string _caixas_componentes(const std::vector<ComponenteCte>& comps) {
    std::string r;
    for (const auto& c : comps) r += _cx(c.nome, _n(c.valor), 1, "num", "30mm");
    return r;
}

std::string _linhas_documentos(const std::vector<DocOriginario>& docs) {
    std::string r;
    for (const auto& d : docs)
        r += "<tr><td>" + _e(d.tipo) + "</td><td class=\"c\">" + _e(d.doc) + "</td><td>" + _e(d.ref) + "</td></tr>";
    return r;
}

std::string _total(const Registro& tot, std::string_view k) { return _n(campo(tot, k), 2, "0,00"); }

}  // namespace danfe
