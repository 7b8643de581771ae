// NF-e report rows: one per item (`det`), a document row for an NF-e
// without items, or a summary row when only the summary (resNFe) or the
// stored record is at hand.
#include <charconv>

#include "export/celulas.hpp"
#include "export/relatorios_interno.hpp"

namespace relatorios {

using namespace celulas;

// Array order is the column order on the sheet. Each title is also the key under which the row
// functions below store a cell, so a title changed here but not there leaves its column blank. The
// letter picks number format and width in the report, and just the 'm' columns are totalled.
const std::array<Coluna, 37> COLS_NFE{{
    {"Emissão", 'd'},
    {"Natureza da Operação", 't'},
    {"CFOP Item", 't'},
    {"Número", 't'},
    {"Série", 't'},
    {"SIT", 't'},
    {"CST", 't'},
    {"Emitente", 't'},
    {"CNPJ Emitente", 't'},
    {"UF Emit.", 't'},
    {"Destinatário", 't'},
    {"CNPJ Destinatário", 't'},
    {"NCM", 't'},
    {"Nº Item", 'i'},
    {"Cód. Produto", 't'},
    {"Descrição Item", 't'},
    {"Unid", 't'},
    {"Qtde", 'q'},
    {"Vlr Unit", 'u'},
    {"Vlr Total Item", 'm'},
    {"Vlr Desconto", 'm'},
    {"Vlr Frete", 'm'},
    {"BC ICMS", 'm'},
    {"Al. ICMS", 'p'},
    {"V. ICMS", 'm'},
    {"BC ICMS ST", 'm'},
    {"V. ICMS ST", 'm'},
    {"Al. IPI", 'p'},
    {"V. IPI", 'm'},
    {"V. PIS", 'm'},
    {"V. COFINS", 'm'},
    {"V. II", 'm'},
    {"V. ISS", 'm'},
    {"V. IBS", 'm'},
    {"V. CBS", 'm'},
    {"Informações Adicionais", 't'},
    {"Chave de Acesso", 't'},
}};

namespace {

constexpr std::string_view TEXTO_RESUMO = "(NF-e em resumo — dê Ciência e baixe de novo para ver os itens)";

// The item number: none when missing, empty or zero; ErroItem when it is
// not a whole number.
Valor numero_item(Elemento det) {
    const std::optional<std::string> bruto = det.atributo("nItem");
    if (!bruto) return {};
    const std::string s = dorvalen::texto::strip(*bruto);
    if (s.empty()) return {};
    std::string_view v = s;
    // std::from_chars accepts a minus sign but no plus, so "+7" is read as "7". A lone "+" leaves
    // an empty view, which the check below rejects.
    if (v.front() == '+') v.remove_prefix(1);
    std::int64_t n = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // All three conditions matter: "12a" parses as 12 but stops before the end, and a number too
    // large for 64 bits is reported through ec.
    if (v.empty() || ec != std::errc() || p != v.data() + v.size())
        throw ErroItem("número de item inválido: \"" + *bruto + "\"");
    if (n == 0) return {};
    return n;
}

// An unknown or missing code gives an empty text, so the cell stays blank instead of showing a raw
// digit.
std::string sit_resumo(std::string_view c) {
    if (c == "1") return "AU";
    if (c == "2") return "DE";
    if (c == "3") return "CA";
    return {};
}

// `linha` must arrive with "Chave de Acesso" already stored as a string: std::get further down
// throws when the key is absent or holds another type. Columns not set here stay out of the map
// and come out blank.
Linha linha_resumo(const Nota& nota, Elemento raiz, Linha linha) {
    linha["Número"] = texto(nota.numero);
    linha["CNPJ Destinatário"] = _docfmt(nota.cnpj_tomador);
    linha["Descrição Item"] = std::string(TEXTO_RESUMO);
    // Without a parsed root the stored record is the one source. With a root, date, status and
    // value come from the XML, and the stored issuer name is used just when xNome is empty.
    if (!raiz) {
        linha["Emissão"] = valor(_dt(nota.data_iso));
        linha["SIT"] = std::string();
        linha["Emitente"] = texto(nota.nome_prestador);
        linha["CNPJ Emitente"] = _docfmt(nota.cnpj_prestador);
        linha["Vlr Total Item"] = valor(_f(nota.valor_num));
        return linha;
    }
    linha["Emissão"] = valor(_dt(_t(raiz, "dhEmi")));
    linha["SIT"] = sit_resumo(_t(raiz, "cSitNFe"));
    std::string nome = _t(raiz, "xNome");
    linha["Emitente"] = nome.empty() ? texto(nota.nome_prestador) : nome;
    std::string doc = _docfmt(_t(raiz, "CNPJ"));
    linha["CNPJ Emitente"] = doc.empty() ? _docfmt(_t(raiz, "CPF")) : doc;
    linha["Vlr Total Item"] = valor(_f(_t(raiz, "vNF")));
    // The stored key wins; chNFe fills in when the record had none.
    if (std::get<std::string>(linha["Chave de Acesso"]).empty()) linha["Chave de Acesso"] = _t(raiz, "chNFe");
    return linha;
}

// `l` is a copy of the document row, so this adds the item columns and leaves the shared ones
// alone. Any group may be absent from the item: the reads go ahead with an empty Elemento instead
// of testing each one.
void valores_item(Linha& l, Elemento det) {
    const Elemento prod = _filho(det, "prod");
    const Elemento imp = _filho(det, "imposto");
    // The child of ICMS is named after the tax situation (ICMS00, ICMSSN102 and so on), so the
    // first child is taken whatever its name.
    const Elemento icms = primeiro(_filho(imp, "ICMS"));
    const Elemento ipi = _desc(imp, "IPITrib");
    const Elemento issqn = _filho(imp, "ISSQN");
    l["CFOP Item"] = _tf(prod, "CFOP");
    if (icms) {
        // Origin digit and tax code are joined: orig 0 with CST 00 gives "000". Issuers under
        // Simples Nacional send CSOSN instead, so orig 0 with 102 gives "0102".
        std::string cst = _tf(icms, "CST");
        l["CST"] = _tf(icms, "orig") + (cst.empty() ? _tf(icms, "CSOSN") : cst);
    } else {
        l["CST"] = std::string();
    }
    l["NCM"] = _tf(prod, "NCM");
    // An ErroItem thrown here also leaves _linhas_nfe, so the rows already built for this document
    // are dropped with it.
    l["Nº Item"] = numero_item(det);
    l["Cód. Produto"] = _tf(prod, "cProd");
    l["Descrição Item"] = _tf(prod, "xProd");
    l["Unid"] = _tf(prod, "uCom");
    l["Qtde"] = valor(_f(_tf(prod, "qCom")));
    l["Vlr Unit"] = valor(_f(_tf(prod, "vUnCom")));
    l["Vlr Total Item"] = valor(_f(_tf(prod, "vProd")));
    l["Vlr Desconto"] = valor(_f(_tf(prod, "vDesc")));
    l["Vlr Frete"] = valor(_f(_tf(prod, "vFrete")));
    l["BC ICMS"] = valor(_f(_tf(icms, "vBC")));
    l["Al. ICMS"] = valor(_f(_tf(icms, "pICMS")));
    l["V. ICMS"] = valor(_f(_tf(icms, "vICMS")));
    l["BC ICMS ST"] = valor(_f(_tf(icms, "vBCST")));
    l["V. ICMS ST"] = valor(_f(_tf(icms, "vICMSST")));
    l["Al. IPI"] = valor(_f(_tf(ipi, "pIPI")));
    l["V. IPI"] = valor(_f(_tf(ipi, "vIPI")));
    // vPIS and vCOFINS sit inside a subgroup whose name varies with the tax situation, so they are
    // looked up from the PIS or COFINS element without naming that subgroup.
    l["V. PIS"] = valor(_f(_t(_filho(imp, "PIS"), "vPIS")));
    l["V. COFINS"] = valor(_f(_t(_filho(imp, "COFINS"), "vCOFINS")));
    l["V. II"] = valor(_f(_t(_filho(imp, "II"), "vII")));
    l["V. ISS"] = valor(_f(_tf(issqn, "vISSQN")));
    const Elemento ibscbs = _filho(imp, "IBSCBS");
    l["V. IBS"] = valor(_f(_t(ibscbs, "vIBS")));
    l["V. CBS"] = valor(_f(_t(ibscbs, "vCBS")));
    l["Informações Adicionais"] = _tf(det, "infAdProd");
}

}  // namespace

std::vector<Linha> _linhas_nfe(const Nota& nota, std::string_view xml) {
    const std::optional<Documento> doc = _raiz(xml);
    const Elemento raiz = doc ? doc->raiz() : Elemento();
    Linha linha;
    linha["Chave de Acesso"] = texto(nota.chave);

    // A resNFe root is ruled out by name before any search, and every other root without infNFe
    // ends in the same summary row.
    const Elemento inf = raiz && raiz.nome_local() != "resNFe" ? _desc(raiz, "infNFe") : Elemento();
    if (!inf) return {linha_resumo(nota, raiz, std::move(linha))};

    const Elemento ide = _filho(inf, "ide"), emit = _filho(inf, "emit"), dest = _filho(inf, "dest");
    // The protocol is a sibling of the NFe inside the nfeProc wrapper, not a part of infNFe, hence
    // the search from the root. An NF-e without it gets an empty SIT.
    const Elemento prot = _desc(raiz, "infProt");
    // The Id is "NFe" followed by the access key, so 3 characters are dropped. The stored key is
    // used when nothing remains.
    std::string chave = sem_prefixo(id_de(inf), 3);
    if (chave.empty()) chave = texto(nota.chave);

    // dhEmi carries date and time; dEmi is the date-only field of older layouts.
    std::string emissao = _tf(ide, "dhEmi");
    if (emissao.empty()) emissao = _tf(ide, "dEmi");
    linha["Emissão"] = valor(_dt(emissao));
    linha["Natureza da Operação"] = _tf(ide, "natOp");
    linha["Número"] = _tf(ide, "nNF");
    linha["Série"] = _tf(ide, "serie");
    linha["SIT"] = prot ? _sit(_t(prot, "cStat")) : std::string();
    linha["Emitente"] = _tf(emit, "xNome");
    linha["CNPJ Emitente"] = _docfmt(_doc_de(emit));
    linha["UF Emit."] = _t(_filho(emit, "enderEmit"), "UF");
    linha["Destinatário"] = _tf(dest, "xNome");
    linha["CNPJ Destinatário"] = _docfmt(_doc_de(dest));
    linha["Chave de Acesso"] = chave;

    std::vector<Linha> linhas;
    for (Elemento det = inf.primeiro_filho(); det; det = det.proximo_irmao()) {
        if (det.nome_local() != "det") continue;
        // Each item starts from a fresh copy, so a value of one item cannot leak into the next.
        Linha item = linha;
        valores_item(item, det);
        linhas.push_back(std::move(item));
    }
    // The loop only copied `linha`, so it is still intact and can be moved here. The result
    // therefore has at least one row.
    if (linhas.empty()) linhas.push_back(std::move(linha));
    return linhas;
}

}  // namespace relatorios
