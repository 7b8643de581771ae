// CT-e report rows: one per document, with the parties, the taker, the cargo
// weight and the transported invoices; a summary row from the stored record
// when the full XML (infCte) is not at hand.
#include <utility>

#include "export/celulas.hpp"
#include "export/relatorios_interno.hpp"

namespace relatorios {

using namespace celulas;

const std::array<Coluna, 28> COLS_CTE{{
    {"Emissão", 'd'},
    {"Natureza da Operação", 't'},
    {"CFOP", 't'},
    {"Número", 't'},
    {"Série", 't'},
    {"Modal", 't'},
    {"Tipo Serviço", 't'},
    {"SIT", 't'},
    {"Emitente", 't'},
    {"CNPJ Emitente", 't'},
    {"Destinatário", 't'},
    {"CNPJ Destinatário", 't'},
    {"Remetente", 't'},
    {"CNPJ Remetente", 't'},
    {"Tomador", 't'},
    {"CNPJ Tomador", 't'},
    {"Início Prestação", 't'},
    {"Término Prestação", 't'},
    {"Produto Predominante", 't'},
    {"Peso (kg)", 'q'},
    {"V. Carga", 'm'},
    {"V. Prestação", 'm'},
    {"V. a Receber", 'm'},
    {"BC ICMS", 'm'},
    {"Al. ICMS", 'p'},
    {"V. ICMS", 'm'},
    {"NF-e Transportadas", 't'},
    {"Chave de Acesso", 't'},
}};

namespace {

constexpr std::pair<std::string_view, std::string_view> MODAL[] = {
    {"01", "01-Rodoviário"},  {"02", "02-Aéreo"},      {"03", "03-Aquaviário"},
    {"04", "04-Ferroviário"}, {"05", "05-Dutoviário"}, {"06", "06-Multimodal"},
};
constexpr std::pair<std::string_view, std::string_view> TPSERV[] = {
    {"0", "Normal"}, {"1", "Subcontratação"}, {"2", "Redespacho"}, {"3", "Redesp. intermediário"}, {"4", "Multimodal"},
};

template <std::size_t N>
std::string rotulo(const std::pair<std::string_view, std::string_view> (&tabela)[N], const std::string& codigo) {
    for (const auto& [c, r] : tabela)
        if (c == codigo) return std::string(r);
    return codigo;
}

struct Parte {
    std::string nome, doc;
};

Parte parte_de(Elemento el) {
    if (!el) return {};
    return {_tf(el, "xNome"), _docfmt(_doc_de(el))};
}

Parte tomador(Elemento inf, Elemento ide) {
    if (const Elemento t4 = _desc(ide, "toma4")) return parte_de(t4);
    const Elemento t3 = _desc(ide, "toma3");
    const std::string codigo = t3 ? _t(t3, "toma") : std::string();
    static constexpr std::pair<std::string_view, std::string_view> papeis[] = {
        {"0", "rem"}, {"1", "exped"}, {"2", "receb"}, {"3", "dest"}};
    for (const auto& [c, tag] : papeis)
        if (codigo == c) return parte_de(_filho(inf, tag));
    return {};
}

std::optional<double> peso(Elemento carga) {
    std::optional<double> total;
    for (Elemento q = primeiro(carga); q; q = q.proximo_irmao()) {
        if (q.nome_local() != "infQ") continue;
        const std::string unid = _tf(q, "cUnid");
        if (unid != "01" && unid != "02") continue;
        const std::optional<double> qtd = _f(_tf(q, "qCarga"));
        if (!qtd) continue;
        total = total.value_or(0.0) + (unid == "02" ? *qtd * 1000 : *qtd);
    }
    return total;
}

std::string notas_transportadas(Elemento inf_doc) {
    std::string r;
    for (Elemento d = primeiro(inf_doc); d; d = d.proximo_irmao()) {
        std::string item;
        if (d.nome_local() == "infNFe")
            item = _tf(d, "chave");
        else if (d.nome_local() == "infNF")
            item = "NF " + _tf(d, "serie") + "/" + _tf(d, "nDoc");
        else
            continue;
        if (!r.empty()) r += " | ";
        r += item;
    }
    return r;
}

}  // namespace

std::vector<Linha> _linhas_cte(const Nota& nota, std::string_view xml) {
    Linha l;
    l["Chave de Acesso"] = texto(nota.chave);
    l["Número"] = texto(nota.numero);
    l["Emitente"] = texto(nota.nome_prestador);
    l["CNPJ Emitente"] = _docfmt(nota.cnpj_prestador);
    l["Emissão"] = valor(_dt(nota.data_iso));
    l["V. Prestação"] = valor(_f(nota.valor_num));

    const std::optional<Documento> doc = _raiz(xml);
    const Elemento raiz = doc ? doc->raiz() : Elemento();
    const Elemento inf = _desc(raiz, "infCte");
    if (!inf) {
        l["Natureza da Operação"] = std::string("(CT-e em resumo — XML completo indisponível)");
        return {l};
    }
    const Elemento ide = _filho(inf, "ide"), emit = _filho(inf, "emit");
    const Elemento prot = _desc(raiz, "infProt");
    const Parte rem = parte_de(_filho(inf, "rem")), dest = parte_de(_filho(inf, "dest"));
    const Parte toma = tomador(inf, ide);
    const Elemento norm = _filho(inf, "infCTeNorm");
    const Elemento carga = _filho(norm, "infCarga");
    const Elemento vprest = _filho(inf, "vPrest");
    const Elemento icms = primeiro(_filho(_filho(inf, "imp"), "ICMS"));

    l["Emissão"] = valor(_dt(_tf(ide, "dhEmi")));
    l["Natureza da Operação"] = _tf(ide, "natOp");
    l["CFOP"] = _tf(ide, "CFOP");
    l["Número"] = _tf(ide, "nCT");
    l["Série"] = _tf(ide, "serie");
    l["Modal"] = rotulo(MODAL, _tf(ide, "modal"));
    l["Tipo Serviço"] = rotulo(TPSERV, _tf(ide, "tpServ"));
    l["SIT"] = prot ? _sit(_t(prot, "cStat")) : std::string();
    l["Emitente"] = _tf(emit, "xNome");
    l["CNPJ Emitente"] = _docfmt(_doc_de(emit));
    l["Destinatário"] = dest.nome;
    l["CNPJ Destinatário"] = dest.doc;
    l["Remetente"] = rem.nome;
    l["CNPJ Remetente"] = rem.doc;
    l["Tomador"] = toma.nome;
    l["CNPJ Tomador"] = toma.doc;
    l["Início Prestação"] = _tf(ide, "xMunIni") + "/" + _tf(ide, "UFIni");
    l["Término Prestação"] = _tf(ide, "xMunFim") + "/" + _tf(ide, "UFFim");
    l["Produto Predominante"] = _tf(carga, "proPred");
    l["Peso (kg)"] = valor(peso(carga));
    l["V. Carga"] = valor(_f(_tf(carga, "vCarga")));
    l["V. Prestação"] = valor(_f(_tf(vprest, "vTPrest")));
    l["V. a Receber"] = valor(_f(_tf(vprest, "vRec")));
    l["BC ICMS"] = valor(_f(_tf(icms, "vBC")));
    l["Al. ICMS"] = valor(_f(_tf(icms, "pICMS")));
    l["V. ICMS"] = valor(_f(_tf(icms, "vICMS")));
    l["NF-e Transportadas"] = notas_transportadas(_filho(norm, "infDoc"));
    const std::string chave = sem_prefixo(id_de(inf), 3);
    if (!chave.empty()) l["Chave de Acesso"] = chave;
    return {l};
}

}  // namespace relatorios
