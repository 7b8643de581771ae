// ---------------------------------------------------------------------------
// NOT CALLED BY THE PROGRAM. These standalone single-document pages belong to
// the core module's library surface; the document browser prints through
// print/lote.hpp and never reaches anything in print/avulsas/. Kept, tested,
// and free to drift in look from the batch sheets.
// ---------------------------------------------------------------------------
#include "print/avulsas/nucleo_paginas.hpp"

#include <array>
#include <optional>

#include "base/identificadores.hpp"
#include "print/acessores.hpp"
#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"
#include "print/avulsas/nucleo_html.hpp"
#include "store/busca_xml.hpp"
#include "base/texto.hpp"

namespace nfse_core {

namespace tx = dorvalen::texto;
using danfse::_e;
using html_nucleo::BOTAO_IMPRIMIR;
using html_nucleo::ou_traco;

namespace html_nucleo {

// Joins the pieces without escaping them, which lets callers pass markup as the value. Text that
// comes from a document must be escaped before it gets here.
std::string caixa(std::string_view cls, std::string_view estilo, std::string_view rot, std::string_view val,
                  std::string_view cls_valor) {
    std::string r = "<div class=\"";
    r += cls;
    r += '"';
    // The attribute is written only when there is something to put in it, so most boxes carry no
    // empty style.
    if (!estilo.empty()) {
        r += " style=\"";
        r += estilo;
        r += '"';
    }
    r += "><span class=\"rot\">";
    r += rot;
    r += "</span><div";
    if (!cls_valor.empty()) {
        r += " class=\"";
        r += cls_valor;
        r += '"';
    }
    r += '>';
    r += val;
    r += "</div></div>\n";
    return r;
}

std::string secao(std::string_view titulo) { return "<div class=\"sechd\">" + std::string(titulo) + "</div>\n"; }

}  // namespace html_nucleo

// ---- accessors and money text ---------------------------------------------

Elemento _bloco(const Elemento& root, std::string_view nome) {
    // A null root gives a null element, so lookups can be nested without testing each level.
    if (!root) return {};
    return root.achar(nome);
}

// Text of the first match for `tag`, or `d` when the element is null or the lookup finds nothing.
// The default does not replace a text that was found but is empty.
std::string _tt(const Elemento& elem, std::string_view tag, std::string_view d) {
    if (!elem) return std::string(d);
    if (auto t = _acha_texto(elem, tag)) return *t;
    return std::string(d);
}

namespace {

// Money as the sheets print it: an amount that rounds to zero is "0,00",
// without the sign the store's formatter keeps.
std::string dinheiro(double v) {
    std::string r = fmt_valor_br(v);
    // Drops the minus only when nothing but zeros and separators follows: "-0,00" becomes "0,00",
    // while "-0,01" has a 1 and keeps its sign.
    if (!r.empty() && r[0] == '-' && r.find_first_not_of("-0,.") == std::string::npos) r.erase(0, 1);
    return r;
}

}  // namespace

// Formats what can be read as a number and returns anything else unchanged, so odd text in a
// document stays visible instead of turning into zero. For that reason the result still needs
// escaping.
std::string _mny(TextoOpcional x) {
    if (auto n = valor_para_float(x)) return dinheiro(*n);
    return std::string(x.texto());
}

// ---- page frame -----------------------------------------------------------

const std::string_view CSS_DOC =
    "\n"
    ":root{color-scheme:light}\n"
    "*{box-sizing:border-box}\n"
    "body{font-family:Arial,Helvetica,sans-serif;margin:0;background:#e9edf1;color:#111}\n"
    ".barra{background:#0d47a1;color:#fff;padding:9px 16px;display:flex;justify-content:space-between;"
    "align-items:center}\n"
    ".barra button{background:#fff;color:#0d47a1;border:0;border-radius:6px;padding:8px 14px;font-weight:700;"
    "cursor:pointer}\n"
    ".folha{max-width:900px;margin:16px auto;background:#fff;padding:8px}\n"
    ".doc{border:1px solid #000;font-size:10px}\n"
    ".doc .cx{border:1px solid #000;padding:3px 5px}\n"
    ".rot{font-size:7.5px;text-transform:uppercase;color:#333;letter-spacing:.02em}\n"
    ".v{font-size:11px;font-weight:700}\n"
    ".row{display:flex}\n"
    ".row>div{border-right:1px solid #000}\n"
    ".row>div:last-child{border-right:0}\n"
    ".grow{flex:1}\n"
    ".center{text-align:center}\n"
    ".right{text-align:right}\n"
    ".tt{font-size:15px;font-weight:800;letter-spacing:.5px}\n"
    ".chv{font-family:Consolas,monospace;font-size:12px;letter-spacing:1px;word-break:break-all}\n"
    "table.itens{width:100%;border-collapse:collapse;font-size:9px}\n"
    "table.itens th,table.itens td{border:1px solid #000;padding:2px 3px}\n"
    "table.itens th{background:#eee;text-transform:uppercase;font-size:7.5px}\n"
    ".sechd{background:#000;color:#fff;font-size:8px;padding:2px 5px;text-transform:uppercase;font-weight:700}\n"
    ".disc{white-space:pre-wrap;font-size:11px;padding:6px;min-height:60px}\n"
    "details{margin:10px 4px} summary{cursor:pointer;color:#0d47a1;font-weight:600;font-size:12px}\n"
    "pre{white-space:pre-wrap;word-break:break-word;background:#f6f8fa;border:1px solid #e1e6ec;padding:10px;"
    "font-size:11px;max-height:300px;overflow:auto}\n"
    "@media print{.barra{display:none}body{background:#fff}.folha{margin:0;max-width:none}}\n";

namespace {

// Shared by both page builders, so the empty source panel reads the same in each.
constexpr std::string_view XML_INDISPONIVEL = "(XML não disponível)";

// Collapsible panel with the document's source. The XML is escaped so the browser shows its tags
// instead of interpreting them; the fixed message needs no escaping.
std::string bloco_xml(TextoOpcional xml_str) {
    const std::string_view x = xml_str.texto();
    return "<details><summary>Ver XML completo</summary><pre>" + (x.empty() ? std::string(XML_INDISPONIVEL) : _e(x)) +
           "</pre></details>";
}

}  // namespace

// Wraps a finished body in the page frame: title, styles, print bar and source panel. The title is
// escaped here, but the body is inserted as markup, so it must be escaped already and must close
// the elements it opens.
std::string _pagina(std::string_view titulo, std::string_view corpo, TextoOpcional xml_str) {
    const std::string t = _e(titulo);
    std::string p;
    // Room for the fixed parts and about a tenth more than the XML for its entities: 1,000,000
    // bytes reserve 1,100,000. Multiplying first matters, since 11 / 10 alone is 1 in integer
    // arithmetic. This is only an estimate; a longer page just reallocates.
    p.reserve(CSS_DOC.size() + corpo.size() + xml_str.texto().size() * 11 / 10 + 512);
    p += "<!doctype html><html lang=\"pt-br\"><head><meta charset=\"utf-8\"><title>";
    p += t;
    p += "</title><style>";
    p += CSS_DOC;
    p += "</style></head><body><div class=\"barra\"><span>";
    p += t;
    p += "</span>";
    p += BOTAO_IMPRIMIR;
    p += "</div><div class=\"folha\">";
    p += corpo;
    p += bloco_xml(xml_str);
    p += "</div></body></html>";
    return p;
}

// Derives the sheet-only styles from CSS_DOC by dropping the lines that style the page around the
// sheet. It works on text lines, not on parsed CSS, so CSS_DOC must keep each rule it wants
// filtered at the start of its own line; a second rule on a line shares the fate of the first.
std::string _css_danfe_nfe() {
    // Prefixes of the lines to leave out. They match longer selectors too: ".barra" also removes
    // ".barra button", and "details" takes the summary rule that shares its line.
    static constexpr std::array<std::string_view, 9> fora = {":root", "*{",      "body", ".barra", ".folha",
                                                             "details", "summary", "pre{", "@media"};
    std::string r;
    std::size_t i = 0;
    // The comparison includes the end so that text after the last line break would still be read.
    // At the end, f is the size and i becomes size + 1, which stops the loop.
    while (i <= CSS_DOC.size()) {
        std::size_t f = CSS_DOC.find('\n', i);
        if (f == std::string_view::npos) f = CSS_DOC.size();
        const std::string_view linha = CSS_DOC.substr(i, f - i);
        i = f + 1;
        // The trimmed copy serves only the tests; the line is added below with its own spacing.
        const std::string limpa = tx::strip(linha);
        if (limpa.empty()) continue;
        bool dentro = true;
        for (std::string_view pre : fora)
            if (tx::comeca_com(limpa, pre)) dentro = false;
        if (!dentro) continue;
        // The separator goes before each line but the first, so the result has no trailing line
        // break.
        if (!r.empty()) r += '\n';
        r += linha;
    }
    return r;
}

// ---- generic page ---------------------------------------------------------

namespace {

// One candidate for the values table: the tag to look up and the caption to print.
struct Rotulo {
    std::string_view tag, rotulo;
};
// The order is both the order of the printed rows and the priority between tags with the same
// caption: pAliqAplic is tried before pAliq, and vISSQN before vISS.
constexpr std::array<Rotulo, 12> rotulos = {{
    {"vServ", "Valor do serviço"},
    {"vBC", "Base de cálculo"},
    {"pAliqAplic", "Alíquota (%)"},
    {"pAliq", "Alíquota (%)"},
    {"vISSQN", "ISS"},
    {"vISS", "ISS"},
    {"vDeducoes", "Deduções"},
    {"vDescIncond", "Desc. incondicionado"},
    {"vDescCond", "Desc. condicionado"},
    {"vLiq", "Valor líquido"},
    {"vTotalRet", "Retenções"},
    {"vTotTrib", "Trib. aprox."},
}};

// Compares exactly, so the model must arrive in capitals, as _html_generico prepares it. An
// unknown model gets the neutral title.
std::string titulo_doc(std::string_view modelo) {
    if (modelo == "NFSE") return "Nota Fiscal de Serviço Eletrônica (NFS-e)";
    if (modelo == "NFE") return "Nota Fiscal Eletrônica (NF-e)";
    if (modelo == "CTE") return "Conhecimento de Transporte Eletrônico (CT-e)";
    return "Documento Fiscal Eletrônico";
}

constexpr std::string_view ESTILO_GENERICO =
    "  :root{color-scheme:light}\n"
    "  *{box-sizing:border-box}\n"
    "  body{font-family:Segoe UI,Arial,sans-serif;margin:0;background:#eef1f4;color:#1a1f26}\n"
    "  .barra{background:#0d47a1;color:#fff;padding:10px 18px;display:flex;justify-content:space-between;"
    "align-items:center}\n"
    "  .barra button{background:#fff;color:#0d47a1;border:0;border-radius:6px;padding:8px 14px;font-weight:600;"
    "cursor:pointer}\n"
    "  .folha{max-width:820px;margin:18px auto;background:#fff;padding:28px 34px;border:1px solid #d5dbe2;"
    "border-radius:8px}\n"
    "  h1{font-size:18px;margin:0 0 2px}\n"
    "  .sub{color:#5b6470;font-size:13px;margin-bottom:18px}\n"
    "  .grid{display:grid;grid-template-columns:1fr 1fr;gap:14px 26px;margin:14px 0}\n"
    "  .campo{border-bottom:1px solid #eceff3;padding-bottom:6px}\n"
    "  .rot{font-size:11px;text-transform:uppercase;letter-spacing:.04em;color:#7a828d}\n"
    "  .val{font-size:15px;font-weight:600;word-break:break-word}\n"
    "  .sec{margin-top:22px;border-top:2px solid #0d47a1;padding-top:8px;font-weight:700;color:#0d47a1}\n"
    "  .vals{width:100%;border-collapse:collapse;margin-top:8px}\n"
    "  .vals td{padding:6px 4px;border-bottom:1px solid #eceff3}\n"
    "  .vals .num{text-align:right;font-variant-numeric:tabular-nums}\n"
    "  .chave{font-family:Consolas,monospace;font-size:13px;word-break:break-all}\n"
    "  details{margin-top:22px} summary{cursor:pointer;color:#0d47a1;font-weight:600}\n"
    "  pre{white-space:pre-wrap;word-break:break-word;background:#f6f8fa;border:1px solid #e1e6ec;"
    "border-radius:6px;padding:12px;font-size:12px;max-height:360px;overflow:auto}\n"
    "  @media print{.barra{display:none} body{background:#fff} .folha{border:0;margin:0;max-width:none}}\n";

// The page's own `esc`: nothing gives the empty text.
std::string esc(const std::optional<std::string>& x) { return x ? _e(*x) : std::string(); }
std::string esc(std::string_view x) { return _e(x); }
// Needed beside the other two: a std::string converts equally well to optional and to string_view,
// and the call would be ambiguous without an exact match.
std::string esc(const std::string& x) { return _e(x); }

// Inserts both arguments unchanged; the value must be escaped by the caller.
std::string campo(std::string_view rot, std::string_view val) {
    std::string r = "    <div class=\"campo\"><div class=\"rot\">";
    r += rot;
    r += "</div><div class=\"val\">";
    r += val;
    r += "</div></div>\n";
    return r;
}

}  // namespace

// Reads the extras that the stored record lacks. Unlike _dados_nfe and _dados_nfse it does not
// throw on malformed XML: absent or unreadable input returns empty fields, and the generic page is
// still built from the record.
CamposVisuais _campos_visuais(TextoOpcional xml_str) {
    CamposVisuais r;
    if (!xml_str.presente()) return r;
    auto doc = dorvalen::xml::Documento::ler_bytes(xml_str.texto());
    if (!doc) return r;
    const Elemento raiz = doc->raiz();
    if (!raiz) return r;

    // Tests both names in a single walk, so document order decides which block is met first, not a
    // preference between the names.
    raiz.percorrer([&](const Elemento& el) {
        const std::string_view n = el.nome_local();
        if (n != "toma" && n != "tomador") return true;
        r.nome_tomador = _acha_texto(el, "xNome").value_or("");
        return false;
    });
    r.desc = _acha_primeiro_texto(raiz, {"xDescServ", "discriminacao", "Discriminacao", "xServ"}).value_or("");
    r.municipio = _acha_primeiro_texto(raiz, {"xLocIncid", "xMunPrestacao", "cLocIncid"}).value_or("");
    // Goes through the captions in table order and gives each at most one row.
    for (const Rotulo& row : rotulos) {
        bool tomado = false;
        // Looks for the caption, not the tag, so a document with both vISSQN and vISS prints one
        // ISS row, taken from vISSQN.
        for (const auto& par : r.valores)
            if (par.first == row.rotulo) tomado = true;
        if (tomado) continue;
        auto t = _acha_texto(raiz, row.tag);
        // A blank text does not claim the caption, which leaves it open for the next tag that
        // shares it.
        if (t && !t->empty()) r.valores.emplace_back(std::string(row.rotulo), *t);
    }
    return r;
}

// Fallback page for any model, built mainly from the record, with the XML adding the customer's
// name, town, description and values. It writes its own frame instead of calling _pagina.
std::string _html_generico(const Nota& nota, TextoOpcional xml_str) {
    // Capitals make the comparisons below independent of how the model was stored; a record
    // without a model is treated as a service note.
    std::string modelo = tx::maiusculas_ascii(texto_de(nota.modelo));
    if (modelo.empty()) modelo = "NFSE";
    const std::string rot_emitente = modelo == "NFSE" ? "Prestador" : "Emitente";
    const CamposVisuais extra = _campos_visuais(xml_str);
    // Tests whether the number is present, not whether it is zero: a stored 0 prints "0,00", and
    // only a missing number falls back to the text.
    const std::string valor = nota.valor_num ? dinheiro(*nota.valor_num) : texto_de(nota.valor);

    std::string linhas_val;
    for (const auto& [rot, val] : extra.valores)
        linhas_val += "<tr><td>" + esc(rot) + "</td><td class=\"num\">" + esc(val) + "</td></tr>";
    // No rows means no table at all, and the test before it is printed relies on this being empty.
    const std::string tabela_val =
        linhas_val.empty() ? std::string() : "<table class=\"vals\"><tbody>" + linhas_val + "</tbody></table>";

    std::string desc;
    // Escaping comes first and the breaks are added to its result; in the other order the inserted
    // tags would be escaped and shown as text.
    for (char c : esc(extra.desc)) {
        if (c == '\n')
            desc += "<br>";
        else
            desc += c;
    }
    const std::string xml_pre =
        xml_str.texto().empty() ? std::string(XML_INDISPONIVEL) : esc(xml_str.texto());

    // The ISO date is preferred because it can be formatted; when that gives nothing, the issue
    // date is shown as it was stored.
    std::string data = fmt_data_br(nota.data_iso);
    if (data.empty()) data = texto_de(nota.data_emissao);

    std::string p;
    p += "<!doctype html>\n<html lang=\"pt-br\">\n<head>\n<meta charset=\"utf-8\">\n";
    p += "<title>NFS-e " + esc(nota.numero) + "</title>\n";
    p += "<style>\n";
    p += ESTILO_GENERICO;
    p += "</style>\n</head>\n<body>\n";
    p += "<div class=\"barra\"><span>NFS-e — Documento</span>";
    p += BOTAO_IMPRIMIR;
    p += "</div>\n<div class=\"folha\">\n";
    p += "  <h1>" + esc(titulo_doc(modelo)) + "</h1>\n";
    p += "  <div class=\"sub\">" + esc(nota.tipo) + " • " + esc(nota.papel) + "</div>\n";
    p += "  <div class=\"grid\">\n";
    p += campo("Número", esc(nota.numero));
    p += campo("Data de emissão", esc(data));
    p += campo("Valor", "R$ " + esc(valor));
    p += campo("Município", ou_traco(esc(extra.municipio)));
    p += "  </div>\n";
    p += "  <div class=\"sec\">" + esc(rot_emitente) + "</div>\n";
    p += "  <div class=\"grid\">\n";
    p += campo("Nome", ou_traco(esc(nota.nome_prestador)));
    p += campo("CNPJ/CPF", esc(dorvalen::mascarar_documento(texto_de(nota.cnpj_prestador))));
    p += "  </div>\n";
    p += "  <div class=\"sec\">Tomador</div>\n";
    p += "  <div class=\"grid\">\n";
    p += campo("Nome", ou_traco(esc(extra.nome_tomador)));
    p += campo("CNPJ/CPF", esc(dorvalen::mascarar_documento(texto_de(nota.cnpj_tomador))));
    p += "  </div>\n";
    p += "  <div class=\"sec\">Serviço</div>\n";
    // The description already holds escaped text and break tags, so it must not go through esc
    // again.
    p += "  <div class=\"campo\" style=\"border:0\"><div class=\"val\" style=\"font-weight:400\">" + ou_traco(desc) +
         "</div></div>\n";
    if (!tabela_val.empty()) p += "  " + tabela_val + "\n";
    p += "  <div class=\"sec\">Chave de acesso</div>\n";
    p += "  <div class=\"chave\">" + ou_traco(esc(nota.chave)) + "</div>\n";
    p += "  <details><summary>Ver XML completo</summary><pre>" + xml_pre + "</pre></details>\n";
    p += "</div>\n</body>\n</html>\n";
    return p;
}

}  // namespace nfse_core
