/*
 * Reads fields out of parsed fiscal XML by local name and returns them as trimmed text.
 * Direct-child lookup and any-depth search are the two primitives; the text readers, the party
 * document and the address are built on them. A null element passes through each step, so callers
 * can chain lookups and test only the final result.
 */
#include "print/acessores.hpp"
#include "print/acessores_interno.hpp"

#include <vector>

#include "base/texto.hpp"

namespace danfse {

Documento ler_xml(std::string_view xml) {
    std::string erro;
    auto doc = Documento::ler_bytes(xml, &erro);
    // Turns the reader's failure into an exception, so the dereference below is reached only with
    // a document.
    if (!doc) throw ErroXml(erro);
    return std::move(*doc);
}

std::string _ln(std::string_view tag) {
    const auto p = tag.rfind('}');
    // "{uri}CNPJ" gives "CNPJ"; a tag that ends in "}" gives the empty text.
    return std::string(p == std::string_view::npos ? tag : tag.substr(p + 1));
}

Elemento _filho(Elemento el, std::string_view nome) {
    if (!el) return {};
    for (Elemento f = el.primeiro_filho(); f; f = f.proximo_irmao())
        if (f.nome_local() == nome) return f;
    return {};
}

Elemento _filho(Elemento el, std::initializer_list<std::string_view> caminho) {
    for (std::string_view nome : caminho) {
        if (!el) return {};
        el = _filho(el, nome);
    }
    return el;
}

Elemento _desc(Elemento el, std::string_view nome) {
    if (!el) return {};
    return el.achar(nome);
}

std::string texto_aparado(Elemento el) {
    if (!el) return {};
    const auto t = el.texto();
    if (!t || t->empty()) return {};
    return dorvalen::texto::strip(*t);
}

std::string _t(Elemento el, std::string_view nome) { return texto_aparado(_desc(el, nome)); }

std::string _t(Elemento el, std::initializer_list<std::string_view> caminho) {
    if (!el || caminho.size() == 0) return {};
    Elemento base = el;
    auto it = caminho.begin();
    // Stops one short of the end: for {a, b, c} it steps into a and b, then c is searched at any
    // depth.
    for (std::size_t i = 0; i + 1 < caminho.size(); ++i, ++it) base = _filho(base, *it);
    return texto_aparado(_desc(base, *it));
}

std::string _tf(Elemento el, std::string_view nome) { return texto_aparado(_filho(el, nome)); }

std::string _doc_de(Elemento el) {
    for (std::string_view n : {"CNPJ", "CPF", "NIF"}) {
        std::string v = _tf(el, n);
        // A present but blank CNPJ does not end the search; CPF is tried next.
        if (!v.empty()) return v;
    }
    return {};
}

Endereco _endereco(Elemento el) {
    if (!el) return {};
    Elemento end = _filho(el, "enderNac");
    if (!end) end = _filho(el, "end");
    if (!end) return {};
    std::vector<std::string> partes;
    for (std::string_view n : {"xLgr", "nro", "xCpl", "xBairro"}) partes.push_back(_tf(end, n));
    Endereco r;
    // Searched at any depth, unlike the street parts above, which must be direct children.
    r.cmun = _t(end, "cMun");
    r.cep = _t(end, "CEP");
    r.uf = _t(end, "UF");
    if (Elemento ext = _filho(end, "endExt")) {
        partes.push_back(_t(ext, "xCidade"));
        partes.push_back(_t(ext, "cPais"));
        std::string postal = _t(ext, "cEndPost");
        // A blank foreign code leaves the CEP already read in place.
        if (!postal.empty()) r.cep = std::move(postal);
    }
    for (const auto& p : partes) {
        // Blank parts take no separator: "Rua A", "", "Centro" gives "Rua A, Centro".
        if (p.empty()) continue;
        if (!r.linha.empty()) r.linha += ", ";
        r.linha += p;
    }
    return r;
}

}  // namespace danfse
