/*
 * Turns the XML of a national-standard NFS-e into an object of texts ready for the sheet, with
 * codes already replaced by labels and amounts, dates and documents formatted. Two sources are
 * merged: the note itself, infNFSe, and the issuer's declaration nested in it, infDPS; where both
 * may hold a value, the first non-empty one wins. Municipality names found in the note are
 * collected first, because the address and place fields built later look them up by code. The
 * totals with IBS and CBS come last, since they need the net amount.
 */
#include "print/dados_nfse.hpp"

#include <unicode/uchar.h>

#include "print/acessores.hpp"
#include "print/acessores_interno.hpp"
#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"
#include "base/texto.hpp"

namespace danfse {

namespace tx = dorvalen::texto;

// Labels for tpEmit. Code 1 also decides in dados_nfse whether the emit group is read as the
// provider.
const TabelaCodigos EMITENTE = {{"1", "Prestador"}, {"2", "Tomador"}, {"3", "Intermediário"}};
const TabelaCodigos SITUACAO = {{"100", "NFS-e Gerada"},
                                {"101", "NFS-e de Substituição Gerada"},
                                {"102", "NFS-e de Decisão Judicial"},
                                {"103", "NFS-e Avulsa"}};
// Code 2 has a second use: together with status 100 it changes the situation shown to NFS-e MEI.
const TabelaCodigos OP_SIMPLES = {{"1", "Não Optante"},
                                  {"2", "Optante - Microempreendedor Individual (MEI)"},
                                  {"3", "Optante - Microempresa ou Empresa de Pequeno Porte (ME/EPP)"}};
const TabelaCodigos REG_AP_SN = {
    {"1", "Regime de apuração dos tributos federais e municipal pelo SN"},
    {"2", "Regime de apuração dos tributos federais pelo SN e o ISSQN pela NFS-e"},
    {"3", "Regime de apuração dos tributos federais e municipal pela NFS-e"}};
const TabelaCodigos TRIB_ISSQN = {
    {"1", "Operação Tributável"}, {"2", "Imunidade"}, {"3", "Exportação de Serviço"}, {"4", "Não Incidência"}};
const TabelaCodigos RET_ISSQN = {{"1", "Não Retido"}, {"2", "Retido pelo Tomador"}, {"3", "Retido pelo Intermediário"}};

namespace {

// True for letters that have upper and lower forms. Digits, spaces, punctuation and letters
// without case give false, and so mark the start of a new word for titulo_se_maiusculas.
bool com_caixa(char32_t c) { return u_isupper(c) || u_islower(c) || u_istitle(c); }

// Table text; `falta` for a code the table lacks (nullptr: the code itself),
// "-" for an empty code.
std::string tabela(const TabelaCodigos& t, const std::string& codigo, const char* falta) {
    // The empty code is tested first, so it shows as a dash whatever falta says.
    if (codigo.empty()) return "-";
    if (auto it = t.find(codigo); it != t.end()) return it->second;
    return falta ? std::string(falta) : codigo;
}

// Only emptiness counts: a text such as 0 or 0.00 is a value and keeps b from being used.
std::string ou(const std::string& a, std::string_view b) { return a.empty() ? std::string(b) : a; }

}  // namespace

// Recapitalises a name only when it is written wholly in capitals: SÃO PAULO becomes São Paulo,
// and a name already in mixed case comes back untouched. Each word gets a capital, small ones too,
// so RIO DE JANEIRO becomes Rio De Janeiro.
std::string titulo_se_maiusculas(std::string_view nome) {
    bool alguma_maiuscula = false;
    for (std::size_t i = 0; i < nome.size();) {
        const char32_t c = tx::utf8_proximo(nome, i);
        // A single lower-case letter shows the name was already cased by its writer, so the scan
        // ends here.
        if (u_islower(c) || u_istitle(c)) return std::string(nome);
        if (u_isupper(c)) alguma_maiuscula = true;
    }
    // A text without capitals, such as an empty one or one of digits, has nothing to convert.
    if (!alguma_maiuscula) return std::string(nome);
    std::string r;
    bool anterior_com_caixa = false;
    for (std::size_t i = 0; i < nome.size();) {
        const char32_t c = tx::utf8_proximo(nome, i);
        // A letter after another cased letter is lowered and any other becomes a capital: in
        // D'OESTE the apostrophe has no case, so the O stays large and the result is D'Oeste.
        const char32_t m = anterior_com_caixa ? static_cast<char32_t>(u_tolower(c)) : static_cast<char32_t>(u_totitle(c));
        tx::utf8_anexar(r, m);
        // Uses the character as read, not the converted one, since only having case matters here.
        anterior_com_caixa = com_caixa(c);
    }
    return r;
}

DadosNfse dados_nfse(std::string_view xml_str) {
    const Documento doc = ler_xml(xml_str);
    const Elemento nota = _desc(doc.raiz(), "infNFSe");
    if (!nota) throw ErroDocumento("XML não é uma NFS-e do Padrão Nacional (infNFSe ausente).");

    const Elemento dps = _desc(nota, "infDPS");
    const Elemento emit = _filho(nota, "emit");
    const Elemento prest = _filho(dps, "prest");
    const Elemento toma = _filho(dps, "toma");
    const Elemento interm = _filho(dps, "interm");
    const Elemento dest = _filho(dps, "dest");
    const Elemento serv = _filho(dps, "serv");
    // Both levels have a group named valores: the note's holds the computed amounts, the
    // declaration's what the issuer stated. Mixing up v_nfse and v_dps would read the wrong one.
    const Elemento v_nfse = _filho(nota, "valores");
    const Elemento v_dps = _filho(dps, "valores");
    const Elemento trib = _filho(v_dps, "trib");
    const Elemento trib_mun = _filho(trib, "tribMun");
    const Elemento trib_fed = _filho(trib, "tribFed");
    const Elemento tot_trib = _filho(trib, "totTrib");
    const Elemento ibscbs = _desc(nota, "IBSCBS");
    // Reads the note's own group only; ib_dps below is the variant that falls back to the
    // declaration.
    auto ib = [&](std::string_view nome) { return ibscbs ? _t(ibscbs, nome) : std::string(); };
    // The note's group holds what the national environment worked out; the
    // tax situation, its classification and the operation indicator are the
    // issuer's and stay in the DPS's group, where a note without them in its
    // own group has them.
    const Elemento ibscbs_dps = _desc(dps, "IBSCBS");
    auto ib_dps = [&](std::string_view nome) { return ou(ib(nome), ibscbs_dps ? _t(ibscbs_dps, nome) : std::string()); };

    NomesMunicipios nomes;
    // The code may come from either source, the name only from the note, and an entry needs both.
    // Two places with the same code share one entry, and the later name replaces the earlier.
    for (auto [c, x] : {std::pair{"cLocIncid", "xLocIncid"}, std::pair{"cLocPrestacao", "xLocPrestacao"}}) {
        const std::string codigo = ou(_t(nota, c), _t(dps, c));
        const std::string nome = _tf(nota, x);
        if (!codigo.empty() && !nome.empty()) nomes[codigo] = titulo_se_maiusculas(nome);
    }
    const std::string c_loc_emi = _t(dps, "cLocEmi");
    const std::string x_loc_emi = _tf(nota, "xLocEmi");
    // Stored last, so the issuing municipality's name wins if its code is already there.
    if (!c_loc_emi.empty() && !x_loc_emi.empty()) nomes[c_loc_emi] = titulo_se_maiusculas(x_loc_emi);

    // A missing tpEmit counts as 1, the provider.
    const std::string tp_emit = ou(_t(dps, "tpEmit"), "1");
    // The emit group stands for the provider only when the provider issued the note. If the taker
    // or the intermediary did, the provider's data come from prest.
    const Elemento p_el = (emit && tp_emit == "1") ? emit : prest;
    // Falls back field by field, so a phone missing in emit can still come from prest beside a
    // name from emit.
    auto do_prestador = [&](std::string_view nome) { return ou(_tf(p_el, nome), _tf(prest, nome)); };

    Endereco pe = _endereco(p_el);
    // The address falls back as a whole, so that street, municipality and CEP are not mixed from
    // two groups. The test is the street line alone.
    if (pe.linha.empty() && prest) pe = _endereco(prest);
    const Endereco te = _endereco(toma);

    const std::string cstat = _tf(nota, "cStat");
    const std::string op_simp = _t(prest, "opSimpNac");
    // A status missing from the table shows its own code.
    std::string situacao = tabela(SITUACAO, cstat, nullptr);
    // Applies to the ordinary status 100 only; a substitution, 101, issued by an MEI keeps its own
    // label.
    if (cstat == "100" && op_simp == "2") situacao = "NFS-e MEI";

    std::string uf_emi = pe.uf;
    if (uf_emi.empty())
        if (auto it = UF_IBGE.find(prefixo_utf8(c_loc_emi, 2)); it != UF_IBGE.end()) uf_emi = it->second;
    std::string nome_emi;
    // The built-in table takes precedence over the name written in the note, which is used when
    // the code is not listed.
    if (auto it = MUNICIPIOS.find(c_loc_emi); it != MUNICIPIOS.end())
        nome_emi = it->second;
    else
        nome_emi = titulo_se_maiusculas(x_loc_emi);
    const std::string municipio = uf_emi.empty() ? nome_emi : nome_emi + " - " + uf_emi;

    DadosNfse d = DadosNfse::object();
    d["municipio"] = municipio;
    d["amb_ger"] = ou(_tf(nota, "ambGer"), "-");
    d["tp_amb"] = ou(_t(dps, "tpAmb"), "-");
    d["chave"] = _chave(nota.atributo("Id").value_or(""));
    d["n_nfse"] = _tf(nota, "nNFSe");
    d["compet"] = _data(_t(dps, "dCompet"));
    d["dh_nfse"] = _datahora(_tf(nota, "dhProc"));
    d["n_dps"] = _t(dps, "nDPS");
    d["serie"] = _t(dps, "serie");
    d["dh_dps"] = _datahora(_t(dps, "dhEmi"));
    d["emitente"] = tabela(EMITENTE, tp_emit, nullptr);
    d["situacao"] = situacao;
    d["finalidade"] = ou(_t(dps, "finNFSe"), "-");
    d["p_doc"] = _doc(ou(_doc_de(p_el), _doc_de(prest)));
    d["p_im"] = do_prestador("IM");
    d["p_fone"] = _fone(do_prestador("fone"));
    d["p_nome"] = do_prestador("xNome");
    d["p_mun"] = _nome_mun(pe.cmun, nomes);
    d["p_ibge_cep"] = _ibge(pe.cmun) + " / " + _cep(pe.cep);
    d["p_end"] = pe.linha;
    d["p_email"] = do_prestador("email");
    d["p_sn"] = tabela(OP_SIMPLES, op_simp, nullptr);
    // An unknown code shows a dash here and in the two ISSQN tables below, while the fields that
    // pass nullptr show the code itself.
    d["p_regap"] = tabela(REG_AP_SN, _t(prest, "regApTribSN"), "-");
    // These flags tell an absent party from one with blank fields, because the party's texts are
    // filled in either way.
    d["tem_toma"] = static_cast<bool>(toma);
    d["t_doc"] = _doc(_doc_de(toma));
    d["t_im"] = _tf(toma, "IM");
    d["t_fone"] = _fone(_tf(toma, "fone"));
    d["t_nome"] = _tf(toma, "xNome");
    d["t_mun"] = _nome_mun(te.cmun, nomes);
    d["t_ibge_cep"] = _ibge(te.cmun) + " / " + _cep(te.cep);
    d["t_end"] = te.linha;
    d["t_email"] = _tf(toma, "email");
    d["tem_dest"] = static_cast<bool>(dest);
    d["d_doc"] = _doc(_doc_de(dest));
    d["d_nome"] = _tf(dest, "xNome");
    d["tem_interm"] = static_cast<bool>(interm);
    d["i_doc"] = _doc(_doc_de(interm));
    d["i_nome"] = _tf(interm, "xNome");
    d["i_im"] = _tf(interm, "IM");

    // Service, taxes and totals.
    d["c_trib"] = _ctrib(_t(serv, "cTribNac")) + " / " + ou(_t(serv, "cTribMun"), "-");
    d["c_nbs"] = _nbs(_t(serv, "cNBS"));
    const std::string c_loc_prest = _t(serv, "cLocPrestacao");
    // A service performed in a municipality shows its name, with a dash in the second place;
    // without a municipality code the country code is shown, or a dash if that is missing too.
    d["loc_prest"] = !c_loc_prest.empty() ? _nome_mun(c_loc_prest, nomes) + " / -" : ou(_t(serv, "cPaisPrestacao"), "-");
    d["x_trib"] = _tf(nota, "xTribNac");
    d["desc"] = _t(serv, "xDescServ");
    d["trib_issqn"] = tabela(TRIB_ISSQN, _t(trib_mun, "tribISSQN"), "-");
    const std::string c_loc_incid = _tf(nota, "cLocIncid");
    d["mun_inc"] = c_loc_incid.empty() ? std::string("-") : _nome_mun(c_loc_incid, nomes) + " / -";
    d["bc_iss"] = _rs(_tf(v_nfse, "vBC"));
    // The rate applied by the note comes before the one the issuer declared.
    d["aliq"] = _pct(ou(_tf(v_nfse, "pAliqAplic"), _t(trib_mun, "pAliq")));
    d["ret_iss"] = tabela(RET_ISSQN, _t(trib_mun, "tpRetISSQN"), "-");
    d["v_iss"] = _rs(_tf(v_nfse, "vISSQN"));
    d["irrf"] = _rs(_t(trib_fed, "vRetIRRF"));
    d["cp"] = _rs(_t(trib_fed, "vRetCP"));
    d["csll"] = _rs(_t(trib_fed, "vRetCSLL"));
    d["pis"] = _rs(_t(trib_fed, "vPis"));
    d["cofins"] = _rs(_t(trib_fed, "vCofins"));
    d["desc_contrib"] = "-";
    d["cst"] = ou(ib_dps("CST"), "-") + "/" + ou(ib_dps("cClassTrib"), "-");
    // Only the indicator may come from the declaration's group; code and name of the place are
    // read from the note's group. Each empty place gets its own dash, so the slashes keep their
    // positions.
    d["ind_op"] = ou(ib_dps("cIndOp"), "-") + "/" + ou(ib("cLocalidadeIncid"), "-") + "/" +
                  ou(ib("xLocalidadeIncid"), "-") + "/-";
    d["excl"] = _rs(ou(ib("vCalcReeRepRes"), ib("vDedRed")), "R$ 0,00");
    d["bc_ibs"] = _rs(ib("vBC"));
    // Already display text (escaped); the sheet must not escape these again.
    d["red"] = _v(ib("pRedAliqUF")) + "/" + _v(ib("pRedAliqCBS")) + "/-";
    d["aliq_ibs"] = _v(ib("pIBSUF")) + "/" + _v(ib("pIBSMun"));
    d["ef_mun"] = _pct(ib("pAliqEfetMun"));
    d["v_mun"] = _rs(ib("vIBSMun"));
    d["ef_uf"] = _pct(ib("pAliqEfetUF"));
    d["v_uf"] = _rs(ib("vIBSUF"));
    d["v_ibs"] = _rs(ib("vIBSTot"));
    d["aliq_cbs"] = _pct(ib("pCBS"));
    d["ef_cbs"] = _pct(ib("pAliqEfetCBS"));
    d["v_cbs"] = _rs(ib("vCBS"));
    d["v_serv"] = _rs(_t(v_dps, "vServ"));
    d["d_incond"] = _rs(_t(v_dps, "vDescIncond"));
    d["d_cond"] = _rs(_t(v_dps, "vDescCond"));
    d["tot_ret"] = _rs(_tf(v_nfse, "vTotalRet"));
    // Kept as raw text because it is used twice: formatted for display and read as a number for
    // the total below.
    const std::string liq_txt = ou(_tf(v_nfse, "vLiq"), _t(v_dps, "vLiq"));
    d["v_liq"] = _rs(liq_txt);
    // A missing part counts as 0. With IBS 1.00, CBS 9.00, a net of 1000.00 and no vTotNF in the
    // group, the total below is 1010.00.
    const double soma = _num(ib("vIBSTot")).value_or(0.0) + _num(ib("vCBS")).value_or(0.0);
    d["tot_ibscbs"] = _rs(soma, "R$ 0,00");
    // The note states its total with IBS/CBS (vTotNF); only a group that
    // lacks it falls back to the sum. Without the group the total is the net.
    if (!ibscbs)
        d["liq_ibscbs"] = d["v_liq"];
    else if (const auto total = _num(ib("vTotNF")))
        d["liq_ibscbs"] = _rs(*total);
    else
        d["liq_ibscbs"] = _rs(_num(liq_txt).value_or(0.0) + soma);

    // Amounts are preferred, then percentages, then the single Simples Nacional rate, and the
    // first group present is used alone. The Simples rate fills only the federal place, so the
    // state and municipal ones keep their dashes.
    std::string fed = "-", est = "-", mun = "-";
    if (tot_trib) {
        if (Elemento vt = _filho(tot_trib, "vTotTrib")) {
            fed = _rs(_tf(vt, "vTotTribFed"));
            est = _rs(_tf(vt, "vTotTribEst"));
            mun = _rs(_tf(vt, "vTotTribMun"));
        } else if (Elemento pt = _filho(tot_trib, "pTotTrib")) {
            fed = _pct(_tf(pt, "pTotTribFed"));
            est = _pct(_tf(pt, "pTotTribEst"));
            mun = _pct(_tf(pt, "pTotTribMun"));
        } else if (const std::string sn = _tf(tot_trib, "pTotTribSN"); !sn.empty()) {
            fed = "Simples Nacional " + _pct(sn);
        }
    }
    nlohmann::ordered_json info = nlohmann::ordered_json::array();
    // For each of the three names the note's text is used, or else the declaration's, so a text
    // present in both is printed once. Empty ones add no entry.
    for (std::string_view n : {"xInfComp", "xOutInf", "infAdic"}) {
        const std::string t = ou(_t(nota, n), _t(dps, n));
        if (!t.empty()) info.push_back(t);
    }
    // Added unconditionally and last, so the list has at least one entry. Without a totTrib group
    // all three places show a dash.
    info.push_back("Totais aproximados dos Tributos cfe. Lei n° 12.741/2012: Federais: " + fed + "; Estaduais: " + est +
                   "; Municipais: " + mun + ";");
    d["info"] = std::move(info);
    return d;
}

}  // namespace danfse
