#pragma once
// The maker's web API on a loopback HTTPS server: the test PKI's server
// certificate, no client certificate asked for, POST "/api/" with a JSON
// object that names its action in "acao".
//
//   dorvalen::fakes::AmbienteTls tls;              // trust the test root
//   dorvalen::fakes::ApiFabricante api;            // DORVALEN_API points here while it lives
//   cliente_api::api("status_relato", {{"servico", "nfse"}, {"estado", "ok"}});
//   api.corpos()[0]["servico"];                    // "nfse"
//
// Answers by action: "status_relato" {"ok":true}; "status_global" the summary
// given to definir_resumo (by default every service without recent data);
// "atualizacao2" the reply given to definir_atualizacao (by default
// {"ok":false,"erro":"sem_atualizacao",...}); anything else, or a body that is
// not a JSON object, {"ok":false,"erro":"acao_invalida","msg":"Ação inválida."}
// with status 400. Scripted answers of servidor().responder("POST", "/api/",
// ...) come first, as the server's own rule says, and can fail in its ways.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/servidor_https.hpp"

namespace dorvalen::fakes {

class ApiFabricante {
public:
    explicit ApiFabricante(const PkiTeste& pki = PkiTeste::padrao());
    ~ApiFabricante();
    ApiFabricante(const ApiFabricante&) = delete;
    ApiFabricante& operator=(const ApiFabricante&) = delete;

    // "https://127.0.0.1:<porta>/api/"
    std::string url() const;
    ServidorHttps& servidor() { return srv_; }

    void definir_resumo(nlohmann::ordered_json resumo);
    void definir_atualizacao(nlohmann::ordered_json resposta);

    // The bodies of the requests received so far, parsed (null when a body
    // was not JSON), in order.
    std::vector<nlohmann::ordered_json> corpos() const;

private:
    ServidorHttps srv_;
    mutable std::mutex m_;
    nlohmann::ordered_json resumo_, atualizacao_;
    std::optional<std::string> api_antes_;
};

}  // namespace dorvalen::fakes
