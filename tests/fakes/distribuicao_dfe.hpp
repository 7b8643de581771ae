#pragma once
// The national NF-e distribution service (nfeDistDFeInteresse, SOAP 1.2), as
// the download sees it: a POST of distDFeInt with tpAmb, cUFAutor, CNPJ/CPF
// and distNSU/ultNSU answers the party's documents after ultNSU, a page at
// a time (cStat 138, ultNSU = last NSU of the page, maxNSU = the highest), or
// 137 when none is left; asking the same ultNSU again right after a 137
// earns 656. tpAmb must be the endpoint's and the party the certificate's.
// Scripted answers come before the queue logic.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/servico_falso.hpp"

namespace dorvalen::fakes {

struct DocZipFalso {
    std::optional<std::int64_t> nsu;  // no NSU attribute when absent
    std::string schema;
    std::string conteudo;  // as sent (normally Base64 of gzip)
};

// A whole reply document (SOAP envelope around retDistDFeInt); an absent
// ultNSU or maxNSU leaves the element out.
std::string resposta_dist(const std::string& c_stat, const std::string& x_motivo, std::optional<std::int64_t> ult,
                          std::optional<std::int64_t> max, const std::vector<DocZipFalso>& docs = {});

// Test documents.
std::string xml_res_nfe(const std::string& chave, const std::string& nome_emitente);
std::string xml_nfe_proc(const std::string& chave, const std::string& nome_emitente, const std::string& dest);
std::string xml_cte_proc(const std::string& chave, const std::string& nome_emitente, const std::string& rem);
std::string xml_res_evento(const std::string& chave);
// An NF-e event with its protocol (procEventoNFe), of type `tp_evento`
// (110111: cancellation).
std::string xml_proc_evento_nfe(const std::string& chave, const std::string& tp_evento);

class DistribuicaoDfeFalsa : public ServicoRoteirizado {
public:
    explicit DistribuicaoDfeFalsa(std::string tp_amb = "1") : tp_amb_(std::move(tp_amb)) {}

    // A document of party `doc`: its XML gzip-compressed and Base64-encoded.
    void documento(const std::string& doc, std::int64_t nsu, const std::string& schema, const std::string& xml);
    // A document with raw content (for contents that are not Base64 or gzip).
    void bruto(const std::string& doc, std::int64_t nsu, const std::string& schema, const std::string& conteudo);
    // A document whose content arrives damaged in the way `d` says.
    void danificado(const std::string& doc, std::int64_t nsu, const std::string& schema, const std::string& xml,
                    Dano d);
    // An extra docZip with NSU `nsu` served in the page right after the
    // document `depois_de`, outside the page's ultNSU/maxNSU.
    void nsu_fora_da_faixa(const std::string& doc, std::int64_t depois_de, std::int64_t nsu, const std::string& schema,
                           const std::string& xml);
    void por_pagina(int n);

    RespostaFalsa atender(const PedidoFalso& p);
    // ultNSU of each request, in order (-1 when unreadable).
    std::vector<std::int64_t> nsus_pedidos() const;

private:
    struct Doc {
        std::string schema, conteudo;
    };
    std::string tp_amb_;
    std::map<std::string, std::map<std::int64_t, Doc>> filas_;
    std::map<std::string, std::multimap<std::int64_t, DocZipFalso>> extras_;  // after NSU -> extra docZip
    std::map<std::string, std::int64_t> ultimo_137_;  // party -> ultNSU that got the last 137
    int por_pagina_ = 50;
};

}  // namespace dorvalen::fakes
