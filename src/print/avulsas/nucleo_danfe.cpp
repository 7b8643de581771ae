// ---------------------------------------------------------------------------
// NOT CALLED BY THE PROGRAM. These standalone single-document pages belong to
// the core module's library surface; the document browser prints through
// print/lote.hpp and never reaches anything in print/avulsas/. Kept, tested,
// and free to drift in look from the batch sheets.
// ---------------------------------------------------------------------------
// The core module's simplified one-sheet DANFE page.
#include "base/identificadores.hpp"
#include "print/acessores.hpp"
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

// Turns one det element into a table row. Values stay as raw XML text here; number formatting and
// escaping happen when the row is printed, so other users of the data see what the document said.
ItemNfeBasico item_de(const Elemento& det) {
    const Elemento prod = _bloco(det, "prod");
    ItemNfeBasico it;
    it.cod = _tt(prod, "cProd");
    it.desc = _tt(prod, "xProd");
    it.ncm = _tt(prod, "NCM");
    it.cfop = _tt(prod, "CFOP");
    it.un = _tt(prod, "uCom");
    it.qtd = _tt(prod, "qCom");
    it.vun = _tt(prod, "vUnCom");
    it.vprod = _tt(prod, "vProd");
    // The tax figures are looked up from det and not from prod, because in an NF-e the tax group
    // is a sibling of prod.
    it.vbc = _tt(det, "vBC");
    it.vicms = _tt(det, "vICMS");
    it.picms = _tt(det, "pICMS");
    return it;
}

}  // namespace

// Collects the fields the sheet prints. Malformed XML throws ErroXml through ler_xml, while a
// missing block is a null element whose fields come out empty, so a partial document still yields
// a sheet.
DadosNfeBasicos _dados_nfe(std::string_view xml_str) {
    const auto doc = danfse::ler_xml(xml_str);
    const Elemento raiz = doc.raiz();
    const Elemento ide = _bloco(raiz, "ide");
    const Elemento emit = _bloco(raiz, "emit");
    const Elemento dest = _bloco(raiz, "dest");
    const Elemento tot = _bloco(raiz, "ICMSTot");
    const Elemento transp = _bloco(raiz, "transp");
    // Each address is searched inside its own party. Both parties use the same tag names (xLgr,
    // nro, UF), so a search from the root would give the issuer's street for the recipient too.
    const Elemento ender_emit = emit ? _bloco(emit, "enderEmit") : Elemento();
    const Elemento ender_dest = dest ? _bloco(dest, "enderDest") : Elemento();

    DadosNfeBasicos d;
    d.natOp = _tt(ide, "natOp");
    d.serie = _tt(ide, "serie");
    d.nNF = _tt(ide, "nNF");
    d.tpNF = _tt(ide, "tpNF");
    d.emit_nome = _tt(emit, "xNome");
    // The document lookup takes the root and the block's name rather than the element found above;
    // no result becomes the empty text.
    d.emit_doc = _acha_doc_em(raiz, "emit").value_or("");
    d.emit_ie = _tt(emit, "IE");
    d.emit_fone = _tt(emit, "fone");
    d.emit_lgr = _tt(ender_emit, "xLgr");
    d.emit_nro = _tt(ender_emit, "nro");
    d.emit_bairro = _tt(ender_emit, "xBairro");
    d.emit_mun = _tt(ender_emit, "xMun");
    d.emit_uf = _tt(ender_emit, "UF");
    d.emit_cep = _tt(ender_emit, "CEP");
    d.dest_nome = _tt(dest, "xNome");
    d.dest_doc = _acha_doc_em(raiz, "dest").value_or("");
    d.dest_ie = _tt(dest, "IE");
    d.dest_lgr = _tt(ender_dest, "xLgr");
    d.dest_nro = _tt(ender_dest, "nro");
    d.dest_bairro = _tt(ender_dest, "xBairro");
    d.dest_mun = _tt(ender_dest, "xMun");
    d.dest_uf = _tt(ender_dest, "UF");
    d.dest_cep = _tt(ender_dest, "CEP");
    // The totals are read inside ICMSTot because vBC, vICMS and vProd also occur in each item, and
    // the items come before the totals in an NF-e. A search from the root would return the first
    // item's amount.
    d.vBC = _tt(tot, "vBC");
    d.vICMS = _tt(tot, "vICMS");
    d.vBCST = _tt(tot, "vBCST");
    d.vST = _tt(tot, "vST");
    d.vProd = _tt(tot, "vProd");
    d.vFrete = _tt(tot, "vFrete");
    d.vSeg = _tt(tot, "vSeg");
    d.vDesc = _tt(tot, "vDesc");
    d.vOutro = _tt(tot, "vOutro");
    d.vIPI = _tt(tot, "vIPI");
    d.vNF = _tt(tot, "vNF");
    d.transp = _tt(transp, "xNome");
    d.infCpl = _acha_texto(raiz, "infCpl").value_or("");
    // A lookup by name gives only the first det, so the items are gathered by walking the tree;
    // they keep document order. Returning true keeps the walk going past each item.
    raiz.percorrer([&](const Elemento& el) {
        if (el.nome_local() == "det") d.itens.push_back(item_de(el));
        return true;
    });
    return d;
}

