// NFS-e report rows: one per national NFS-e, read from infNFSe and its
// declaration (infDPS); the stored record alone when the XML is missing or
// of another standard.
#include "export/celulas.hpp"
#include "print/formatadores.hpp"
#include "export/relatorios_interno.hpp"

namespace relatorios {

using namespace celulas;

// The titles double as row keys. "V. Total", "Emitente" and "CNPJ" are also named by CONF_NFSE for
// the per-issuer sheet, so renaming one of them means changing it there too.
const std::array<Coluna, 26> COLS_NFSE{{
    {"Emitente", 't'},
    {"CNPJ", 't'},
    {"Município", 't'},
    {"UF", 't'},
    {"Emissão", 'd'},
    {"Competência", 'd'},
    {"Número", 't'},
    {"SIT", 't'},
    {"V. Total", 'm'},
    {"Tomador", 't'},
    {"CNPJ Tomador", 't'},
    {"Cód. Trib. Nacional", 't'},
    {"Descrição do Serviço", 't'},
    {"V. Serviço", 'm'},
    {"Deduções/Desc.", 'm'},
    {"BC ISSQN", 'm'},
    {"Al. ISSQN", 'p'},
    {"V. ISSQN", 'm'},
    {"ISSQN Retido", 't'},
    {"V. IRRF", 'm'},
    {"V. CSLL", 'm'},
    {"V. INSS/CP", 'm'},
    {"V. PIS", 'm'},
    {"V. COFINS", 'm'},
    {"V. Líquido", 'm'},
    {"Chave de Acesso", 't'},
}};

namespace {

// A missing or unknown code gives an empty text, not "Não": the report does not claim that nothing
// was withheld.
std::string retencao(std::string_view codigo) {
    if (codigo == "1") return "Não";
    if (codigo == "2") return "Sim (tomador)";
    if (codigo == "3") return "Sim (intermediário)";
    return {};
}

// Lets the optional deduction amounts be added up: a text without a number counts as 0.
double ou_zero(std::string_view texto) { return danfse::_num(texto).value_or(0.0); }

}  // namespace

std::vector<Linha> _linhas_nfse(const Nota& nota, std::string_view xml) {
    const std::optional<Documento> doc = _raiz(xml);
    const Elemento raiz = doc ? doc->raiz() : Elemento();

    Linha l;
    // The row is first filled from the stored record. Further down, the XML replaces most of these
    // cells just where it has something to offer, so the order of the two halves matters.
    l["Emitente"] = texto(nota.nome_prestador);
    l["CNPJ"] = _docfmt(nota.cnpj_prestador);
    l["Emissão"] = valor(_dt(nota.data_iso));
    l["Número"] = texto(nota.numero);
    l["V. Total"] = valor(_f(nota.valor_num));
    l["CNPJ Tomador"] = _docfmt(nota.cnpj_tomador);
    l["Chave de Acesso"] = texto(nota.chave);

    const Elemento inf = _desc(raiz, "infNFSe");
    // The columns known only from the XML are missing from the map here and become blank cells.
    if (!inf) return {l};

    const Elemento decl = _desc(inf, "infDPS");
    const Elemento emit = _filho(inf, "emit"), prest = _filho(decl, "prest"), toma = _filho(decl, "toma");
    const Elemento serv = _filho(decl, "serv");
    // Two groups share the name "valores": the one under infNFSe holds the calculated figures, the
    // one under infDPS what the provider declared. They must not be swapped in the reads below.
    const Elemento valores = _filho(inf, "valores"), declarados = _filho(decl, "valores");
    const Elemento trib = _filho(declarados, "trib");
    const Elemento mun = _filho(trib, "tribMun"), fed = _filho(trib, "tribFed");
    const Elemento emissor = emit ? emit : prest;
    const Elemento endereco = _desc(emissor, "enderNac");

    std::string uf = _tf(endereco, "UF");
    if (uf.empty()) {
        // The first two digits of an IBGE municipality code identify the state: "3550308" gives
        // "35", São Paulo. An empty cLocEmi is fine for substr(0, 2), and a prefix not in the
        // table leaves UF empty.
        const std::string cod = _t(decl, "cLocEmi").substr(0, 2);
        if (auto it = danfse::UF_IBGE.find(cod); it != danfse::UF_IBGE.end()) uf = it->second;
    }
    std::string municipio = _tf(inf, "xLocEmi");
    if (municipio.empty()) municipio = _tf(inf, "xLocIncid");
    // With 100.00, no vDR and 50.00 the cell shows 150.00. A sum of zero is turned into a blank
    // cell below.
    const double deducoes =
        ou_zero(_t(declarados, "vDescIncond")) + ou_zero(_t(declarados, "vDR")) + ou_zero(_t(declarados, "vDedRed"));
    const std::string status = _tf(inf, "cStat");

    // Name and document each fall back on their own: first the issuing element, then `prest`, then
    // the value stored above.
    if (std::string nome = _tf(emissor, "xNome"); !nome.empty())
        l["Emitente"] = nome;
    else if (std::string n2 = _tf(prest, "xNome"); !n2.empty())
        l["Emitente"] = n2;
    std::string doc_emissor = _doc_de(emissor);
    if (doc_emissor.empty()) doc_emissor = _doc_de(prest);
    if (std::string d = _docfmt(doc_emissor); !d.empty()) l["CNPJ"] = d;
    l["Município"] = dorvalen::texto::maiusculas(municipio);
    l["UF"] = uf;
    const std::string dh = _t(decl, "dhEmi");
    // The declaration's dhEmi comes first, then the processing time dhProc. When the chosen text
    // is not a date, the stored date stays.
    if (auto d = _dt(dh.empty() ? _tf(inf, "dhProc") : dh)) l["Emissão"] = *d;
    l["Competência"] = valor(_dt(_t(decl, "dCompet")));
    if (std::string n = _tf(inf, "nNFSe"); !n.empty()) l["Número"] = n;
    // A missing status also counts as normal; any code outside this list is shown as it came.
    const bool normal = status.empty() || status == "100" || status == "101" || status == "102" || status == "103";
    l["SIT"] = normal ? std::string("NORMAL") : status;
    const std::string vserv = _t(declarados, "vServ");
    // Without vServ the total keeps the stored value, while "V. Serviço" goes blank.
    if (!vserv.empty()) l["V. Total"] = valor(_f(vserv));
    l["Tomador"] = toma ? _tf(toma, "xNome") : std::string();
    // Without `toma` the stored document stays, although the name cell is emptied.
    if (toma) l["CNPJ Tomador"] = _docfmt(_doc_de(toma));
    l["Cód. Trib. Nacional"] = danfse::_ctrib(_t(serv, "cTribNac"));
    l["Descrição do Serviço"] = _t(serv, "xDescServ");
    l["V. Serviço"] = valor(_f(vserv));
    l["Deduções/Desc."] = deducoes != 0.0 ? Valor(deducoes) : Valor();
    l["BC ISSQN"] = valor(_f(_tf(valores, "vBC")));
    // The rate actually applied is preferred over the declared one.
    const std::string aliq = _tf(valores, "pAliqAplic");
    l["Al. ISSQN"] = valor(_f(aliq.empty() ? _t(mun, "pAliq") : aliq));
    l["V. ISSQN"] = valor(_f(_tf(valores, "vISSQN")));
    l["ISSQN Retido"] = retencao(_t(mun, "tpRetISSQN"));
    l["V. IRRF"] = valor(_f(_t(fed, "vRetIRRF")));
    l["V. CSLL"] = valor(_f(_t(fed, "vRetCSLL")));
    l["V. INSS/CP"] = valor(_f(_t(fed, "vRetCP")));
    l["V. PIS"] = valor(_f(_t(fed, "vPis")));
    l["V. COFINS"] = valor(_f(_t(fed, "vCofins")));
    const std::string liq = _tf(valores, "vLiq");
    l["V. Líquido"] = valor(_f(liq.empty() ? _t(declarados, "vLiq") : liq));
    // The key comes from the Id of infNFSe; the stored one survives when that yields nothing.
    if (std::string chave = danfse::_chave(id_de(inf)); !chave.empty()) l["Chave de Acesso"] = chave;
    return {l};
}

}  // namespace relatorios
