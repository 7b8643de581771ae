/*
 * Reads the XML of a CT-e into the flat DadosCte record from which the DACTE is printed. Only
 * infCte is required; the other groups are optional, and an absent party stays an empty optional.
 * The parties have to be read before the payer, because the payer is usually given as a code that
 * points to one of them. Groups that repeat are walked child by child, so their entries keep the
 * order of the XML.
 */
#include "print/acessores.hpp"
#include "print/dados_nfe.hpp"
#include "print/dados_nfe_interno.hpp"
#include "print/danfe.hpp"
#include "print/formatadores.hpp"
#include "base/texto.hpp"
#include "print/celulas_danfe_interno.hpp"

namespace danfe {

using danfse::_desc;
using danfse::_doc_de;
using danfse::_filho;
using danfse::_t;
using danfse::_tf;
using danfse::Elemento;

namespace {

// The address element is named after its party, as in enderEmit or enderDest, so it is found by
// its prefix. Returns an empty Elemento when there is none, which parte_de tests for.
Elemento primeiro_ender(Elemento p) {
    for (Elemento c = p.primeiro_filho(); c; c = c.proximo_irmao())
        if (dorvalen::texto::comeca_com(c.nome_local(), "ender")) return c;
    return {};
}

// One party; `com_complemento` false for the payer of a toma4 group, whose
// street line joins only street and number.
ParteCte parte_de(Elemento p, bool com_complemento) {
    ParteCte r;
    r.nome = _tf(p, "xNome");
    r.doc = _doc_de(p);
    r.ie = _tf(p, "IE");
    r.fone = _tf(p, "fone");
    // Without an address child the address fields keep their empty defaults.
    if (const Elemento a = primeiro_ender(p)) {
        std::vector<std::string> partes = {_tf(a, "xLgr"), _tf(a, "nro")};
        if (com_complemento) partes.push_back(_tf(a, "xCpl"));
        r.lgr = _juntar_partes(partes);
        r.bairro = _tf(a, "xBairro");
        r.mun = _tf(a, "xMun");
        r.uf = _tf(a, "UF");
        r.cep = _tf(a, "CEP");
        r.pais = _tf(a, "xPais");
    }
    return r;
}

// nullopt tells an absent party from one that is present with blank fields; the payer code below
// passes that difference on.
std::optional<ParteCte> _parte(Elemento inf, std::string_view tag) {
    const Elemento p = _filho(inf, tag);
    if (!p) return std::nullopt;
    return parte_de(p, true);
}

}  // namespace

DadosCte dados_cte(std::string_view xml_str) {
    const danfse::Documento doc = danfse::ler_xml(xml_str);
    const Elemento raiz = doc.raiz();
    const Elemento inf = _desc(raiz, "infCte");
    if (!inf) throw danfse::ErroDocumento("XML sem infCte");
    const Elemento ide = _filho(inf, "ide");
    const Elemento prot = _desc(raiz, "infProt");

    DadosCte d;
    // The key comes from the Id of infCte, or from chCTe in the protocol when the Id yields
    // nothing.
    d.chave = _chave_do_documento(inf, prot, "chCTe");
    d.tpAmb = _tf(ide, "tpAmb");
    d.modal = _tf(ide, "modal");
    d.mod = _tf(ide, "mod");
    d.serie = _tf(ide, "serie");
    d.nCT = _tf(ide, "nCT");
    d.dhEmi = _tf(ide, "dhEmi");
    d.CFOP = _tf(ide, "CFOP");
    d.natOp = _tf(ide, "natOp");
    d.tpCTe = _tf(ide, "tpCTe");
    d.tpServ = _tf(ide, "tpServ");
    d.ini = _tf(ide, "xMunIni") + " - " + _tf(ide, "UFIni");
    d.fim = _tf(ide, "xMunFim") + " - " + _tf(ide, "UFFim");
    d.prot = _t(prot, "nProt");
    d.dhProt = _t(prot, "dhRecbto");
    d.qr = _t(_desc(raiz, "infCTeSupl"), "qrCodCTe");

    const Elemento e = _filho(inf, "emit");
    const Elemento ea = _filho(e, "enderEmit");
    // Filled by position: the order must be that of the fields in EmitenteCte. They are all
    // strings, so the compiler would accept two swapped ones.
    d.emit = {_tf(e, "xNome"), _doc_de(e), _tf(e, "IE"),  _juntar_partes({_tf(ea, "xLgr"), _tf(ea, "nro"), _tf(ea, "xCpl")}),
              _tf(ea, "xBairro"), _tf(ea, "xMun"), _tf(ea, "UF"), _tf(ea, "CEP"), _tf(ea, "fone")};
    d.rem = _parte(inf, "rem");
    d.dest = _parte(inf, "dest");
    d.exped = _parte(inf, "exped");
    d.receb = _parte(inf, "receb");

    // A toma4 group describes a payer who is none of the four parties, so it carries its own name
    // and address and takes precedence over toma3.
    const Elemento t4 = _desc(ide, "toma4");
    if (t4) {
        d.toma_tipo = "OUTROS";
        d.toma = parte_de(t4, false);
    } else {
        const std::string codigo = _tf(_desc(ide, "toma3"), "toma");
        // A code missing from TOMA leaves the label empty.
        const auto it = TOMA.find(codigo);
        d.toma_tipo = it != TOMA.end() ? it->second : std::string();
        // Copies the party the code points to: 0 rem, 1 exped, 2 receb, 3 dest. If that party is
        // absent the payer is absent too, and any other code leaves it unset.
        if (codigo == "0") d.toma = d.rem;
        else if (codigo == "1") d.toma = d.exped;
        else if (codigo == "2") d.toma = d.receb;
        else if (codigo == "3") d.toma = d.dest;
    }

    const Elemento norm = _filho(inf, "infCTeNorm");
    const Elemento carga = _filho(norm, "infCarga");
    d.carga.vCarga = _tf(carga, "vCarga");
    d.carga.pred = _tf(carga, "proPred");
    d.carga.outras = _tf(carga, "xOutCat");
    // infQ repeats, so the children are walked instead of fetching one by name. The unit code is
    // already replaced by its label here.
    if (carga)
        for (Elemento q = carga.primeiro_filho(); q; q = q.proximo_irmao())
            if (q.nome_local() == "infQ")
                d.carga.q.push_back({rotulo(UNID, _tf(q, "cUnid")), _tf(q, "tpMed"), _tf(q, "qCarga")});

    const Elemento vprest = _filho(inf, "vPrest");
    d.vTPrest = _tf(vprest, "vTPrest");
    d.vRec = _tf(vprest, "vRec");
    if (vprest)
        for (Elemento c = vprest.primeiro_filho(); c; c = c.proximo_irmao())
            if (c.nome_local() == "Comp") d.comp.push_back({_tf(c, "xNome"), _tf(c, "vComp")});

    const Elemento imp = _filho(inf, "imp");
    const Elemento icms = _filho(imp, "ICMS");
    // The child of ICMS has a name that varies with the tax situation, so the first child is taken
    // whatever it is called.
    if (const Elemento g = icms ? icms.primeiro_filho() : Elemento{}) {
        std::string codigo = _tf(g, "CST");
        // A Simples Nacional group may come without a CST; its element name then supplies the key
        // SN for the CST_CTE table.
        if (codigo.empty() && g.nome_local().find("SN") != std::string_view::npos) codigo = "SN";
        // An empty code stays empty and is not looked up. The values follow the field order of
        // IcmsCte.
        d.icms = {codigo.empty() ? std::string() : rotulo(CST_CTE, codigo),
                  _tf(g, "vBC"), _tf(g, "pICMS"), _tf(g, "vICMS"), _tf(g, "pRedBC"), _tf(g, "vICMSSTRet")};
    }
    d.vTotTrib = _tf(imp, "vTotTrib");

    if (const Elemento infdoc = _filho(norm, "infDoc"))
        for (Elemento c = infdoc.primeiro_filho(); c; c = c.proximo_irmao()) {
            const std::string_view n = c.nome_local();
            if (n == "infNFe") {
                const std::string ch = _tf(c, "chave");
                // 44 bytes and 44 code points together mean plain ASCII of full length. Only then
                // do the 14 characters from offset 6, after the state and the year and month, hold
                // the issuer's CNPJ; on a text shorter than 6, substr would throw.
                const bool inteira = dorvalen::texto::utf8_tamanho(ch) == 44 && ch.size() == 44;
                d.docs.push_back({"NF-e", inteira ? danfse::_doc(ch.substr(6, 14)) : std::string(), ch});
            } else if (n == "infNF") {
                // No issuer is filled in for this kind; the reference is series and number, so
                // series 1 and number 250 give 1/250.
                d.docs.push_back({"NF", "", _tf(c, "serie") + "/" + _tf(c, "nDoc")});
            } else if (n == "infOutros") {
                std::string tipo = _tf(c, "descOutros");
                d.docs.push_back({tipo.empty() ? std::string("OUTROS") : tipo, "", _tf(c, "nDoc")});
            }
        }

    const Elemento compl_ = _filho(inf, "compl");
    d.obs = _tf(compl_, "xObs");
    // Each ObsCont or ObsFisco adds one line after the general text: an xObs of Frágil and a field
    // Rota with the text 12 give Frágil, a line break, then Rota: 12. The break is left out when
    // nothing stands before it.
    if (compl_)
        for (Elemento c = compl_.primeiro_filho(); c; c = c.proximo_irmao()) {
            if (c.nome_local() != "ObsCont" && c.nome_local() != "ObsFisco") continue;
            if (!d.obs.empty()) d.obs += "\n";
            d.obs += c.atributo("xCampo").value_or("") + ": " + _tf(c, "xTexto");
        }
    d.rntrc = _tf(_desc(norm, "rodo"), "RNTRC");
    return d;
}

}  // namespace danfe
