#pragma once
// The national NFS-e data environment (ADN), as the download sees it:
//   GET /contribuintes/DFe/{nsu}[?cnpjConsulta={cnpj}]
// answers the documents of that party whose NSU is above {nsu}, a page at a
// time ({"LoteDFe":[{"NSU":..,"ArquivoXml":..}], ...}), or 404 when none is
// left. cnpjConsulta must be the client certificate's CNPJ (else 400 with
// "InscricaoCertificado"); a CPF asks without it and is taken from the
// certificate. Scripted answers (failures) are given before the queue logic.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/servico_falso.hpp"

namespace dorvalen::fakes {

class AdnNfseFalso : public ServicoRoteirizado {
public:
    // One queued document entry of party `doc` (CNPJ or CPF digits). The
    // entry is a JSON object text without its NSU, e.g. {"ArquivoXml":"H4sI..."}.
    void entrada(const std::string& doc, std::int64_t nsu, const std::string& membros_json);
    // A document: its XML gzip-compressed (or plain) and Base64-encoded.
    void documento(const std::string& doc, std::int64_t nsu, const std::string& xml, bool comprimir = true);
    // A document whose content arrives damaged in the way `d` says.
    void danificado(const std::string& doc, std::int64_t nsu, const std::string& xml, Dano d);
    // An extra entry served in the page right after the entry `depois_de`,
    // whose NSU member is the JSON text `nsu_json` (a number beyond the
    // party's documents, or one that does not fit 15 digits or 64 bits).
    void nsu_fora_da_faixa(const std::string& doc, std::int64_t depois_de, const std::string& nsu_json,
                           const std::string& xml);
    // A document kept in the queue at NSU `nsu` whose entry's NSU member
    // reads `nsu_lido` instead (a service that numbers it out of order).
    void nsu_trocado(const std::string& doc, std::int64_t nsu, std::int64_t nsu_lido, const std::string& xml);
    // Documents per page (default 50).
    void por_pagina(int n);

    RespostaFalsa atender(const PedidoFalso& p);
    // The NSU asked by each GET, in order.
    std::vector<std::int64_t> nsus_pedidos() const;

private:
    std::map<std::string, std::map<std::int64_t, std::string>> filas_;
    std::map<std::string, std::multimap<std::int64_t, std::string>> extras_;  // after NSU -> whole entry
    std::map<std::string, std::map<std::int64_t, std::int64_t>> lidos_;  // NSU -> the NSU its entry reads
    int por_pagina_ = 50;
};

}  // namespace dorvalen::fakes
