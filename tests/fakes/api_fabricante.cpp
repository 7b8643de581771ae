/*
 * Runs an HTTPS server that picks its JSON reply by the action in the request body, and points
 * DORVALEN_API at it from constructor to destructor. The two replies a test can replace get their
 * defaults before the route is registered; after that they are read and written under m_, since
 * requests arrive while the test goes on.
 */
#include "fakes/api_fabricante.hpp"

#include <cstdlib>

namespace dorvalen::fakes {

namespace {

OpcoesServidor sem_certificado_cliente(const PkiTeste& pki) {
    OpcoesServidor o;
    o.cert_pem = pki.servidor_cert_pem;
    o.chave_pem = pki.servidor_chave_pem;
    return o;
}

}  // namespace

ApiFabricante::ApiFabricante(const PkiTeste& pki) : srv_(sem_certificado_cliente(pki)) {
    resumo_ = {{"ok", true},
               {"servicos",
                {{"nfse", {{"estado", "sem_dados"}, {"total", 0}, {"ok", 0}, {"fora", 0}, {"atencao", 0}}},
                 {"dfe", {{"estado", "sem_dados"}, {"total", 0}, {"ok", 0}, {"fora", 0}, {"atencao", 0}}}}}};
    atualizacao_ = {{"ok", false}, {"erro", "sem_atualizacao"}, {"msg", "Nenhuma atualização disponível."}};

    srv_.rota("POST", "/api/", [this](const httplib::Request& req, httplib::Response& res) {
        // With exceptions off, a malformed body gives a discarded value, which is not an object,
        // so acao stays empty and the 400 below answers it.
        const auto corpo = nlohmann::ordered_json::parse(req.body, nullptr, false);
        const std::string acao =
            corpo.is_object() && corpo.contains("acao") && corpo["acao"].is_string() ? corpo["acao"].get<std::string>()
                                                                                      : "";
        nlohmann::ordered_json resposta;
        {
            std::lock_guard l(m_);
            if (acao == "status_relato") resposta = {{"ok", true}};
            else if (acao == "status_global") resposta = resumo_;
            else if (acao == "atualizacao2") resposta = atualizacao_;
        }
        // Null means no action matched; a null given to definir_resumo or definir_atualizacao ends
        // here too.
        if (resposta.is_null()) {
            res.status = 400;
            resposta = {{"ok", false}, {"erro", "acao_invalida"}, {"msg", "Ação inválida."}};
        }
        res.set_content(resposta.dump(), "application/json");
    });

    // Copied before setenv, which may invalidate the pointer from getenv. If the variable was
    // unset, api_antes_ stays empty and the destructor unsets it again.
    if (const char* v = std::getenv("DORVALEN_API")) api_antes_ = v;
    ::setenv("DORVALEN_API", url().c_str(), 1);
}

ApiFabricante::~ApiFabricante() {
    if (api_antes_) ::setenv("DORVALEN_API", api_antes_->c_str(), 1);
    else ::unsetenv("DORVALEN_API");
}

std::string ApiFabricante::url() const { return srv_.base() + "/api/"; }

void ApiFabricante::definir_resumo(nlohmann::ordered_json resumo) {
    std::lock_guard l(m_);
    resumo_ = std::move(resumo);
}

void ApiFabricante::definir_atualizacao(nlohmann::ordered_json resposta) {
    std::lock_guard l(m_);
    atualizacao_ = std::move(resposta);
}

std::vector<nlohmann::ordered_json> ApiFabricante::corpos() const {
    std::vector<nlohmann::ordered_json> r;
    for (const auto& req : srv_.requisicoes()) {
        auto j = nlohmann::ordered_json::parse(req.corpo, nullptr, false);
        // A null holds the place of an unreadable body, so positions here match those of the
        // requests.
        r.push_back(j.is_discarded() ? nlohmann::ordered_json() : std::move(j));
    }
    return r;
}

}  // namespace dorvalen::fakes
