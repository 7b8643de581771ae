/*
 * Reads the XML of an NF-e into the DadosNfe record and supplies the access-key lookup that the
 * CT-e reader shares. Groups with a fixed set of fields become Registro lists of name and text,
 * while volumes, instalments, payments and items are collected by walking sibling elements. Values
 * stay as the XML writes them, apart from the summed volumes and the payment forms, which are
 * replaced by their names. Only infNFe is required, and the optional groups leave their part of
 * the record empty.
 */
#include "print/dados_nfe.hpp"
#include "print/dados_nfe_interno.hpp"

#include <algorithm>
#include <set>

#include "print/acessores.hpp"
#include "base/texto.hpp"
#include "print/formatadores.hpp"

namespace danfe {

using danfse::_desc;
using danfse::_doc_de;
using danfse::_filho;
using danfse::_t;
using danfse::_tf;
using danfse::Elemento;

// Searched from the front by nome_forma; a code that is not listed is shown as it is.
const std::vector<std::pair<std::string, std::string>> FORMAS = {
    {"01", "Dinheiro"},        {"02", "Cheque"},           {"03", "Cartão de Crédito"},
    {"04", "Cartão de Débito"}, {"05", "Crédito Loja"},     {"10", "Vale Alimentação"},
    {"11", "Vale Refeição"},   {"12", "Vale Presente"},    {"13", "Vale Combustível"},
    {"15", "Boleto Bancário"}, {"16", "Depósito Bancário"}, {"17", "PIX"},
    {"18", "Transferência"},   {"19", "Fidelidade"},       {"90", "Sem pagamento"},
    {"99", "Outros"},
};

namespace {

// Each name serves both as the element to read and as the key. An entry is added for every name,
// in the given order, so the record has the same length whichever elements the XML has.
Registro textos(Elemento el, std::initializer_list<const char*> nomes) {
    Registro r;
    for (const char* n : nomes) r.emplace_back(n, _tf(el, n));
    return r;
}

// The address keys of a party's address child, or nothing.
Registro _end(Elemento el, std::string_view tag) {
    const Elemento a = _filho(el, tag);
    if (!a) return {};
    return textos(a, {"xLgr", "nro", "xCpl", "xBairro", "xMun", "UF", "CEP", "fone"});
}

// Takes extra by value so its pairs can be moved. Keys are not checked against those already in r.
void anexar(Registro& r, Registro extra) {
    for (auto& kv : extra) r.push_back(std::move(kv));
}

// Joins the origin digit and the tax code as the item table shows them: origin 0 with CST 00 gives
// 000. Items under Simples Nacional have a CSOSN instead, so origin 0 with 102 gives 0102. An item
// without an ICMS group gives an empty text.
std::string _cst_item(Elemento imp) {
    const Elemento icms = _filho(imp, "ICMS");
    if (!icms) return {};
    const Elemento g = icms.primeiro_filho();
    if (!g) return {};
    std::string cst = _tf(g, "CST");
    if (cst.empty()) cst = _tf(g, "CSOSN");
    return _tf(g, "orig") + cst;
}

// 17 becomes PIX, while a code outside the table, such as 20, comes back unchanged.
std::string nome_forma(const std::string& codigo) {
    for (const auto& [c, n] : FORMAS)
        if (c == codigo) return n;
    return codigo;
}

// The separator is skipped while r is empty, so the texts passed in must not be empty; the volume
// loop filters them out before they get here.
std::string juntar(const std::vector<std::string>& v) {
    std::string r;
    for (const auto& s : v) r += (r.empty() ? "" : ", ") + s;
    return r;
}

// Sorted by code point: byte order of UTF-8 is code-point order.
std::string distintos(const std::set<std::string>& s) { return juntar(std::vector<std::string>(s.begin(), s.end())); }

}  // namespace

std::string _chave_do_documento(const Elemento& inf, const Elemento& prot, std::string_view tag_protocolo) {
    const std::string id = inf.atributo("Id").value_or("");
    std::size_t corte = 0;
    // corte is a byte offset moved on by one code point per step, so a cut never falls inside a
    // character. The size test stops it at the end of a short or missing Id, and the key is then
    // taken from the protocol.
    for (int k = 0; k < 3 && corte < id.size(); ++k) dorvalen::texto::utf8_proximo(id, corte);
    std::string chave = id.substr(corte);
    if (chave.empty()) chave = _t(prot, std::string(tag_protocolo));
    return chave;
}

DadosNfe dados_nfe(std::string_view xml_str) {
    const danfse::Documento doc = danfse::ler_xml(xml_str);
    const Elemento raiz = doc.raiz();
    const Elemento inf = _desc(raiz, "infNFe");
    if (!inf) throw danfse::ErroDocumento("XML sem infNFe");
    const Elemento ide = _filho(inf, "ide");
    const Elemento emit = _filho(inf, "emit");
    const Elemento dest = _filho(inf, "dest");
    const Elemento total = _filho(inf, "total");
    const Elemento icmstot = _desc(total, "ICMSTot");
    const Elemento issqntot = _desc(total, "ISSQNtot");
    const Elemento ibstot = _desc(total, "IBSCBSTot");
    const Elemento transp = _filho(inf, "transp");
    const Elemento transporta = _filho(transp, "transporta");
    const Elemento veic = _filho(transp, "veicTransp");
    const Elemento cobr = _filho(inf, "cobr");
    const Elemento prot = _desc(raiz, "infProt");

    DadosNfe d;
    d.chave = _chave_do_documento(inf, prot, "chNFe");
    d.tpAmb = _tf(ide, "tpAmb");
    d.tpNF = _tf(ide, "tpNF");
    d.natOp = _tf(ide, "natOp");
    d.serie = _tf(ide, "serie");
    d.nNF = _tf(ide, "nNF");
    d.dhEmi = _tf(ide, "dhEmi");
    // Some documents carry only the date element dEmi, without an hour; the same holds for dSaiEnt
    // below.
    if (d.dhEmi.empty()) d.dhEmi = _tf(ide, "dEmi");
    d.dhSaiEnt = _tf(ide, "dhSaiEnt");
    if (d.dhSaiEnt.empty()) d.dhSaiEnt = _tf(ide, "dSaiEnt");
    d.tpEmis = _tf(ide, "tpEmis");
    d.prot = _t(prot, "nProt");
    d.dhProt = _t(prot, "dhRecbto");
    d.cStat = _t(prot, "cStat");

    d.emit = {{"nome", _tf(emit, "xNome")}, {"fant", _tf(emit, "xFant")}, {"doc", _doc_de(emit)},
              {"ie", _tf(emit, "IE")},      {"iest", _tf(emit, "IEST")},  {"im", _tf(emit, "IM")}};
    anexar(d.emit, _end(emit, "enderEmit"));
    // Without a dest group the record stays empty, which differs from a recipient whose fields are
    // blank.
    if (dest) {
        std::string ddoc = _doc_de(dest);
        // A foreign recipient has neither CNPJ nor CPF and is identified by idEstrangeiro.
        if (ddoc.empty()) ddoc = _tf(dest, "idEstrangeiro");
        d.dest = {{"nome", _tf(dest, "xNome")}, {"doc", ddoc}, {"ie", _tf(dest, "IE")}};
        anexar(d.dest, _end(dest, "enderDest"));
    }
    if (icmstot)
        d.tot = textos(icmstot, {"vBC", "vICMS", "vBCST", "vST", "vProd", "vFrete", "vSeg", "vDesc", "vOutro", "vIPI",
                                 "vNF", "vII", "vICMSUFRemet", "vFCPUFDest", "vICMSUFDest", "vTotTrib", "vFCP",
                                 "vFCPST", "vIPIDevol", "vPIS", "vCOFINS"});
    if (issqntot) d.iss = textos(issqntot, {"vServ", "vBC", "vISS"});
    // The base is stored under vBC, the same key the other totals use, although its element is
    // named vBCIBSCBS.
    if (ibstot)
        d.ibs = Registro{{"vBC", _t(ibstot, "vBCIBSCBS")}, {"vIBS", _t(ibstot, "vIBS")}, {"vCBS", _t(ibstot, "vCBS")}};
    d.modFrete = _tf(transp, "modFrete");
    if (transporta)
        d.tra = {{"nome", _tf(transporta, "xNome")}, {"doc", _doc_de(transporta)}, {"ie", _tf(transporta, "IE")},
                 {"end", _tf(transporta, "xEnder")},  {"mun", _tf(transporta, "xMun")}, {"uf", _tf(transporta, "UF")}};
    if (veic) d.veic = {{"placa", _tf(veic, "placa")}, {"uf", _tf(veic, "UF")}, {"rntc", _tf(veic, "RNTC")}};

    // Kept apart from the sums because a sum of 0 is a valid result: the optionals are set if any
    // vol exists, even with zero weights, and stay empty otherwise.
    bool algum_volume = false;
    double q = 0, pb = 0, pl = 0;
    std::set<std::string> esp, marca;
    std::vector<std::string> nvol;
    // Without a transp group the loop starts on an empty Elemento and ends at once.
    for (Elemento v = transp ? transp.primeiro_filho() : Elemento{}; v; v = v.proximo_irmao()) {
        if (v.nome_local() != "vol") continue;
        algum_volume = true;
        // A quantity or weight that is missing or unreadable counts as 0, so it does not spoil the
        // sum of the others.
        q += danfse::_num(_tf(v, "qVol")).value_or(0.0);
        pb += danfse::_num(_tf(v, "pesoB")).value_or(0.0);
        pl += danfse::_num(_tf(v, "pesoL")).value_or(0.0);
        // Species and brands go through a set, so two volumes marked CAIXA print it once. Volume
        // numbers go into a vector, which keeps their order and any repeats.
        if (auto s = _tf(v, "esp"); !s.empty()) esp.insert(s);
        if (auto s = _tf(v, "marca"); !s.empty()) marca.insert(s);
        if (auto s = _tf(v, "nVol"); !s.empty()) nvol.push_back(s);
    }
    if (algum_volume) {
        d.vol.q = q;
        d.vol.pb = pb;
        d.vol.pl = pl;
    }
    d.vol.esp = distintos(esp);
    d.vol.marca = distintos(marca);
    d.vol.nvol = juntar(nvol);

    if (cobr) {
        if (Elemento fat = _filho(cobr, "fat")) d.fat = textos(fat, {"nFat", "vOrig", "vDesc", "vLiq"});
        // One entry for each dup, in XML order, also when the fat group is missing.
        for (Elemento c = cobr.primeiro_filho(); c; c = c.proximo_irmao())
            if (c.nome_local() == "dup") d.dups.push_back({_tf(c, "nDup"), _tf(c, "dVenc"), _tf(c, "vDup")});
    }
    // The form code is replaced by its name here; the amount stays as text.
    if (Elemento pag = _filho(inf, "pag"))
        for (Elemento c = pag.primeiro_filho(); c; c = c.proximo_irmao())
            if (c.nome_local() == "detPag") d.pags.push_back({nome_forma(_tf(c, "tPag")), _tf(c, "vPag")});
    const Elemento adic = _filho(inf, "infAdic");
    d.infCpl = _t(adic, "infCpl");
    d.infFisco = _t(adic, "infAdFisco");

    // One ItemNfe for each det, in document order; the other children of infNFe are skipped.
    for (Elemento det = inf.primeiro_filho(); det; det = det.proximo_irmao()) {
        if (det.nome_local() != "det") continue;
        const Elemento prod = _filho(det, "prod");
        const Elemento imp = _filho(det, "imposto");
        const Elemento icms = _filho(imp, "ICMS");
        // The ICMS child has a name that depends on the tax situation, so the first one is used,
        // as in _cst_item.
        const Elemento g = icms ? icms.primeiro_filho() : Elemento{};
        // IPITrib sits one level further down, inside the IPI group, so it is searched among the
        // descendants.
        const Elemento ipi = _desc(imp, "IPITrib");
        ItemNfe it;
        it.cod = _tf(prod, "cProd");
        it.desc = _tf(prod, "xProd");
        it.ncm = _tf(prod, "NCM");
        it.cst = _cst_item(imp);
        it.cfop = _tf(prod, "CFOP");
        it.un = _tf(prod, "uCom");
        it.q = _tf(prod, "qCom");
        it.vun = _tf(prod, "vUnCom");
        it.vprod = _tf(prod, "vProd");
        it.vdesc = _tf(prod, "vDesc");
        it.vbc = _tf(g, "vBC");
        it.vicms = _tf(g, "vICMS");
        it.picms = _tf(g, "pICMS");
        it.vipi = _tf(ipi, "vIPI");
        it.pipi = _tf(ipi, "pIPI");
        it.ad = _tf(det, "infAdProd");
        d.itens.push_back(std::move(it));
    }
    return d;
}

}  // namespace danfe