// Builds the inside of the sheet without the page frame, which _html_danfe adds. Text from the XML
// is escaped at the point where it enters the markup, since neither caixa nor _pagina escapes the
// body it is given.
std::string _corpo_danfe(const Nota& nota, std::string_view xml_str) {
    const DadosNfeBasicos d = _dados_nfe(xml_str);
    // The key comes from the stored record, not from the XML. The same processed text feeds both
    // the bar code and the line printed under it, so the two cannot disagree.
    const std::string chave = danfse::_chave(texto_de(nota.chave));
    const std::string barras = _barcode128c_svg(chave);

    std::string linhas;
    for (const ItemNfeBasico& it : d.itens) {
        // Eleven cells, in the order of the table heading below; adding one means changing the
        // heading and the colspan of the empty row as well. Quantity and rate are printed as the
        // XML has them, while the amounts pass through _mny.
        linhas += "<tr><td>" + _e(it.cod) + "</td><td>" + _e(it.desc) + "</td><td class=\"center\">" + _e(it.ncm) +
                  "</td><td class=\"center\">" + _e(it.cfop) + "</td><td class=\"center\">" + _e(it.un) +
                  "</td><td class=\"right\">" + _e(it.qtd) + "</td><td class=\"right\">" + _e(_mny(it.vun)) +
                  "</td><td class=\"right\">" + _e(_mny(it.vprod)) + "</td><td class=\"right\">" + _e(_mny(it.vbc)) +
                  "</td><td class=\"right\">" + _e(_mny(it.vicms)) + "</td><td class=\"right\">" + _e(it.picms) +
                  "</td></tr>\n";
    }
    // With no items the table keeps its shape: one cell spans the 11 columns.
    if (linhas.empty()) linhas = "<tr><td colspan=\"11\" class=\"center\">—</td></tr>\n";
    const std::string tabela =
        "<table class=\"itens\"><thead><tr><th>Cód</th><th>Descrição do Produto/Serviço</th><th>NCM/SH</th>"
        "<th>CFOP</th><th>Un</th><th>Qtd</th><th>V.Unit</th><th>V.Total</th><th>BC ICMS</th><th>V.ICMS</th>"
        "<th>Alíq</th></tr></thead><tbody>\n" +
        linhas + "</tbody></table>\n";

    // Escapes after formatting, because _mny hands back text it cannot read as a number unchanged,
    // and that text may hold markup characters.
    const auto dinheiro = [](const std::string& v) { return _e(_mny(v)); };

    std::string s = "\n<div class=\"doc\">\n";
    s += "<div class=\"row\">\n";
    s += "<div class=\"cx grow\"><div class=\"v\">" + _e(d.emit_nome) + "</div><div>" + _e(d.emit_lgr) + ", " +
         _e(d.emit_nro) + " - " + _e(d.emit_bairro) + "</div><div>" + _e(d.emit_mun) + "/" + _e(d.emit_uf) +
         " - CEP " + _e(d.emit_cep) + " - Fone " + _e(d.emit_fone) + "</div></div>\n";
    s += "<div class=\"cx center\" style=\"width:150px\"><div class=\"tt\">DANFE</div>"
         "<div class=\"rot\">Documento Auxiliar da<br>Nota Fiscal Eletrônica</div><div style=\"margin-top:4px\">";
    // Only the exact text "0" prints as an entry; a missing or different tpNF prints as an exit.
    s += d.tpNF == "0" ? "0 - ENTRADA" : "1 - SAÍDA";
    s += "</div><div class=\"v\">Nº " + _e(d.nNF) + "<br>Série " + _e(d.serie) + "</div></div>\n";
    // The bar code is finished SVG markup and must go in unescaped; the key below it is plain text
    // and is escaped.
    s += "<div class=\"cx grow center\"><div class=\"rot\">Chave de acesso</div><div style=\"margin:4px 0\">" +
         barras + "</div><div class=\"chv\">" + _e(chave) + "</div></div>\n";
    s += "</div>\n";
    s += caixa("cx", "", "Natureza da operação", _e(d.natOp));
    s += secao("Destinatário / Remetente");
    s += "<div class=\"row\">\n";
    s += caixa("cx grow", "", "Nome/Razão social", ou_traco(_e(d.dest_nome)));
    // Masking comes before escaping, so the mask works on the document number itself and not on
    // HTML entities.
    s += caixa("cx", "width:180px", "CNPJ/CPF", _e(dorvalen::mascarar_documento(d.dest_doc)));
    s += caixa("cx", "width:90px", "IE", _e(d.dest_ie));
    s += "</div>\n<div class=\"row\">\n";
    // The empty last argument drops the bold "v" class from the value. The comma and the dash are
    // fixed text, so they are printed even when a part of the address is empty.
    s += caixa("cx grow", "", "Endereço", _e(d.dest_lgr) + ", " + _e(d.dest_nro) + " - " + _e(d.dest_bairro), "");
    s += caixa("cx", "width:180px", "Município", _e(d.dest_mun) + "/" + _e(d.dest_uf), "");
    s += caixa("cx", "width:90px", "CEP", _e(d.dest_cep), "");
    s += "</div>\n";
    s += secao("Cálculo do Imposto");
    s += "<div class=\"row center\">\n";
    s += caixa("cx grow", "", "BC ICMS", dinheiro(d.vBC));
    s += caixa("cx grow", "", "Valor ICMS", dinheiro(d.vICMS));
    s += caixa("cx grow", "", "BC ICMS ST", dinheiro(d.vBCST));
    s += caixa("cx grow", "", "Valor ICMS ST", dinheiro(d.vST));
    s += caixa("cx grow", "", "V. Produtos", dinheiro(d.vProd));
    s += "</div>\n<div class=\"row center\">\n";
    s += caixa("cx grow", "", "Frete", dinheiro(d.vFrete));
    s += caixa("cx grow", "", "Seguro", dinheiro(d.vSeg));
    s += caixa("cx grow", "", "Desconto", dinheiro(d.vDesc));
    s += caixa("cx grow", "", "Outras desp.", dinheiro(d.vOutro));
    s += caixa("cx grow", "", "V. IPI", dinheiro(d.vIPI));
    s += caixa("cx grow", "background:#f2f2f2", "V. TOTAL DA NOTA", dinheiro(d.vNF));
    s += "</div>\n";
    s += secao("Transportador");
    s += caixa("cx", "", "Nome", ou_traco(_e(d.transp)), "");
    s += secao("Dados dos Produtos / Serviços");
    s += tabela;
    s += secao("Dados Adicionais");
    // No line break tags are needed here: the "disc" class is styled with pre-wrap, so line breaks
    // in the XML text show as they are.
    s += "<div class=\"cx disc\">" + ou_traco(_e(d.infCpl)) + "</div>\n";
    s += "</div>\n";
    return s;
}

// The XML goes in twice: once to be parsed for the sheet, once to be shown as source under it. A
// parse error therefore leaves before any page is made.
std::string _html_danfe(const Nota& nota, std::string_view xml_str) {
    return _pagina("DANFE", _corpo_danfe(nota, xml_str), xml_str);
}

}  // namespace nfse_core
