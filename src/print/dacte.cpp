/*
 * Builds the printed DACTE as HTML, one string per sheet. The XML is read once into a record, its
 * fields become rows of boxes, and those rows are grouped into blocks that carry a height in
 * millimetres, from which impressao::distribuir splits them over sheets. The header is a lambda,
 * since it prints the sheet number and the total, and the total is known only after that split.
 * Heights are computed apart from the markup, so a row added to or taken from a block must be
 * matched in the sum that measures it.
 */
#include <cmath>

#include "print/codigo128.hpp"
#include "print/danfe.hpp"
#include "print/danfe_interno.hpp"
#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"
#include "print/medida.hpp"
#include "print/pagina.hpp"
#include "base/texto.hpp"
#include "print/celulas_danfe_interno.hpp"

namespace danfe {

using danfse::_cep;
using danfse::_data;
using danfse::_doc;
using danfse::_e;
using danfse::html;
using danfse::_fone;
using danfse::_rs;

namespace {

// Geometry of the sheet (mm), measured in the browser's print layout.
constexpr double ALTURA_PARTE = 25.4;
constexpr double CANHOTO_CTE = 22.4, CABECALHO_CTE = 61.0;  // stub and cut line; header, its rows and notice
constexpr double CABECA_DOCS = 3.0;
// The table's third column takes what the first two leave, 100 - 12 - 22 = 66 %. Both shares must
// follow the th widths in docs.desenhar, or the estimated line counts no longer match how the text
// wraps.
constexpr double LARGURA_REF = LARGURA_MM * 0.66 - 1.25, LARGURA_DOC = LARGURA_MM * 0.22 - 1.25;
// LINHA_OBS turns points into millimetres: 6.6 pt text at a line height of 1.15 gives 6.6 * 1.15 *
// 25.4 / 72, about 2.68 mm a line. The 6.6 must stay equal to the size passed to impressao::linhas
// for the observations.
constexpr double OBS_MOLDURA = 1.3, LINHA_OBS = 6.6 * 1.15 * 25.4 / 72, LARGURA_OBS = LARGURA_MM - 1.4;

}  // namespace

// An absent party becomes an empty ParteCte, so the block prints its four labelled rows in either
// case. That constant shape is what lets ALTURA_PARTE stand for its height without looking at the
// data.
Html _bloco_parte(std::string_view titulo, const std::optional<ParteCte>& parte) {
    const ParteCte p = parte.value_or(ParteCte{});
    Html r = "<div style=\"flex:1 1 0;display:flex;flex-direction:column\">";
    r += _linha({_cx(titulo, html(p.nome), 1)});
    r += _linha({_cx("Endereço", html(_juntar_partes({p.lgr, p.bairro})), 1)});
    r += _linha({_cx("Município", html(p.mun), 1.6), _cx("UF", html(p.uf), 0.3, "cen"),
                 _cx("CEP", se_preenchido(p.cep, _cep), 0.8, "cen")});
    r += _linha({_cx("CNPJ / CPF", se_preenchido(p.doc, _doc), 1.2, "cen"), _cx("Inscrição estadual", html(p.ie), 1, "cen"),
                 _cx("Fone", se_preenchido(p.fone, _fone), 0.9, "cen")});
    r += "</div>";
    return r;
}

// Returns the sheets in print order. Exceptions from dados_cte pass through to the caller, and
// nothing has been built by then.
std::vector<Html> corpo_dacte(std::string_view xml_str) {
    const DadosCte d = dados_cte(xml_str);
    const EmitenteCte& em = d.emit;

    // Stays empty when the XML carries no QR text; the header still prints its 27 mm box, so the
    // columns beside it keep their width.
    Html qr;
    if (!d.qr.empty()) qr = Html::confiavel(danfse::qr_svg(d.qr, false));
    // A document without a protocol number says so in the box where the number would stand;
    // otherwise the number is followed by the date and hour of receipt.
    const Html prot = d.prot.empty() ? Html("SEM PROTOCOLO DE AUTORIZAÇÃO")
                                            : html(d.prot) + " - " + html(_data(d.dhProt)) + " " + html(_hora(d.dhProt));

    // Signature boxes are left blank to be filled in by hand. The stub is built once, because only
    // the first sheet carries it.
    Html canhoto = "<div class=\"canh\"><div style=\"flex:1 1 0;display:flex;flex-direction:column\">";
    canhoto += _linha({_cx("Declaro que recebi os volumes deste conhecimento em perfeito estado pelo que dou por "
                           "cumprido o presente contrato de transporte",
                           "", 1, "", "", true)});
    // The two dates' boxes as wide as their labels on one line.
    canhoto += _linha({_cx("Nome", "", 1.3), _cx("RG", "", 0.7), _cx("Assinatura / carimbo", "", 1.5),
                       _cx("Término da prestação - data/hora", "", 1.6),
                       _cx("Início da prestação - data/hora", "", 1.5)});
    canhoto += "</div><div class=\"cx cen\" style=\"flex:0 0 30mm;text-align:center\"><div "
               "style=\"font-size:11pt;font-weight:800\">CT-e</div><div style=\"font-size:8pt;font-weight:700\">Nº " +
               html(_fmt_num(d.nCT)) + "<br>SÉRIE " + html(d.serie) + "</div></div></div><div class=\"corte\"></div>";

    // Called once for each sheet after the distribution. It captures by reference, so it must not
    // outlive this function's locals.
    auto cabecalho = [&](int folha, int total) {
    Html cab = "<div class=\"hd\"><div class=\"cx emi\" style=\"flex:1.1 1 0\"><div class=\"nm\">" +
                      html(em.nome) + "</div><div>" + html(em.lgr) + "</div><div>" + html(em.bairro) + " - " + html(em.mun) +
                      "/" + html(em.uf) + " - CEP " + html(_cep(em.cep)) + "</div><div>CNPJ: " + html(_doc(em.doc)) +
                      " &nbsp; IE: " + html(em.ie) + "</div><div>Fone: " + se_preenchido(em.fone, _fone) + "</div></div>";
    cab += "<div style=\"flex:1.3 1 0;display:flex;flex-direction:column\">";
    cab += "<div class=\"ln\"><div class=\"cx idn\" style=\"flex:1 1 0\"><div class=\"tt\" style=\"font-size:12pt\">DACTE"
           "</div><div class=\"sb\">Documento Auxiliar do Conhecimento<br>de Transporte Eletrônico</div></div>" +
           _cx("Modal", Html("<span style=\"font-size:9pt\">") + html(rotulo(MODAL, d.modal)) + "</span>", 0.8, "cen") +
           "</div>";
    // A missing model prints as 57, the model number of the CT-e.
    cab += _linha({_cx("Modelo", html(d.mod.empty() ? std::string("57") : d.mod), 0.5, "cen"),
                   _cx("Série", html(d.serie), 0.5, "cen"), _cx("Número", html(_fmt_num(d.nCT)), 0.9, "cen"),
                   _cx("FL", html(std::to_string(folha) + "/" + std::to_string(total)), 0.4, "cen"),
                   _cx("Data e hora de emissão", html(_data(d.dhEmi) + " " + _hora(d.dhEmi)), 1.4, "cen")});
    // The bar code and the readable key below it both come from d.chave, so the two cannot
    // disagree.
    cab += "<div class=\"cx\" style=\"flex:1\"><div style=\"padding:.5mm 1mm\">" + Html::confiavel(barcode128c(d.chave, 10)) +
           "</div></div>";
    cab += "<div class=\"cx\"><div class=\"r\">Chave de acesso</div><div class=\"k\" "
           "style=\"text-align:center;font-weight:700\">" +
           html(_chave_fmt(d.chave)) + "</div></div>";
    cab += "</div><div class=\"cx qr\" style=\"flex:0 0 27mm;text-align:center;display:flex;align-items:center;"
           "justify-content:center\">" +
           qr + "</div></div>";
    cab += _linha({_cx("Tipo do CT-e", html(rotulo(TP_CTE, d.tpCTe)), 1, "cen"),
                   _cx("Tipo do serviço", html(rotulo(TP_SERV, d.tpServ)), 1.3, "cen"),
                   _cx("Tomador do serviço", html(d.toma_tipo), 1, "cen"),
                   _cx("Protocolo de autorização de uso", prot, 1.8, "cen")});
    cab += _linha({_cx("CFOP - natureza da prestação", html(d.CFOP + " - " + d.natOp), 1)});
    cab += _linha({_cx("Início da prestação", html(d.ini), 1), _cx("Término da prestação", html(d.fim), 1)});
    cab += "<div class=\"cons\" style=\"border:.25mm solid #000;margin:-.125mm\">Consulta de autenticidade no portal "
           "nacional do CT-e\n<b>" +
           html(portal_cte()) + "</b> ou no site da Sefaz Autorizadora</div>";
    return cab;
    };

    // Two rows of two parties each, which is why altura_inicio counts ALTURA_PARTE twice and not
    // four times.
    const Html partes = "<div class=\"ln\">" + _bloco_parte("Remetente", d.rem) +
                               _bloco_parte("Destinatário", d.dest) + "</div><div class=\"ln\">" +
                               _bloco_parte("Expedidor", d.exped) + _bloco_parte("Recebedor", d.receb) + "</div>";

    // A payer that could not be determined prints as blank boxes, so the block keeps its two rows.
    const ParteCte tm = d.toma.value_or(ParteCte{});
    Html toma = _linha({_cx("Tomador do serviço", html(tm.nome), 2), _cx("Município", html(tm.mun), 1.1),
                               _cx("UF", html(tm.uf), 0.3, "cen"), _cx("CEP", se_preenchido(tm.cep, _cep), 0.7, "cen")});
    toma += _linha({_cx("Endereço", html(_juntar_partes({tm.lgr, tm.bairro})), 2),
                    _cx("CNPJ / CPF", se_preenchido(tm.doc, _doc), 1.1, "cen"),
                    _cx("Inscrição estadual", html(tm.ie), 0.7, "cen"), _cx("Fone", se_preenchido(tm.fone, _fone), 0.7, "cen")});

    std::vector<Html> qs;
    // At most four quantities are printed, all on one row; altura_inicio counts a single row for
    // them and would be too low if they wrapped.
    for (std::size_t i = 0; i < d.carga.q.size() && i < 4; ++i) {
        const auto& q = d.carga.q[i];
        const auto n = danfse::_num(q.quantidade);
        // A whole quantity gets two decimals and a fractional one four: 1500.0000 takes 2, 12.3450
        // takes 4. Text that does not read as a number takes 2 as well.
        const int casas = (n && *n != std::floor(*n)) ? 4 : 2;
        qs.push_back(_cx((q.tipo.empty() ? std::string("Qtd.") : q.tipo) + " (" + q.unidade + ")", html(_n(q.quantidade, casas)),
                         1, "num"));
    }
    Html carga = _linha({_cx("Produto predominante", html(d.carga.pred), 2),
                                _cx("Outras características da carga", html(d.carga.outras), 1.4),
                                _cx("Valor total da carga", html(_rs(d.carga.vCarga)), 1, "num")});
    // The row exists only when there are quantities; altura_inicio repeats this same test to count
    // one cargo row or two.
    if (!qs.empty()) carga += _linha(qs);

    Html componentes = _caixas_componentes(d.comp);
    // One blank box keeps the row in place when there are no components, in step with the minimum
    // of 1 in linhas_comp.
    if (componentes.empty()) componentes = _cx("", "", 1);
    Html valores = _tit("Componentes do valor da prestação do serviço") +
                          "<div class=\"ln\" style=\"flex-wrap:wrap\">" + componentes + "</div>";
    valores += _linha({_cx("Valor total do serviço", html(_rs(d.vTPrest)), 1, "num"),
                       _cx("Valor a receber", html(_rs(d.vRec)), 1, "num"),
                       _cx("Valor aprox. dos tributos", d.vTotTrib.empty() ? Html() : html(_rs(d.vTotTrib)), 1,
                           "num")});

    const Html imposto =
        _tit("Informações relativas ao imposto") +
        _linha({_cx("Situação tributária", html(d.icms.cst), 2.2), _cx("Base de cálculo", html(_n(d.icms.vBC)), 1, "num"),
                _cx("Alíq. ICMS", html(_n(d.icms.p)), 0.6, "num"), _cx("Valor ICMS", html(_n(d.icms.v)), 0.9, "num"),
                _cx("% red. BC calc.", html(_n(d.icms.pRed)), 0.7, "num"), _cx("ICMS ST", html(_n(d.icms.vST)), 0.8, "num")});

    // Originating documents: a long list runs on over further sheets, which
    // repeat the header and the table's heading.
    impressao::Bloco docs;
    // Height of the title and the column headings, which is spent again on each sheet where the
    // table continues.
    docs.fixo = TITULO + CABECA_DOCS;
    // One height per document, in the order of d.docs, so a range of parts is also a range of
    // documents. The taller of the two wrapping columns decides: a reference of 3 lines beside a
    // CNPJ of 1 line gives MOLDURA_ITEM + 3 * LINHA_ITEM.
    for (const auto& doc : d.docs)
        docs.partes.push_back(MOLDURA_ITEM +
                              static_cast<double>(std::max(impressao::linhas(doc.ref, LARGURA_REF, 6.4),
                                                           impressao::linhas(doc.doc, LARGURA_DOC, 6.4))) *
                                  LINHA_ITEM);
    // An empty list still gets one part, the room for the blank row that desenhar draws in that
    // case.
    if (docs.partes.empty()) docs.partes.push_back(MOLDURA_ITEM + LINHA_ITEM);
    // Draws documents ini up to but not including fim. The whole-list test comes first for a
    // reason: with no documents there is still one part, so a range of 0 to 1 would otherwise
    // build an iterator past the end of the empty vector. The lambda refers to d, so the block
    // must not be used after d is gone.
    docs.desenhar = [&d](std::size_t ini, std::size_t fim, bool continua) {
        Html linhas =
            _linhas_documentos(ini == 0 && fim >= d.docs.size()
                                   ? d.docs
                                   : std::vector<DocOriginario>(d.docs.begin() + static_cast<std::ptrdiff_t>(ini),
                                                                d.docs.begin() + static_cast<std::ptrdiff_t>(fim)));
        if (linhas.empty()) linhas = "<tr><td>&nbsp;</td><td class=\"c\"></td><td></td></tr>";
        return _tit(continua ? "Documentos originários (continuação)" : "Documentos originários") +
               "<div class=\"itbox\" style=\"flex:0 0 auto\"><table class=\"it\"><thead><tr>"
               "<th style=\"width:12%\">Tipo doc.</th><th style=\"width:22%\">CNPJ/CPF emitente</th>"
               "<th>Série/nº documento ou chave de acesso</th></tr></thead><tbody>" +
               linhas + "</tbody></table></div>";
    };

    const Html obs = _tit("Observações") + "<div class=\"adic\" style=\"min-height:18mm\">" +
                            _cx("", html(d.obs), 1) + "</div>";
    // The 18.0 mirrors the min-height in the markup above. Six lines need 1.3 + 6 * 2.68, about
    // 17.4 mm, and still fit; from the seventh line on, at about 20.0 mm, the text sets the
    // height.
    const double altura_obs =
        TITULO + std::max(18.0, OBS_MOLDURA + static_cast<double>(impressao::linhas(d.obs, LARGURA_OBS, 6.6)) * LINHA_OBS);

    // Looked up with find so that a code missing from MODAL leaves the title without a name.
    const auto modal_nome = MODAL.find(d.modal);
    const Html modal =
        _tit("Informações específicas do modal " + (modal_nome != MODAL.end() ? dorvalen::texto::minusculas(modal_nome->second) : "")) +
        // The legal sentence whole on its line.
        _linha({_cx("RNTRC da empresa", html(d.rntrc), 1), _cx("CIOT", "", 0.7), _cx("Data prevista de entrega", "", 0.95),
                _cx("Este conhecimento de transporte atende à legislação de transporte rodoviário em vigor", "", 3.4)});

    // Built once and placed at the start of every sheet, before the stub and the header.
    const Html marca = _marca(d.tpAmb, "emitido em ambiente de homologação");

    // The parties, the cargo, the values and the tax fill the first sheet
    // above the documents; observations and the modal close the last one.
    auto inteiro = [](Html h, double altura) {
        // A block without parts cannot be split, so its drawing function ignores the range. The
        // markup is moved into the closure, which makes the block its owner.
        return impressao::Bloco{altura, {}, [h = std::move(h)](std::size_t, std::size_t, bool) { return h; }};
    };
    // Components are counted six to a row, rounded up: 6 give (6 + 5) / 6 = 1 row, 7 give 2, and
    // none still count as 1.
    const std::size_t linhas_comp = std::max<std::size_t>(1, (d.comp.size() + 5) / 6);
    // Adds up the rows in the order they are joined below: parties, payer, cargo, components with
    // the totals row, tax. With quantities and 7 components that is 2 * ALTURA_PARTE, 2 * TITULO
    // and 2 + 2 + 3 + 1 = 8 times LINHA_CAIXAS.
    const double altura_inicio = 2 * ALTURA_PARTE + 2 * LINHA_CAIXAS + (qs.empty() ? 1 : 2) * LINHA_CAIXAS +
                                 TITULO + static_cast<double>(linhas_comp + 1) * LINHA_CAIXAS + TITULO + LINHA_CAIXAS;
    const std::vector<impressao::Bloco> blocos = {
        inteiro(partes + toma + carga + valores + imposto, altura_inicio), docs, inteiro(obs, altura_obs),
        inteiro(modal, TITULO + LINHA_CAIXAS)};
    // The first sheet gives up 22.4 + 61.0 = 83.4 mm to the stub and the header, the later ones
    // only the 61.0 mm of the header. The loop below must print the stub on the first sheet alone
    // to agree with this.
    const auto corpos =
        impressao::distribuir(blocos, impressao::ALTURA_FOLHA_MM, CANHOTO_CTE + CABECALHO_CTE, CABECALHO_CTE);
    const int total = static_cast<int>(corpos.size());
    std::vector<Html> folhas;
    // Sheets are numbered from 1 for the FL box while corpos counts from 0. The last div grows to
    // take up the height left over on the sheet.
    for (int i = 1; i <= total; ++i)
        folhas.push_back("<div class=\"dn\">" + marca + (i == 1 ? canhoto : Html()) + cabecalho(i, total) +
                         corpos[i - 1] + "<div style=\"flex:1\"></div></div>");
    return folhas;
}

}  // namespace danfe
