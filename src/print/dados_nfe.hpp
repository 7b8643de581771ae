#pragma once
// Print records of an NF-e (DANFE) and of a CT-e (DACTE). They copy and do
// not format: every value is the trimmed text of one element as the XML
// writes it (ISO dates, decimal points, bare CNPJ digits, codes), except
// the volume sums, which are numbers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/acessores.hpp"
#include "print/celulas_danfe.hpp"

namespace danfe {

struct ItemNfe {
    std::string cod, desc, ncm, cst, cfop, un, q, vun, vprod, vdesc, vbc, vicms, picms, vipi, pipi, ad;
    bool operator==(const ItemNfe&) const = default;
};

struct VolumesNfe {
    std::optional<double> q, pb, pl;  // sums; none when the NF-e lists no volume
    std::string esp, marca, nvol;
    bool operator==(const VolumesNfe&) const = default;
};

struct DadosNfe {
    std::string chave, tpAmb, tpNF, natOp, serie, nNF, dhEmi, dhSaiEnt, tpEmis, prot, dhProt, cStat;
    Registro emit;  // nome, fant, doc, ie, iest, im [+ the eight address keys]
    Registro dest;  // empty without dest; nome, doc, ie [+ address keys]
    Registro tot;   // the 21 ICMSTot texts; empty without ICMSTot
    std::optional<Registro> iss;  // vServ, vBC, vISS
    std::optional<Registro> ibs;  // vBC, vIBS, vCBS
    std::string modFrete;
    Registro tra;   // nome, doc, ie, end, mun, uf
    Registro veic;  // placa, uf, rntc
    VolumesNfe vol;
    std::vector<Duplicata> dups;
    Registro fat;   // nFat, vOrig, vDesc, vLiq
    std::vector<Pagamento> pags;
    std::string infCpl, infFisco;
    std::vector<ItemNfe> itens;
};

// Payment-form code to its name.
extern const std::vector<std::pair<std::string, std::string>> FORMAS;

// Throws danfse::ErroXml for text that is not XML and
// danfse::ErroDocumento("XML sem infNFe") without infNFe.
DadosNfe dados_nfe(std::string_view xml_str);

struct ParteCte {
    std::string nome, doc, ie, fone, lgr, bairro, mun, uf, cep, pais;
    bool operator==(const ParteCte&) const = default;
};

struct EmitenteCte {
    std::string nome, doc, ie, lgr, bairro, mun, uf, cep, fone;
    bool operator==(const EmitenteCte&) const = default;
};

struct QuantidadeCarga {
    std::string unidade, tipo, quantidade;
    bool operator==(const QuantidadeCarga&) const = default;
};

struct CargaCte {
    std::string vCarga, pred, outras;
    std::vector<QuantidadeCarga> q;
    bool operator==(const CargaCte&) const = default;
};

struct IcmsCte {
    std::string cst, vBC, p, v, pRed, vST;
    bool operator==(const IcmsCte&) const = default;
};

struct DadosCte {
    std::string chave, tpAmb, modal, mod, serie, nCT, dhEmi, CFOP, natOp, tpCTe, tpServ, ini, fim, prot, dhProt, qr;
    EmitenteCte emit;
    std::optional<ParteCte> rem, dest, exped, receb;
    std::string toma_tipo;
    std::optional<ParteCte> toma;
    CargaCte carga;
    std::string vTPrest, vRec;
    std::vector<ComponenteCte> comp;
    IcmsCte icms;
    std::string vTotTrib;
    std::vector<DocOriginario> docs;
    std::string obs, rntrc;
};

// Throws danfse::ErroXml for text that is not XML and
// danfse::ErroDocumento("XML sem infCte") without infCte.
DadosCte dados_cte(std::string_view xml_str);

}  // namespace danfe
