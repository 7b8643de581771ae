/*
 * Turns the stored NF-e XML into the printed DANFE, one HTML body per sheet. corpo_danfe parses
 * the XML into a record, builds the fixed blocks as Html pieces, estimates their heights in
 * millimetres and from that decides which items and how much complementary text each sheet takes.
 * The estimates rest on constants that mirror CSS, so style and constants must change together.
 * Header, watermark and item table are separate functions because more than one sheet needs them.
 * The code tables and rotulo turn codes into printed labels.
 */
#include "print/danfe.hpp"
#include "print/danfe_interno.hpp"

#include <array>
#include <cmath>
#include <regex>

#include "config/ajustes.hpp"
#include "print/codigo128.hpp"
#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"
#include "base/texto.hpp"
#include "print/medida.hpp"
#include "print/celulas_danfe_interno.hpp"

namespace danfe {

using danfse::_cep;
using danfse::_data;
using danfse::_doc;
using danfse::_e;
using danfse::html;
using danfse::_fone;
using danfse::_rs;

// Several sizes here are repeated as numbers in the height estimates further down: the 1.15 line
// height, the 6.4pt item text, the 5.8pt .ad text, the 6.6pt additional data and its 28mm minimum
// height. Changing one only here makes sheets overflow or break too early. The -.125mm margin on
// .cx is half of its .25mm border, so the borders of neighbouring boxes fall on each other and
// print as one rule.
const std::string_view CSS =
    ".dn{flex:1;display:flex;flex-direction:column;padding:0 .35mm;font-family:Arial,Helvetica,sans-serif;"
    "font-size:7pt;line-height:1.15;color:#000}"
    ".dn .ln{display:flex;border:0}"
    ".dn .cx{border:.25mm solid #000;margin:-.125mm;padding:.35mm .7mm .45mm;min-width:0;overflow:hidden}"
    ".dn .cx .r{font-size:5.4pt;text-transform:uppercase;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}"
    ".dn .cx .v{font-size:7.6pt;font-weight:700;min-height:3mm;overflow-wrap:anywhere}"
    ".dn .cx.num .v{text-align:right}"
    ".dn .cx.cen .v{text-align:center}"
    ".dn .st{font-size:6.4pt;font-weight:700;text-transform:uppercase;margin:1mm 0 .3mm}"
    ".dn .canh{display:flex;margin-bottom:1mm}"
    ".dn .canh .cx .v{min-height:6mm}"
    ".dn .corte{border-top:.3mm dashed #000;margin:1mm 0 1.4mm}"
    ".dn .hd{display:flex}"
    ".dn .emi{flex:1 1 0;display:flex;flex-direction:column;justify-content:center;text-align:center;padding:1mm}"
    ".dn .emi .nm{font-size:10pt;font-weight:800;margin-bottom:1mm}"
    ".dn .emi div{font-size:7.2pt}"
    ".dn .idn{flex:0 0 36mm;text-align:center;padding:1mm .5mm}"
    ".dn .idn .tt{font-size:13pt;font-weight:800;letter-spacing:.5px}"
    ".dn .idn .sb{font-size:6.4pt;line-height:1.1}"
    ".dn .idn .es{display:flex;align-items:center;justify-content:center;gap:2mm;margin:1mm 0;font-size:6.6pt;"
    "text-align:left}"
    ".dn .idn .es b{border:.25mm solid #000;font-size:11pt;padding:0 2mm}"
    ".dn .idn .nr{font-size:9pt;font-weight:800;line-height:1.3}"
    ".dn .chv{flex:1.25 1 0;display:flex;flex-direction:column;align-items:stretch;justify-content:center;padding:0}"
    ".dn .chv .cx{margin:-.125mm}"
    ".dn .bc{width:100%;display:block}"
    ".dn .chv .k{font-family:Arial,Helvetica,sans-serif;font-size:7.4pt;white-space:nowrap;font-weight:700;"
    "letter-spacing:.2px;text-align:center}"
    ".dn .cons{font-size:7pt;text-align:center;padding:1mm}"
    ".dn table.it{width:100%;border-collapse:collapse;table-layout:fixed;font-size:6.4pt}"
    ".dn table.it th{border:.25mm solid #000;font-size:5.2pt;font-weight:400;text-transform:uppercase;"
    "padding:.4mm .3mm;vertical-align:middle;line-height:1.05}"
    ".dn table.it td{border-left:.25mm solid #000;border-right:.25mm solid #000;padding:.35mm .5mm;"
    "vertical-align:top;overflow-wrap:anywhere}"
    ".dn table.it tbody tr{border-bottom:.1mm dotted #999}"
    ".dn table.it tbody{border-bottom:.25mm solid #000}"
    ".dn table.it td.n{text-align:right}.dn table.it td.c{text-align:center}"
    ".dn table.it .ad{font-size:5.8pt;font-style:italic}"
    ".dn .itbox{flex:1;display:flex;flex-direction:column;border-bottom:.25mm solid #000}"
    ".dn .itbox table{flex:0}"
    ".dn .itfill{flex:1;border-left:.25mm solid #000;border-right:.25mm solid #000}"
    ".dn .adic{display:flex;min-height:28mm}"
    ".dn .adic .cx .v{font-weight:400;font-size:6.6pt;white-space:pre-wrap}"
    // The watermark covers the sheet and clips what it holds; only the words
    // inside turn. A turned box the size of the sheet pushes its corners off
    // the page, and the browser then shrinks every printed page to fit them.
    ".dn .marca{position:absolute;inset:0;overflow:hidden;display:flex;align-items:center;justify-content:center;"
    "text-align:center;font-size:40pt;font-weight:800;color:rgba(200,0,0,.18);pointer-events:none}"
    ".dn .marca>div{transform:rotate(-30deg)}"
    ".dn .qr svg{width:22mm;height:22mm}"
    ".dn .ln>*,.dn .canh>*,.dn .hd>*{min-width:0}"
    ".dn .canh .cx .r.w{white-space:normal;font-size:5.8pt}"
    // A box's outer width is its share of the row plus the two overlapping
    // half rules.
    ".dn .fat .cx .r{white-space:normal}"
    ".dn .fat.dup .cx{max-width:calc(12.5% + .25mm)}"
    ".dn .fat.pag .cx{max-width:calc(100% / 6 + .25mm)}"
    ".pg{position:relative}";

const TabelaDanfe MOD_FRETE = {{"0", "0-Emitente"},       {"1", "1-Destinatário"},  {"2", "2-Terceiros"},
                               {"3", "3-Próprio Remet."}, {"4", "4-Próprio Dest."}, {"9", "9-Sem Frete"}};
// Keys are compared as text, so the leading zero counts: "01" is found, "1" is not and would be
// printed as it came.
const TabelaDanfe MODAL = {{"01", "RODOVIÁRIO"},  {"02", "AÉREO"},      {"03", "AQUAVIÁRIO"},
                           {"04", "FERROVIÁRIO"}, {"05", "DUTOVIÁRIO"}, {"06", "MULTIMODAL"}};
const TabelaDanfe TP_CTE = {{"0", "NORMAL"}, {"1", "COMPLEMENTAR"}, {"2", "ANULAÇÃO"}, {"3", "SUBSTITUTO"}};
const TabelaDanfe TP_SERV = {{"0", "NORMAL"},
                             {"1", "SUBCONTRATAÇÃO"},
                             {"2", "REDESPACHO"},
                             {"3", "REDESPACHO INTERMEDIÁRIO"},
                             {"4", "SERVIÇO VINCULADO A MULTIMODAL"}};
const TabelaDanfe TOMA = {
    {"0", "REMETENTE"}, {"1", "EXPEDIDOR"}, {"2", "RECEBEDOR"}, {"3", "DESTINATÁRIO"}, {"4", "OUTROS"}};
const TabelaDanfe UNID = {{"00", "M3"},      {"01", "KG"},     {"02", "TON"},
                          {"03", "UNIDADE"}, {"04", "LITROS"}, {"05", "MMBTU"}};
// The "SN" key is why these codes cannot be handled as numbers.
const TabelaDanfe CST_CTE = {{"00", "00 - Tributação normal ICMS"},
                             {"20", "20 - Tributação com BC reduzida do ICMS"},
                             {"40", "40 - ICMS isenção"},
                             {"41", "41 - ICMS não tributada"},
                             {"51", "51 - ICMS diferido"},
                             {"60", "60 - ICMS cobrado anteriormente por substituição tributária"},
                             {"90", "90 - ICMS outros"},
                             {"SN", "Simples Nacional"}};

// An unknown code comes back unchanged, so a value missing from the table still shows on paper:
// with MOD_FRETE, "1" gives "1-Destinatário" and "5" gives "5". An empty code stays empty.
std::string rotulo(const TabelaDanfe& t, const std::string& codigo) {
    const auto it = t.find(codigo);
    return it != t.end() ? it->second : codigo;
}

// A function and not a constant, so the base address is asked of ajustes at each call.
std::string portal_nfe() { return ajustes::portal_nfe() + "/portal"; }
std::string portal_cte() { return ajustes::portal_cte() + "/portal"; }

namespace {

// Empty parts are skipped together with their separator: "Rua A", "", "Sala 2" with ", " gives
// "Rua A, Sala 2". The separator is added only once the result holds text, so none can lead or
// trail.
std::string juntar_com(const std::vector<std::string>& partes, std::string_view sep) {
    std::string r;
    for (const auto& p : partes) {
        if (p.empty()) continue;
        if (!r.empty()) r += sep;
        r += p;
    }
    return r;
}

// An empty protocol number prints the fixed notice, and the date is then ignored. Otherwise date
// and time are both cut from the same dh value.
Html protocolo(const std::string& prot, const std::string& dh) {
    if (prot.empty()) return "SEM PROTOCOLO DE AUTORIZAÇÃO";
    return html(prot) + " - " + html(_data(dh)) + " " + html(_hora(dh));
}

}  // namespace

// Yields nothing unless tp_amb is exactly "2", so callers can add the result to a sheet without
// testing the environment themselves. The outer div covers the sheet and the inner one is what the
// style sheet rotates; both are needed.
Html _marca(std::string_view tp_amb, std::string_view texto) {
    if (tp_amb != "2") return {};
    return "<div class=\"marca\"><div>SEM VALOR FISCAL<br><small style=\"font-size:18pt\">" + html(texto) +
           "</small></div></div>";
}

// Printed on each sheet with its own folha, so total must already be known when the first header
// is built. The whole block, including the two box rows at its end, is what TOPO_PRIMEIRA and
// TOPO_DEMAIS measure; a row added here means raising both.
Html _cab_danfe(const DadosNfe& d, int folha, int total) {
    const Registro& em = d.emit;
    auto c = [&](const char* k) -> const std::string& { return campo(em, k); };
    const std::string l1 = juntar_com({c("xLgr"), c("nro"), c("xCpl")}, ", ");
    // The CEP is formatted only when present; an empty one stays an empty string, which juntar_com
    // drops along with its " - ".
    const std::string l2 = juntar_com({c("xBairro"), c("CEP").empty() ? std::string() : _cep(c("CEP"))}, " - ");
    std::string l3 = c("xMun") + "/" + c("UF");
    if (!c("fone").empty()) l3 += " - Fone: " + _fone(c("fone"));
    // Only "0" marks an entry; an empty or unexpected tpNF prints as "1".
    const Html es = d.tpNF == "0" ? "0" : "1";

    Html r = "\n<div class=\"hd\">\n";
    r += "  <div class=\"cx emi\" style=\"flex:1.15 1 0\">\n";
    r += "    <div class=\"r\" style=\"text-align:left\">Identificação do emitente</div>\n";
    r += "    <div class=\"nm\">" + html(c("nome")) + "</div>\n";
    r += "    <div>" + html(l1) + "</div><div>" + html(l2) + "</div><div>" + html(l3) + "</div>\n";
    r += "  </div>\n";
    r += "  <div class=\"cx idn\">\n";
    r += "    <div class=\"tt\">DANFE</div>\n";
    r += "    <div class=\"sb\">Documento Auxiliar da<br>Nota Fiscal Eletrônica</div>\n";
    r += "    <div class=\"es\"><div>0 - ENTRADA<br>1 - SAÍDA</div><b>" + es + "</b></div>\n";
    r += "    <div class=\"nr\">Nº " + html(_fmt_num(d.nNF)) + "<br>SÉRIE " + html(d.serie) + "</div>\n";
    r += "    <div class=\"sb\">FOLHA " + html(std::to_string(folha) + "/" + std::to_string(total)) + "</div>\n";
    r += "  </div>\n";
    r += "  <div class=\"chv\">\n";
    // The barcode is finished markup, so it enters through Html::confiavel instead of html(), the
    // route taken by the record's text.
    r += "    <div class=\"cx\" style=\"flex:1\"><div style=\"padding:.6mm 1mm\">" + Html::confiavel(barcode128c(d.chave)) +
         "</div></div>\n";
    r += "    <div class=\"cx\"><div class=\"r\">Chave de acesso</div><div class=\"k\">" + html(_chave_fmt(d.chave)) +
         "</div></div>\n";
    r += "    <div class=\"cx cons\">Consulta de autenticidade no portal nacional da NF-e<br><b>" + html(portal_nfe()) +
         "</b><br>ou no site da Sefaz Autorizadora</div>\n";
    r += "  </div>\n";
    r += "</div>\n";
    r += _linha({_cx("Natureza da operação", html(d.natOp), 1.6),
                 _cx("Protocolo de autorização de uso", protocolo(d.prot, d.dhProt), 1, "cen")}) +
         "\n";
    r += _linha({_cx("Inscrição estadual", html(c("ie"))), _cx("Insc. estadual do subst. trib.", html(c("iest"))),
                 _cx("CNPJ / CPF", html(_doc(c("doc"))))}) +
         "\n";
    return r;
}

// Estimates an item's height in text lines from character counts: 36 to a line for the
// description, 44 for the smaller additional text. teto rounds up: 80 characters give (80 + 35) /
// 36 = 3 lines, and 50 characters of additional text give (50 + 43) / 44 = 2, so 5 in all. Lengths
// are counted by utf8_tamanho, not in bytes, so accented letters do not inflate the result. An
// empty description still takes one line.
int _linhas_item(const ItemNfe& it) {
    auto teto = [](std::size_t n, std::size_t por) { return static_cast<int>((n + por - 1) / por); };
    int n = std::max(1, teto(dorvalen::texto::utf8_tamanho(it.desc), 36));
    if (!it.ad.empty()) n += std::max(1, teto(dorvalen::texto::utf8_tamanho(it.ad), 44));
    return n;
}

namespace {

// Fills sheets greedily in item order: cap1 limits the first and capn the rest. With costs 3, 3, 3
// and limits 5 and 10, the second item would make 6 > 5, so it opens sheet two, which then holds
// both remaining items. Custo and the limits must share one unit, lines or millimetres.
template <class Custo>
std::vector<std::vector<ItemNfe>> paginar_com(const std::vector<ItemNfe>& itens, Custo custo, double cap1,
                                              double capn) {
    std::vector<std::vector<ItemNfe>> folhas;
    std::vector<ItemNfe> atual;
    double usadas = 0, cap = cap1;
    for (const auto& it : itens) {
        const double n = custo(it);
        // The test for an empty sheet lets an item larger than the limit go onto a sheet by
        // itself; without it an empty sheet would be pushed ahead of that item.
        if (!atual.empty() && usadas + n > cap) {
            folhas.push_back(std::move(atual));
            // A moved-from vector has no guaranteed content, so it is cleared before being filled
            // again.
            atual.clear();
            usadas = 0;
            cap = capn;
        }
        atual.push_back(it);
        usadas += n;
    }
    // Runs even without items, so the result holds at least one sheet, possibly empty. corpo_danfe
    // relies on this when it reads grupos[0].
    folhas.push_back(std::move(atual));
    return folhas;
}

// Geometry of the sheet as the style sheet lays it out (mm), measured in the
// browser's print layout.
constexpr double LARGURA_DESCRICAO = LARGURA_MM * 0.2611 - 1.25;  // description column less padding and rules
// Points to millimetres: 5.8pt text at line height 1.15 is 6.67pt, times 25.4 / 72 about 2.35 mm.
// The 0.2611 in the width above is 47 / 180, the description's weight in COLUNAS over the sum of
// the weights, so it changes when a column does.
constexpr double LINHA_AD = 5.8 * 1.15 * 25.4 / 72;
constexpr double CABECA_TABELA = 5.0, FECHO_TABELA = 0.3;  // heading row; rule below the body
// A row of payment boxes (value on two lines, label on up to two) and one
// of instalment boxes (value on three lines, label on two).
constexpr double LINHA_FATURA = 12.7, LINHA_DUPLICATA = LINHA_FATURA + 5.4 * 1.15 * 25.4 / 72;
// Stub, cut line, header and its two rows; the header and its rows alone.
constexpr double TOPO_PRIMEIRA = 68.0, TOPO_DEMAIS = 43.3;
// The minimum repeats the min-height of .adic. The frame adds the box's vertical padding (.35 +
// .45 = 0.8), its two .25 rules (0.5) and one 5.4pt label line (about 2.19), some 3.49 mm
// together.
constexpr double ADIC_MIN = 28.0, ADIC_MOLDURA = 0.8 + 0.5 + 5.4 * 1.15 * 25.4 / 72;
// About 2.68 mm, so nine lines still fit in the 28 mm minimum (3.49 + 9 × 2.68 = 27.6) and the
// tenth makes the box grow.
constexpr double LINHA_ADIC = 6.6 * 1.15 * 25.4 / 72;
constexpr double LARGURA_ADIC = LARGURA_MM * 2.2 / 3.2 - 1.4;

// Height of the first sheet's blocks besides the item rows and the
// complementary text.
double blocos_primeira_folha(const DadosNfe& d) {
    // In order: header, recipient (three rows), tax totals (two), carrier (three), then the item
    // table's title, heading and closing rule. This sum must follow the blocks corpo_danfe puts on
    // sheet one; a row added there and not here makes the sheet overflow.
    double h = TOPO_PRIMEIRA + (TITULO + 3 * LINHA_CAIXAS) + (TITULO + 2 * LINHA_CAIXAS) +
               (TITULO + 3 * LINHA_CAIXAS) + TITULO + CABECA_TABELA + FECHO_TABELA;
    // Instalment boxes are at least 22 mm wide (8 to a row), payment boxes 30 mm (6).
    // Whole rows: the division rounds up.
    if (!d.dups.empty()) {
        // Eight instalments give 15 / 8 = 1 row, nine give 16 / 8 = 2. Instalments win over
        // payments, the same choice corpo_danfe makes when it draws the block.
        const std::size_t linhas = (d.dups.size() + 7) / 8;
        h += TITULO + LINHA_DUPLICATA * static_cast<double>(linhas);
    } else if (!d.pags.empty()) {
        const std::size_t linhas = (d.pags.size() + 5) / 6;
        h += TITULO + LINHA_FATURA * static_cast<double>(linhas);
    }
    // The IBS/CBS row continues the tax block and so has no title of its own, unlike the ISSQN
    // block on the next line.
    if (d.ibs) h += LINHA_CAIXAS;
    if (d.iss) h += TITULO + LINHA_CAIXAS;
    return h + TITULO;  // the additional data's title
}

// The box never gets lower than its minimum, even with no text: 5 lines need about 16.9 mm but
// take 28, while 12 lines take about 35.6.
double altura_adicionais(std::size_t linhas) {
    return std::max(ADIC_MIN, ADIC_MOLDURA + static_cast<double>(linhas) * LINHA_ADIC);
}

// Joins the two free texts of the note into one, with real line breaks, which the pre-wrap style
// of .adic keeps. The taxpayer's text comes first and infFisco starts on a new line after it,
// without having its own separators replaced.
std::string complemento(const DadosNfe& d) {
    // Breaks at a br tag in either letter case, or at a semicolon with more text behind it: "A;
    // B;C;" becomes A, B and "C;" on three lines. The lookahead keeps a closing semicolon in
    // place, so no blank line is added at the end. Static, since building a regex is costly.
    static const std::regex quebra("<br\\s*/?>|;\\s*(?=\\S)", std::regex::icase | std::regex::ECMAScript);
    std::string c = d.infCpl.empty() ? std::string() : std::regex_replace(d.infCpl, quebra, "\n");
    if (!d.infFisco.empty()) c += (c.empty() ? "" : "\n") + d.infFisco;
    return c;
}

// A single empty line stands for no text and counts as 0; a blank line among others still counts,
// because it takes up height.
std::size_t linhas_complemento(const std::vector<impressao::LinhaTexto>& ls) {
    return ls.size() == 1 && ls[0].texto.empty() ? 0 : ls.size();
}

// The complementary text's lines that the first sheet holds: all of them
// unless that would leave less than four one-line rows for items.
std::size_t linhas_adic_primeira(const DadosNfe& d, std::size_t linhas) {
    // Sets aside four one-line item rows before the text gets its share, so a long text cannot
    // push the items off the first sheet.
    const double livre = impressao::ALTURA_FOLHA_MM - blocos_primeira_folha(d) - 4 * (MOLDURA_ITEM + LINHA_ITEM);
    if (altura_adicionais(linhas) <= livre) return linhas;
    const double cabem = std::floor((livre - ADIC_MOLDURA) / LINHA_ADIC);
    // Space smaller than the frame makes the quotient negative, and converting a negative double
    // to size_t is undefined, hence the test before the cast.
    return cabem > 0 ? static_cast<std::size_t>(cabem) : 0;
}

}  // namespace

// The limits here are text lines as _linhas_item counts them, not millimetres; the breaking rule
// is the same as in paginar_por_altura.
std::vector<std::vector<ItemNfe>> _paginar(const std::vector<ItemNfe>& itens, int cap1, int capn) {
    return paginar_com(itens, _linhas_item, cap1, capn);
}

// The measuring function is a plain pointer, so a lambda with captures cannot be passed. Both
// limits must be in the unit it returns.
std::vector<std::vector<ItemNfe>> paginar_por_altura(const std::vector<ItemNfe>& itens,
                                                     double (*altura)(const ItemNfe&), double cap1, double capn) {
    return paginar_com(itens, altura, cap1, capn);
}

double altura_item(const ItemNfe& it) {
    double h = MOLDURA_ITEM + static_cast<double>(impressao::linhas(it.desc, LARGURA_DESCRICAO, 6.4)) * LINHA_ITEM;
    if (!it.ad.empty()) h += static_cast<double>(impressao::linhas(it.ad, LARGURA_DESCRICAO, 5.8)) * LINHA_AD;
    return h;
}

// What remains for item rows, in mm, once the fixed blocks and the additional data box are taken
// off. The text is wrapped with the same width and size as in corpo_danfe, so both arrive at the
// same line count; a change to one must be made in the other.
double capacidade_primeira_folha(const DadosNfe& d) {
    const std::size_t n = linhas_complemento(impressao::quebrar(complemento(d), LARGURA_ADIC, 6.6));
    const double livre =
        impressao::ALTURA_FOLHA_MM - blocos_primeira_folha(d) - altura_adicionais(linhas_adic_primeira(d, n));
    // Never reports less than four one-line rows, even when many instalment rows leave the sheet
    // with less than that.
    return std::max(4 * (MOLDURA_ITEM + LINHA_ITEM), livre);
}

// Later sheets carry only the header, one title and the table, with no stub, totals or additional
// data, so this does not depend on the note.
double capacidade_demais_folhas() {
    return impressao::ALTURA_FOLHA_MM - TOPO_DEMAIS - TITULO - CABECA_TABELA - FECHO_TABELA;
}

// Each row writes 15 cells in the order of COLUNAS: two for code and description, four centred,
// two quantities and seven amounts. Adding or moving a column means changing the list, these cells
// and the 0.2611 in LARGURA_DESCRICAO.
Html _tabela_itens(const std::vector<ItemNfe>& itens) {
    static const std::vector<Coluna> COLUNAS = {
        {"Código produto", 13}, {"Descrição do produto / serviço", 47}, {"NCM/SH", 11}, {"O/CST", 7},
        {"CFOP", 7},            {"UN", 6},          {"Quant.", 11},      {"Valor unit.", 12},
        {"Valor total", 12},    {"Valor desc.", 10}, {"B.cálc. ICMS", 11}, {"Valor ICMS", 10},
        {"Valor IPI", 9},       {"Alíq. ICMS", 7},  {"Alíq. IPI", 7}};
    // Built once and shared by later calls; it must stay below COLUNAS, which it reads during its
    // own initialisation.
    static const Html cabecalho = _cabecalho_itens(COLUNAS);
    Html r = "<div class=\"itbox\"><table class=\"it\"><thead><tr>" + cabecalho + "</tr></thead><tbody>";
    for (const auto& it : itens) {
        // The description cell is left open here so that the additional text can go inside it; it
        // is closed after the test.
        r += "<tr><td>" + html(it.cod) + "</td><td>" + html(it.desc);
        if (!it.ad.empty()) r += "<div class=\"ad\">" + html(it.ad) + "</div>";
        r += "</td>";
        for (const std::string* c : {&it.ncm, &it.cst, &it.cfop, &it.un}) r += "<td class=\"c\">" + html(*c) + "</td>";
        r += "<td class=\"n\">" + html(_qtd(it.q)) + "</td><td class=\"n\">" + html(_qtd(it.vun)) + "</td>";
        for (const std::string* c : {&it.vprod, &it.vdesc, &it.vbc, &it.vicms, &it.vipi, &it.picms, &it.pipi})
            r += "<td class=\"n\">" + html(_n(*c)) + "</td>";
        r += "</tr>";
    }
    // The itfill div stretches over the unused height and carries the side rules on down to the
    // bottom of the box.
    r += "</tbody></table><div class=\"itfill\"></div></div>";
    return r;
}

// Builds the first sheet's blocks once, then settles the split of the complementary text, then the
// item pages, and only then writes the sheets. That order is required: the page total appears in
// each header, and it depends on both splits. The result has at least one sheet, even for a note
// without items.
std::vector<Html> corpo_danfe(std::string_view xml_str) {
    const DadosNfe d = dados_nfe(xml_str);
    const Registro& em = d.emit;
    const Registro& de = d.dest;
    const Registro& t = d.tot;
    auto dc = [&](const char* k) -> const std::string& { return campo(de, k); };

    Html canhoto = "<div class=\"canh\"><div style=\"flex:1 1 0;display:flex;flex-direction:column\">";
    canhoto += _linha({_cx("Recebemos de " + campo(em, "nome") +
                               " os produtos e/ou serviços constantes da nota fiscal eletrônica indicada abaixo. "
                               "Emissão: " +
                               _data(d.dhEmi) + " - Valor total: " + _rs(campo(t, "vNF")) +
                               " - Destinatário: " + dc("nome"),
                           "", 1, "", "", true)});
    // Left blank on purpose, to be filled in by hand on delivery.
    canhoto += _linha({_cx("Data de recebimento", "", 0.6), _cx("Identificação e assinatura do recebedor", "", 2)});
    canhoto += "</div><div class=\"cx cen\" style=\"flex:0 0 30mm;text-align:center\"><div class=\"tt\" "
               "style=\"font-size:11pt;font-weight:800\">NF-e</div><div class=\"nr\" "
               "style=\"font-size:8pt;font-weight:700\">Nº " +
               html(_fmt_num(d.nNF)) + "<br>SÉRIE " + html(d.serie) + "</div></div></div><div class=\"corte\"></div>";

    Html destinatario = _tit("Destinatário / Remetente");
    destinatario += _linha({_cx("Nome / razão social", html(dc("nome")), 3.2),
                            _cx("CNPJ / CPF", html(_doc(dc("doc"))), 1.3, "cen"),
                            _cx("Data da emissão", html(_data(d.dhEmi)), 0.9, "cen")});
    // dhSaiEnt feeds two boxes: its date goes at the end of this row and its time at the end of
    // the next.
    destinatario += _linha({_cx("Endereço", html(_juntar_partes({dc("xLgr"), dc("nro"), dc("xCpl")})), 2.4),
                            _cx("Bairro / distrito", html(dc("xBairro")), 1.3),
                            _cx("CEP", se_preenchido(dc("CEP"), _cep), 0.8, "cen"),
                            _cx("Data da saída/entrada", se_preenchido(d.dhSaiEnt, _data), 0.9, "cen")});
    destinatario += _linha({_cx("Município", html(dc("xMun")), 2), _cx("UF", html(dc("UF")), 0.35, "cen"),
                            _cx("Fone / fax", se_preenchido(dc("fone"), _fone), 1.1, "cen"),
                            _cx("Inscrição estadual", html(dc("ie")), 1.3, "cen"),
                            _cx("Hora da saída/entrada", html(_hora(d.dhSaiEnt)), 0.9, "cen")});

    // Instalments eight to a row, payments six: a box keeps that width
    // however few there are, and its label wraps.
    Html fatura;
    // With neither instalments nor payments the block stays empty and takes no height, title
    // included. The classes dup and pag choose the width limit in CSS, an eighth or a sixth of the
    // row, which the row counts in blocos_primeira_folha assume.
    if (!d.dups.empty())
        fatura = "<div class=\"fat dup\">" + _tit("Fatura / Duplicatas") +
                 "<div class=\"ln\" style=\"flex-wrap:wrap\">" + _caixas_duplicatas(d.dups) + "</div></div>";
    else if (!d.pags.empty())
        fatura = "<div class=\"fat pag\">" + _tit("Fatura / Duplicatas (pagamento)") +
                 "<div class=\"ln\" style=\"flex-wrap:wrap\">" + _caixas_pagamento(d.pags) + "</div></div>";

    // The two rows share their columns; each column is wide enough for the
    // longer of its two labels on one line ("Base de cálc. ICMS S.T." the
    // longest), the totals of products and of the note the widest.
    static constexpr std::array<double, 8> PESOS_TOTAIS = {1, 0.8, 1, 1, 0.85, 0.8, 0.75, 1.1};
    // Box i takes weight i of PESOS_TOTAIS, which keeps both rows aligned. at() throws
    // std::out_of_range for a ninth box instead of reading past the array, so a longer row needs a
    // longer array.
    auto linha_totais = [&](std::initializer_list<std::pair<const char*, const char*>> caixas) {
        std::vector<Html> cxs;
        std::size_t i = 0;
        for (const auto& [rot, k] : caixas) cxs.push_back(_cx(rot, _total(t, k), PESOS_TOTAIS.at(i++), "num"));
        return _linha(cxs);
    };
    Html imposto = _tit("Cálculo do imposto");
    imposto += linha_totais({{"Base de cálc. do ICMS", "vBC"},
                             {"Valor do ICMS", "vICMS"},
                             {"Base de cálc. ICMS S.T.", "vBCST"},
                             {"Valor do ICMS subst.", "vST"},
                             {"V. imp. importação", "vII"},
                             {"V. ICMS UF remet.", "vICMSUFRemet"},
                             {"V. FCP UF dest.", "vFCPUFDest"},
                             {"V. total produtos", "vProd"}});
    imposto += linha_totais({{"Valor do frete", "vFrete"},
                             {"Valor do seguro", "vSeg"},
                             {"Desconto", "vDesc"},
                             {"Outras despesas", "vOutro"},
                             {"Valor total IPI", "vIPI"},
                             {"V. ICMS UF dest.", "vICMSUFDest"},
                             {"V. tot. trib.", "vTotTrib"},
                             {"V. total da nota", "vNF"}});
    // The two unlabelled boxes at the end fill out the row, so the three amounts do not spread
    // over its full width.
    if (d.ibs)
        imposto += _linha({_cx("Base de cálculo IBS/CBS", _total(*d.ibs, "vBC"), 1, "num"),
                           _cx("Valor total do IBS", _total(*d.ibs, "vIBS"), 1, "num"),
                           _cx("Valor total da CBS", _total(*d.ibs, "vCBS"), 1, "num"), _cx("", "", 1.1), _cx("", "", 1)});

    auto tr = [&](const char* k) -> const std::string& { return campo(d.tra, k); };
    auto ve = [&](const char* k) -> const std::string& { return campo(d.veic, k); };
    Html transporte = _tit("Transportador / volumes transportados");
    transporte += _linha({_cx("Nome / razão social", html(tr("nome")), 2.6),
                          _cx("Frete por conta", html(rotulo(MOD_FRETE, d.modFrete)), 1.1, "cen"),
                          _cx("Código ANTT", html(ve("rntc")), 0.8, "cen"),
                          _cx("Placa do veículo", html(ve("placa")), 0.8, "cen"), _cx("UF", html(ve("uf")), 0.3, "cen"),
                          _cx("CNPJ / CPF", se_preenchido(tr("doc"), _doc), 1.2, "cen")});
    transporte += _linha({_cx("Endereço", html(tr("end")), 2.6), _cx("Município", html(tr("mun")), 1.9),
                          _cx("UF", html(tr("uf")), 0.3, "cen"), _cx("Inscrição estadual", html(tr("ie")), 1.2, "cen")});
    transporte += _linha({_cx("Quantidade", html(_n(d.vol.q, 0)), 0.8, "num"), _cx("Espécie", html(d.vol.esp), 1.2),
                          _cx("Marca", html(d.vol.marca), 1.2), _cx("Numeração", html(d.vol.nvol), 1.2),
                          _cx("Peso bruto", html(_n(d.vol.pb, 3)), 1, "num"),
                          _cx("Peso líquido", html(_n(d.vol.pl, 3)), 1, "num")});

    // Appears only when the note has service totals; blocos_primeira_folha counts its title and
    // row under the same condition. The municipal registration comes from the issuer, not from the
    // totals.
    Html issqn;
    if (d.iss)
        issqn = _tit("Cálculo do ISSQN") +
                _linha({_cx("Inscrição municipal", html(campo(em, "im"))),
                        _cx("Valor total dos serviços", _total(*d.iss, "vServ"), 1, "num"),
                        _cx("Base de cálculo do ISSQN", _total(*d.iss, "vBC"), 1, "num"),
                        _cx("Valor do ISSQN", _total(*d.iss, "vISS"), 1, "num")});

    // The complementary text: what the first sheet has no room for goes on
    // sheets of its own after the items, under the same title.
    const std::string compl_ = complemento(d);
    const auto linhas_compl = impressao::quebrar(compl_, LARGURA_ADIC, 6.6);
    const std::size_t n_compl = linhas_complemento(linhas_compl);
    const std::size_t na_primeira = linhas_adic_primeira(d, n_compl);
    // Used for the first sheet and for the continuation sheets, so both have the same frame and
    // width, which ADIC_MOLDURA and LARGURA_ADIC describe.
    auto bloco_adic = [&](std::string_view titulo, const std::string& texto) {
        return _tit(titulo) + "<div class=\"adic\">" + _cx("Informações complementares", html(texto), 2.2) +
               _cx("Reservado ao fisco", "", 1) + "</div>";
    };
    // When the first sheet takes the whole text it is passed unwrapped and the browser breaks the
    // lines; otherwise the measured lines are joined, so the cut falls exactly between two of
    // them.
    const Html adicionais =
        bloco_adic("Dados adicionais", na_primeira == n_compl ? compl_ : impressao::juntar(linhas_compl, 0, na_primeira));
    std::vector<std::string> resto_compl;
    const double por_folha = std::floor((impressao::ALTURA_FOLHA_MM - TOPO_DEMAIS - TITULO - ADIC_MOLDURA) / LINHA_ADIC);
    // At least one line per sheet: a step of zero would keep the loop below from ever ending.
    const auto passo = static_cast<std::size_t>(std::max(1.0, por_folha));
    // With 50 lines, 12 of them on the first sheet and a step of 30, this cuts 12 to 42 and 42 to
    // 50, two more sheets. If the first sheet took them all, the loop does not run.
    for (std::size_t i = na_primeira; i < n_compl; i += passo)
        resto_compl.push_back(impressao::juntar(linhas_compl, i, std::min(n_compl, i + passo)));

    const auto grupos =
        paginar_por_altura(d.itens, altura_item, capacidade_primeira_folha(d), capacidade_demais_folhas());
    const int total = static_cast<int>(grupos.size() + resto_compl.size());
    const Html mc = _marca(d.tpAmb, "emitida em ambiente de homologação");
    std::vector<Html> folhas;
    // i is the printed sheet number, from 1. Item sheets come first, then the text sheets: with
    // three item groups and two pieces of text, sheet 4 takes resto_compl[4 - 1 - 3], the first
    // piece, and sheet 5 the second. The watermark is repeated on each sheet, since each is a
    // separate body.
    for (int i = 1; i <= total; ++i) {
        Html f = "<div class=\"dn\">" + mc;
        if (i == 1)
            f += canhoto + _cab_danfe(d, 1, total) + destinatario + fatura + imposto + transporte +
                 _tit("Dados do produto / serviço") + _tabela_itens(grupos[0]) + issqn + adicionais;
        else if (static_cast<std::size_t>(i) <= grupos.size())
            f += _cab_danfe(d, i, total) + _tit("Dados do produto / serviço (continuação)") +
                 _tabela_itens(grupos[i - 1]);
        else
            f += _cab_danfe(d, i, total) +
                 bloco_adic("Dados adicionais (continuação)", resto_compl[i - 1 - grupos.size()]) +
                 "<div style=\"flex:1\"></div>";
        f += "</div>";
        folhas.push_back(std::move(f));
    }
    return folhas;
}

}  // namespace danfe
