#pragma once
// The fiscal event services as the event senders see them, answering from a
// script over the mTLS test server (instalar) or an in-process session:
//  - the national NF-e event reception (SOAP 1.2, retEnvEvento with the batch
//    cStat 128 and one retEvento per event, cStat per key, 135 by default);
//  - a CT-e authoriser (retEventoCTe, 135 by default), which can refuse
//    messages without the SOAP header;
//  - SefinNacional (POST /SefinNacional/nfse/{chave}/eventos, JSON answers),
//    which can refuse the long event description.
// Scripted answers (roteirizar) come before each service's own logic.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "fakes/servico_falso.hpp"
#include "fakes/servidor_https.hpp"

namespace dorvalen::fakes {

// The answer of the NF-e event service: batch status `lote`, then (unless
// `evento` is empty) one retEvento with the event's status and reason.
std::string resposta_evento_nfe(const std::string& lote, const std::string& evento, const std::string& x_motivo);
// An authoriser's answer with one retEventoCTe.
std::string resposta_evento_cte(const std::string& c_stat, const std::string& x_motivo, const std::string& n_prot);

class EventoNfeFalso : public ServicoRoteirizado {
public:
    // The status and reason the event of key `chave` gets.
    void retorno(const std::string& chave, const std::string& c_stat, const std::string& x_motivo);
    RespostaFalsa atender(const PedidoFalso& p);

private:
    std::map<std::string, std::pair<std::string, std::string>> retornos_;
};

class AutorizadoraCteFalsa : public ServicoRoteirizado {
public:
    void retorno(const std::string& c_stat, const std::string& x_motivo, const std::string& n_prot);
    // Messages without soap12:Header get an HTTP 500 SOAP fault.
    void exigir_cabecalho(bool sim) { exigir_cabecalho_ = sim; }
    RespostaFalsa atender(const PedidoFalso& p);

private:
    std::string c_stat_ = "135", x_motivo_ = "Evento registrado e vinculado a CT-e", n_prot_ = "135260000000001";
    bool exigir_cabecalho_ = false;
};

class SefinFalsa : public ServicoRoteirizado {
public:
    // The answer to a request it takes (default 201 with a registered event).
    void retorno(int status, const std::string& corpo);
    // Requests whose xDesc is the long form get 400 with an X800 error.
    void recusar_descricao_longa(bool sim) { recusar_longa_ = sim; }
    RespostaFalsa atender(const PedidoFalso& p);

    // The event document a request carries: its JSON member, Base64, gzip.
    static std::string documento(const PedidoFalso& p);

private:
    int status_ = 201;
    std::string corpo_ = R"({"eventoXmlGZipB64": "H4sIAAAAAAAAA7OxL8pNUSgoLUpVKE/NS0ktSlVwLCkpyi9XsOWyAwBD1ZQvHgAAAA=="})";
    bool recusar_longa_ = false;
};

void instalar(ServidorHttps& srv, EventoNfeFalso& nfe);
void instalar(ServidorHttps& srv, AutorizadoraCteFalsa& cte);
void instalar(ServidorHttps& srv, SefinFalsa& sefin);

}  // namespace dorvalen::fakes
