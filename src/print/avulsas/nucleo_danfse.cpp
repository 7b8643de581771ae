// ---------------------------------------------------------------------------
// NOT CALLED BY THE PROGRAM. These standalone single-document pages belong to
// the core module's library surface; the document browser prints through
// print/lote.hpp and never reaches anything in print/avulsas/. Kept, tested,
// and free to drift in look from the batch sheets.
// ---------------------------------------------------------------------------
// The core module's simplified DANFSe page and its Code 128 bar code.
#include <cmath>
#include <cstdio>

#include "base/identificadores.hpp"
#include "print/acessores.hpp"
#include "print/celulas_danfe.hpp"
#include "print/codigo128.hpp"
#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"
#include "print/avulsas/nucleo_html.hpp"
#include "print/avulsas/nucleo_paginas.hpp"
#include "store/busca_xml.hpp"

namespace nfse_core {

namespace {

using danfse::_e;
using html_nucleo::caixa;
using html_nucleo::ou_traco;
using html_nucleo::secao;

// Fixed two decimals for SVG coordinates, for example 3 becomes "3.00". It relies on the C numeric
// locale, since a decimal comma would change the meaning of the path.
std::string duas_casas(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// Tells a block with structure from one that is empty or holds only text.
bool tem_filho_elemento(const Elemento& el) { return el && el.primeiro_filho(); }

// The first element named `primeiro` when it has child elements, else the
// first named `segundo` (null when none).
Elemento bloco_ou(const Elemento& raiz, std::string_view primeiro, std::string_view segundo) {
    const Elemento a = _bloco(raiz, primeiro);
    if (tem_filho_elemento(a)) return a;
    return _bloco(raiz, segundo);
}

// Falls back on a missing document number, not on a missing block: the second block is tried even
// when the first exists and has child elements.
std::string doc_de(const Elemento& raiz, std::string_view a, std::string_view b) {
    std::string d = _acha_doc_em(raiz, a).value_or("");
    if (d.empty()) d = _acha_doc_em(raiz, b).value_or("");
    return d;
}

std::string texto(const Elemento& raiz, std::initializer_list<std::string_view> tags) {
    return _acha_primeiro_texto(raiz, tags).value_or("");
}

}  // namespace

// Draws the key as an SVG of black bars, in user units of `mod` per narrow module. Spaces are not
// drawn; they only move the position on. Input that yields no symbols gives the empty text, so the
// caller can insert the result without a test.
std::string _barcode128c_svg(TextoOpcional numero, double altura, double mod) {
    const std::vector<int> vals = danfe::valores_128c(numero.texto());
    if (vals.empty()) return {};
    const std::string alt = danfe::decimal_curto(altura);
    // One path, every bar a rectangle of it (one element to lay out and print).
    std::string barras = "<path d=\"";
    double x = 0;
    for (int s : vals) {
        // Each symbol's pattern starts with a bar, so the alternation restarts here instead of
        // carrying over from the symbol before.
        bool barra = true;
        // The symbol value indexes the table directly, so valores_128c must return only values
        // that the table has.
        for (char c : danfe::CODE128[static_cast<std::size_t>(s)]) {
            // Each digit of the pattern is a width in modules. With mod 1, "212222" gives a bar 2
            // wide at 0, a space of 1, the next bar at 3, and ends at 11.
            const double w = (c - '0') * mod;
            if (barra) {
                const std::string l = duas_casas(w);
                // Only the starting point is absolute; the sides are relative, going right, down,
                // back left and closed.
                barras += "M" + duas_casas(x) + " 0h" + l + "v" + alt + "h-" + l + "z";
            }
            // Advances for spaces as well as bars, otherwise the bars would run together.
            x += w;
            barra = !barra;
        }
    }
    barras += "\"/>";
    char largura[64];
    // The outer width is a whole number while the viewBox keeps the exact one: x = 100.5 gives
    // width 100 over a box of 100.50. With preserveAspectRatio set to none the drawing stretches
    // to fill that small difference instead of leaving a margin.
    std::snprintf(largura, sizeof largura, "%.0f", std::nearbyint(x));
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::string(largura) + "\" height=\"" + alt +
           "\" viewBox=\"0 0 " + duas_casas(x) + " " + alt + "\" preserveAspectRatio=\"none\">" + barras + "</svg>";
}

// Reads the page's fields as raw text, with alternative tag names where layouts differ. It throws
// ErroXml on malformed input; fields that are not found stay empty, and _html_danfse decides what
// replaces them.
DadosNfseBasicos _dados_nfse(std::string_view xml_str) {
    const auto doc = danfse::ler_xml(xml_str);
    const Elemento raiz = doc.raiz();
    // The name is later read from the block chosen here, while the document number is looked up
    // separately by doc_de.
    const Elemento prest = bloco_ou(raiz, "prest", "emit");
    const Elemento toma = bloco_ou(raiz, "toma", "tomador");

    DadosNfseBasicos d;
    d.num = texto(raiz, {"nNFSe", "nDPS"});
    d.chave = texto(raiz, {"chNFSe"});
    d.dh = texto(raiz, {"dhProc", "dhEmi"});
    d.compet = texto(raiz, {"dCompet"});
    d.mun = texto(raiz, {"xLocIncid", "xMunPrestacao", "cLocIncid"});
    d.prest_nome = _tt(prest, "xNome");
    d.prest_doc = doc_de(raiz, "prest", "emit");
    d.toma_nome = _tt(toma, "xNome");
    d.toma_doc = doc_de(raiz, "toma", "tomador");
    d.desc = texto(raiz, {"xDescServ", "discriminacao"});
    d.vServ = texto(raiz, {"vServ"});
    d.vLiq = texto(raiz, {"vLiq"});
    d.vISS = texto(raiz, {"vISSQN", "vISS"});
    d.pAliq = texto(raiz, {"pAliqAplic", "pAliq"});
    d.vBC = texto(raiz, {"vBC"});
    d.vDed = texto(raiz, {"vDeducoes"});
    d.trib = texto(raiz, {"vTotTrib"});
    return d;
}

// Merges two sources: for most fields the XML wins and the stored record fills the gaps. The
// choices are made on raw values first, and masking, money formatting and escaping follow, so both
// sources get the same treatment.
std::string _html_danfse(const Nota& nota, std::string_view xml_str) {
    const DadosNfseBasicos d = _dados_nfse(xml_str);
    const std::string chave = danfse::_chave(!d.chave.empty() ? d.chave : texto_de(nota.chave));
    // An empty key skips the encoder, and the box then shows only the dash.
    const std::string barras = chave.empty() ? std::string() : _barcode128c_svg(chave);
    const std::string numero = !d.num.empty() ? d.num : texto_de(nota.numero);
    // The order is reversed here: the record's date comes first, formatted, and the XML's dCompet
    // is used as it stands when the record has none.
    const std::string competencia =
        texto_de(nota.data_iso).empty() ? d.compet : fmt_data_br(nota.data_iso);
    const std::string prest_nome = !d.prest_nome.empty() ? d.prest_nome : texto_de(nota.nome_prestador);
    const std::string prest_doc =
        dorvalen::mascarar_documento(!d.prest_doc.empty() ? d.prest_doc : texto_de(nota.cnpj_prestador));
    const std::string toma_doc =
        dorvalen::mascarar_documento(!d.toma_doc.empty() ? d.toma_doc : texto_de(nota.cnpj_tomador));
    // Without a vBC the service value is shown as the base, so a vServ of 1000.00 appears in both
    // boxes.
    const std::string base = !d.vBC.empty() ? d.vBC : d.vServ;
    // _mny takes either source, the XML's text or the record's value, so both print in the same
    // format.
    const std::string liquido = !d.vLiq.empty() ? _mny(d.vLiq) : _mny(nota.valor);

    std::string s = "\n<div class=\"doc\">\n";
    s += "<div class=\"row\">\n";
    s += "<div class=\"cx grow center\"><div class=\"tt\">DANFSe</div><div class=\"rot\">Documento Auxiliar da "
         "NFS-e</div><div class=\"v\" style=\"margin-top:3px\">NFS-e Nº " +
         _e(numero) + "</div><div class=\"rot\">Competência " + _e(competencia) + "</div></div>\n";
    s += "<div class=\"cx grow center\"><div class=\"rot\">Chave de acesso</div><div style=\"margin:4px 0\">" +
         barras + "</div><div class=\"chv\">" + ou_traco(_e(chave)) + "</div></div>\n";
    s += "</div>\n";
    s += caixa("cx", "", "Município", ou_traco(_e(d.mun)));
    s += secao("Prestador de Serviços");
    s += "<div class=\"row\">\n";
    s += caixa("cx grow", "", "Nome/Razão social", ou_traco(_e(prest_nome)));
    s += caixa("cx", "width:220px", "CNPJ/CPF", _e(prest_doc));
    s += "</div>\n";
    s += secao("Tomador de Serviços");
    s += "<div class=\"row\">\n";
    // The customer's name has no fallback to the record on this page; without one in the XML the
    // box shows the dash.
    s += caixa("cx grow", "", "Nome/Razão social", ou_traco(_e(d.toma_nome)));
    s += caixa("cx", "width:220px", "CNPJ/CPF", _e(toma_doc));
    s += "</div>\n";
    s += secao("Discriminação dos Serviços");
    s += "<div class=\"cx disc\">" + ou_traco(_e(d.desc)) + "</div>\n";
    s += secao("Valores");
    s += "<div class=\"row center\">\n";
    s += caixa("cx grow", "", "Valor do serviço", _e(_mny(d.vServ)));
    s += caixa("cx grow", "", "Deduções", _e(_mny(d.vDed)));
    s += caixa("cx grow", "", "Base de cálculo", _e(_mny(base)));
    s += caixa("cx grow", "", "Alíquota (%)", _e(d.pAliq));
    s += caixa("cx grow", "", "ISS", _e(_mny(d.vISS)));
    s += caixa("cx grow", "background:#f2f2f2", "Valor líquido", _e(liquido));
    s += "</div>\n";
    s += "</div>\n";
    // The number is passed unescaped because _pagina escapes the title; escaping here too would
    // show entities in the browser tab.
    return _pagina("DANFSe — NFS-e " + numero, s, xml_str);
}

}  // namespace nfse_core
