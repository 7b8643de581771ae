#include "print/danfe.hpp"

#include <cmath>
#include <regex>

#include "config/ajustes.hpp"
#include "print/codigo128.hpp"
#include "print/formatadores.hpp"
#include "base/texto.hpp"

namespace danfe {

using danfse::_cep;
using danfse::_data;
using danfse::_doc;
using danfse::_e;
using danfse::_fone;
using danfse::_rs;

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
    ".dn .marca{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;text-align:center;"
    "font-size:40pt;font-weight:800;color:rgba(200,0,0,.18);transform:rotate(-30deg);pointer-events:none}"
    ".dn .qr svg{width:22mm;height:22mm}"
    ".dn .ln>*,.dn .canh>*,.dn .hd>*{min-width:0}"
    ".dn .canh .cx .r.w{white-space:normal;font-size:5.8pt}"
    ".pg{position:relative}";

const TabelaDanfe MOD_FRETE = {{"0", "0-Emitente"},       {"1", "1-Destinatário"},  {"2", "2-Terceiros"},
                               {"3", "3-Próprio Remet."}, {"4", "4-Próprio Dest."}, {"9", "9-Sem Frete"}};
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
const TabelaDanfe CST_CTE = {{"00", "00 - Tributação normal ICMS"},
                             {"20", "20 - Tributação com BC reduzida do ICMS"},
                             {"40", "40 - ICMS isenção"},
                             {"41", "41 - ICMS não tributada"},
                             {"51", "51 - ICMS diferido"},
                             {"60", "60 - ICMS cobrado anteriormente por substituição tributária"},
                             {"90", "90 - ICMS outros"},
                             {"SN", "Simples Nacional"}};

std::string rotulo(const TabelaDanfe& t, const std::string& codigo) {
    const auto it = t.find(codigo);
    return it != t.end() ? it->second : codigo;
}

std::string portal_nfe() { return ajustes::portal_nfe() + "/portal"; }
std::string portal_cte() { return ajustes::portal_cte() + "/portal"; }

namespace {

std::string juntar_com(const std::vector<std::string>& partes, std::string_view sep) {
    std::string r;
    for (const auto& p : partes) {
        if (p.empty()) continue;
        if (!r.empty()) r += sep;
        r += p;
    }
    return r;
}

std::string marca(const std::string& tp_amb, const char* texto) {
    if (tp_amb != "2") return {};
    return std::string("<div class=\"marca\">SEM VALOR FISCAL<br><small style=\"font-size:18pt\">") + texto +
           "</small></div>";
}

std::string protocolo(const std::string& prot, const std::string& dh) {
    if (prot.empty()) return "SEM PROTOCOLO DE AUTORIZAÇÃO";
    return _e(prot) + " - " + _e(_data(dh)) + " " + _e(_hora(dh));
}

}  // namespace

std::string _cab_danfe(const DadosNfe& d, int folha, int total) {
    const Registro& em = d.emit;
    auto c = [&](const char* k) -> const std::string& { return campo(em, k); };
    const std::string l1 = juntar_com({c("xLgr"), c("nro"), c("xCpl")}, ", ");
    const std::string l2 = juntar_com({c("xBairro"), c("CEP").empty() ? std::string() : _cep(c("CEP"))}, " - ");
    std::string l3 = c("xMun") + "/" + c("UF");
    if (!c("fone").empty()) l3 += " - Fone: " + _fone(c("fone"));
    const std::string es = d.tpNF == "0" ? "0" : "1";

    std::string r = "\n<div class=\"hd\">\n";
    r += "  <div class=\"cx emi\" style=\"flex:1.15 1 0\">\n";
    r += "    <div class=\"r\" style=\"text-align:left\">Identificação do emitente</div>\n";
    r += "    <div class=\"nm\">" + _e(c("nome")) + "</div>\n";
    r += "    <div>" + _e(l1) + "</div><div>" + _e(l2) + "</div><div>" + _e(l3) + "</div>\n";
    r += "  </div>\n";
    r += "  <div class=\"cx idn\">\n";
    r += "    <div class=\"tt\">DANFE</div>\n";
    r += "    <div class=\"sb\">Documento Auxiliar da<br>Nota Fiscal Eletrônica</div>\n";
    r += "    <div class=\"es\"><div>0 - ENTRADA<br>1 - SAÍDA</div><b>" + es + "</b></div>\n";
    r += "    <div class=\"nr\">Nº " + _e(_fmt_num(d.nNF)) + "<br>SÉRIE " + _e(d.serie) + "</div>\n";
    r += "    <div class=\"sb\">FOLHA " + std::to_string(folha) + "/" + std::to_string(total) + "</div>\n";
    r += "  </div>\n";
    r += "  <div class=\"chv\">\n";
    r += "    <div class=\"cx\" style=\"flex:1\"><div style=\"padding:.6mm 1mm\">" + barcode128c(d.chave) +
         "</div></div>\n";
    r += "    <div class=\"cx\"><div class=\"r\">Chave de acesso</div><div class=\"k\">" + _e(_chave_fmt(d.chave)) +
         "</div></div>\n";
    r += "    <div class=\"cx cons\">Consulta de autenticidade no portal nacional da NF-e<br><b>" + _e(portal_nfe()) +
         "</b><br>ou no site da Sefaz Autorizadora</div>\n";
    r += "  </div>\n";
    r += "</div>\n";
    r += _linha({_cx("Natureza da operação", _e(d.natOp), 1.6),
                 _cx("Protocolo de autorização de uso", protocolo(d.prot, d.dhProt), 1, "cen")}) +
         "\n";
    r += _linha({_cx("Inscrição estadual", _e(c("ie"))), _cx("Insc. estadual do subst. trib.", _e(c("iest"))),
                 _cx("CNPJ / CPF", _e(_doc(c("doc"))))}) +
         "\n";
    return r;
}

int _linhas_item(const ItemNfe& it) {
    auto teto = [](std::size_t n, std::size_t por) { return static_cast<int>((n + por - 1) / por); };
    int n = std::max(1, teto(dorvalen::texto::utf8_tamanho(it.desc), 36));
    if (!it.ad.empty()) n += std::max(1, teto(dorvalen::texto::utf8_tamanho(it.ad), 44));
    return n;
}

std::vector<std::vector<ItemNfe>> _paginar(const std::vector<ItemNfe>& itens, int cap1, int capn) {
    std::vector<std::vector<ItemNfe>> folhas;
    std::vector<ItemNfe> atual;
    int usadas = 0, cap = cap1;
    for (const auto& it : itens) {
        const int n = _linhas_item(it);
        if (!atual.empty() && usadas + n > cap) {
            folhas.push_back(std::move(atual));
            atual.clear();
            usadas = 0;
            cap = capn;
        }
        atual.push_back(it);
        usadas += n;
    }
    folhas.push_back(std::move(atual));
    return folhas;
}

int capacidade_primeira_folha(const DadosNfe& d) {
    const std::size_t n = !d.dups.empty() ? d.dups.size() : d.pags.size();
    double base = 97 + 17 + 26 + 36 + 8;
    if (n > 0) base += 5 + 11 * static_cast<double>((n + 7) / 8);
    if (d.ibs) base += 6;
    if (d.iss) base += 11;
    return std::max(4, static_cast<int>((281 - base) / 3.0));
}

std::string _tabela_itens(const std::vector<ItemNfe>& itens) {
    static const std::vector<Coluna> COLUNAS = {
        {"Código produto", 13}, {"Descrição do produto / serviço", 47}, {"NCM/SH", 11}, {"O/CST", 7},
        {"CFOP", 7},            {"UN", 6},          {"Quant.", 11},      {"Valor unit.", 12},
        {"Valor total", 12},    {"Valor desc.", 10}, {"B.cálc. ICMS", 11}, {"Valor ICMS", 10},
        {"Valor IPI", 9},       {"Alíq. ICMS", 7},  {"Alíq. IPI", 7}};
    static const std::string cabecalho = _cabecalho_itens(COLUNAS);
    std::string r = "<div class=\"itbox\"><table class=\"it\"><thead><tr>" + cabecalho + "</tr></thead><tbody>";
    for (const auto& it : itens) {
        r += "<tr><td>" + _e(it.cod) + "</td><td>" + _e(it.desc);
        if (!it.ad.empty()) r += "<div class=\"ad\">" + _e(it.ad) + "</div>";
        r += "</td>";
        for (const std::string* c : {&it.ncm, &it.cst, &it.cfop, &it.un}) r += "<td class=\"c\">" + _e(*c) + "</td>";
        r += "<td class=\"n\">" + _qtd(it.q) + "</td><td class=\"n\">" + _qtd(it.vun) + "</td>";
        for (const std::string* c : {&it.vprod, &it.vdesc, &it.vbc, &it.vicms, &it.vipi, &it.picms, &it.pipi})
            r += "<td class=\"n\">" + _n(*c) + "</td>";
        r += "</tr>";
    }
    r += "</tbody></table><div class=\"itfill\"></div></div>";
    return r;
}

std::vector<std::string> corpo_danfe(std::string_view xml_str) {
    const DadosNfe d = dados_nfe(xml_str);
    const Registro& em = d.emit;
    const Registro& de = d.dest;
    const Registro& t = d.tot;
    auto dc = [&](const char* k) -> const std::string& { return campo(de, k); };

    std::string canhoto = "<div class=\"canh\"><div style=\"flex:1 1 0;display:flex;flex-direction:column\">";
    canhoto += _linha({_cx("Recebemos de " + campo(em, "nome") +
                               " os produtos e/ou serviços constantes da nota fiscal eletrônica indicada abaixo. "
                               "Emissão: " +
                               _data(d.dhEmi) + " - Valor total: " + _rs(campo(t, "vNF")) +
                               " - Destinatário: " + dc("nome"),
                           "", 1, "", "", true)});
    canhoto += _linha({_cx("Data de recebimento", "", 0.6), _cx("Identificação e assinatura do recebedor", "", 2)});
    canhoto += "</div><div class=\"cx cen\" style=\"flex:0 0 30mm;text-align:center\"><div class=\"tt\" "
               "style=\"font-size:11pt;font-weight:800\">NF-e</div><div class=\"nr\" "
               "style=\"font-size:8pt;font-weight:700\">Nº " +
               _e(_fmt_num(d.nNF)) + "<br>SÉRIE " + _e(d.serie) + "</div></div></div><div class=\"corte\"></div>";

    std::string destinatario = _tit("Destinatário / Remetente");
    destinatario += _linha({_cx("Nome / razão social", _e(dc("nome")), 3.2),
                            _cx("CNPJ / CPF", _e(_doc(dc("doc"))), 1.3, "cen"),
                            _cx("Data da emissão", _e(_data(d.dhEmi)), 0.9, "cen")});
    destinatario += _linha({_cx("Endereço", _e(_juntar_partes({dc("xLgr"), dc("nro"), dc("xCpl")})), 2.4),
                            _cx("Bairro / distrito", _e(dc("xBairro")), 1.3),
                            _cx("CEP", se_preenchido(dc("CEP"), _cep), 0.8, "cen"),
                            _cx("Data da saída/entrada", se_preenchido(d.dhSaiEnt, _data), 0.9, "cen")});
    destinatario += _linha({_cx("Município", _e(dc("xMun")), 2), _cx("UF", _e(dc("UF")), 0.35, "cen"),
                            _cx("Fone / fax", se_preenchido(dc("fone"), _fone), 1.1, "cen"),
                            _cx("Inscrição estadual", _e(dc("ie")), 1.3, "cen"),
                            _cx("Hora da saída/entrada", _e(_hora(d.dhSaiEnt)), 0.9, "cen")});

    std::string fatura;
    if (!d.dups.empty())
        fatura = _tit("Fatura / Duplicatas") + "<div class=\"ln\" style=\"flex-wrap:wrap\">" +
                 _caixas_duplicatas(d.dups) + "</div>";
    else if (!d.pags.empty())
        fatura = _tit("Fatura / Duplicatas (pagamento)") + "<div class=\"ln\" style=\"flex-wrap:wrap\">" +
                 _caixas_pagamento(d.pags) + "</div>";

    auto linha_totais = [&](std::initializer_list<std::pair<const char*, const char*>> caixas) {
        std::vector<std::string> cxs;
        std::size_t i = 0;
        for (const auto& [rot, k] : caixas) cxs.push_back(_cx(rot, _total(t, k), ++i == caixas.size() ? 1.1 : 1, "num"));
        return _linha(cxs);
    };
    std::string imposto = _tit("Cálculo do imposto");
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
    if (d.ibs)
        imposto += _linha({_cx("Base de cálculo IBS/CBS", _total(*d.ibs, "vBC"), 1, "num"),
                           _cx("Valor total do IBS", _total(*d.ibs, "vIBS"), 1, "num"),
                           _cx("Valor total da CBS", _total(*d.ibs, "vCBS"), 1, "num"), _cx("", "", 1.1), _cx("", "", 1)});

    auto tr = [&](const char* k) -> const std::string& { return campo(d.tra, k); };
    auto ve = [&](const char* k) -> const std::string& { return campo(d.veic, k); };
    std::string transporte = _tit("Transportador / volumes transportados");
    transporte += _linha({_cx("Nome / razão social", _e(tr("nome")), 2.6),
                          _cx("Frete por conta", _e(rotulo(MOD_FRETE, d.modFrete)), 1.1, "cen"),
                          _cx("Código ANTT", _e(ve("rntc")), 0.8, "cen"),
                          _cx("Placa do veículo", _e(ve("placa")), 0.8, "cen"), _cx("UF", _e(ve("uf")), 0.3, "cen"),
                          _cx("CNPJ / CPF", se_preenchido(tr("doc"), _doc), 1.2, "cen")});
    transporte += _linha({_cx("Endereço", _e(tr("end")), 2.6), _cx("Município", _e(tr("mun")), 1.9),
                          _cx("UF", _e(tr("uf")), 0.3, "cen"), _cx("Inscrição estadual", _e(tr("ie")), 1.2, "cen")});
    transporte += _linha({_cx("Quantidade", _n(d.vol.q, 0), 0.8, "num"), _cx("Espécie", _e(d.vol.esp), 1.2),
                          _cx("Marca", _e(d.vol.marca), 1.2), _cx("Numeração", _e(d.vol.nvol), 1.2),
                          _cx("Peso bruto", _n(d.vol.pb, 3), 1, "num"), _cx("Peso líquido", _n(d.vol.pl, 3), 1, "num")});

    std::string issqn;
    if (d.iss)
        issqn = _tit("Cálculo do ISSQN") +
                _linha({_cx("Inscrição municipal", _e(campo(em, "im"))),
                        _cx("Valor total dos serviços", _total(*d.iss, "vServ"), 1, "num"),
                        _cx("Base de cálculo do ISSQN", _total(*d.iss, "vBC"), 1, "num"),
                        _cx("Valor do ISSQN", _total(*d.iss, "vISS"), 1, "num")});

    static const std::regex quebra("<br\\s*/?>|;\\s*(?=\\S)", std::regex::icase | std::regex::ECMAScript);
    std::string compl_ = d.infCpl.empty() ? std::string() : std::regex_replace(d.infCpl, quebra, "\n");
    if (!d.infFisco.empty()) compl_ += (compl_.empty() ? "" : "\n") + d.infFisco;
    const std::string adicionais = _tit("Dados adicionais") + "<div class=\"adic\">" +
                                   _cx("Informações complementares", _e(compl_), 2.2) +
                                   _cx("Reservado ao fisco", "", 1) + "</div>";

    const auto grupos = _paginar(d.itens, capacidade_primeira_folha(d), CAPN);
    const int total = static_cast<int>(grupos.size());
    const std::string mc = marca(d.tpAmb, "emitida em ambiente de homologação");
    std::vector<std::string> folhas;
    for (int i = 1; i <= total; ++i) {
        std::string f = "<div class=\"dn\">" + mc;
        if (i == 1)
            f += canhoto + _cab_danfe(d, 1, total) + destinatario + fatura + imposto + transporte +
                 _tit("Dados do produto / serviço") + _tabela_itens(grupos[0]) + issqn + adicionais;
        else
            f += _cab_danfe(d, i, total) + _tit("Dados do produto / serviço (continuação)") +
                 _tabela_itens(grupos[i - 1]);
        f += "</div>";
        folhas.push_back(std::move(f));
    }
    return folhas;
}

}  // namespace danfe
