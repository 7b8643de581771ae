#pragma once
// Print record of one national NFS-e: 78 display-ready values under fixed
// keys, in a fixed order — texts, the flags tem_toma / tem_dest / tem_interm
// and the list `info`. The DANFSe sheet is drawn from it and nothing else.
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace danfse {

using DadosNfse = nlohmann::ordered_json;
using TabelaCodigos = std::map<std::string, std::string, std::less<>>;

extern const TabelaCodigos EMITENTE;    // tpEmit
extern const TabelaCodigos SITUACAO;    // cStat
extern const TabelaCodigos OP_SIMPLES;  // opSimpNac
extern const TabelaCodigos REG_AP_SN;   // regApTribSN
extern const TabelaCodigos TRIB_ISSQN;  // tribISSQN
extern const TabelaCodigos RET_ISSQN;   // tpRetISSQN

// "SÃO JOSÉ DO RIO PRETO" -> "São José Do Rio Preto"; a name in mixed case
// (or without cased letters) is returned unchanged.
std::string titulo_se_maiusculas(std::string_view nome);

// Builds the record from the stored XML. Throws ErroXml for text that is not
// well-formed and ErroDocumento("XML não é uma NFS-e do Padrão Nacional
// (infNFSe ausente).") for a document without infNFSe.
DadosNfse dados_nfse(std::string_view xml_str);

}  // namespace danfse
