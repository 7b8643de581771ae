#pragma once
// The client of the maker's web API: one https address taking a JSON object
// by POST, the operation named in its member "acao".
//
//   try {
//       auto r = cliente_api::api("atualizacao2");          // {"acao":"atualizacao2"}
//       auto manifesto = r["manifesto"];
//   } catch (const cliente_api::ErroApi& e) {
//       mostrar(e.what());                                   // ready Portuguese text
//   }
//
// No client certificate; the server's certificate is verified (system roots
// plus DORVALEN_CA_BUNDLE); redirects are followed only to the same host and
// port over https, any other comes back as the reply itself. Each call is its
// own exchange: nothing is kept between calls, so any thread may call.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "certificates/cabecalhos.hpp"
#include "certificates/resposta.hpp"
#include "base/erros.hpp"

namespace certificado {
class SessaoHttps;
}

namespace cliente_api {

inline constexpr const char* USER_AGENT = "Dorvalen/1";

// The address every action is posted to (the DORVALEN_API setting).
std::string api_url();

// The reply's "ok" truth rule: JSON true, a non-zero number, a non-empty
// string, array or object; false, null, 0 and empty values are false.
bool verdadeiro(const nlohmann::ordered_json& v);

// A failed call. codigo():
//   "sem_conexao"        the exchange failed ("Sem conexão com o servidor Dorvalen. " + explanation)
//   "resposta_invalida"  the body is not JSON ("Resposta inválida do servidor (HTTP <status>).")
//   the reply's "erro"   a JSON reply whose "ok" is not true ("erro" when missing; the reply's
//                        "msg", else "Erro no servidor.")
// what() is msg(). Members that are present but not texts are carried as their JSON text.
class ErroApi : public dorvalen::Erro {
public:
    ErroApi(std::string codigo, const std::string& msg);
    const std::string& codigo() const noexcept { return codigo_; }
    std::string msg() const { return what(); }

private:
    std::string codigo_;
};

// Posts action `acao` with the fields of `dados` (in their order, then
// "acao"; a field named "acao" is overridden) and returns the whole reply
// object when its "ok" is true; throws ErroApi otherwise. The HTTP status is
// not looked at. `timeout` seconds bound connecting and each wait for data.
// Headers: Content-Type, User-Agent, X-Dorvalen-Versao, X-Dorvalen-Canal
// ("loja" / "site"; left out when the Store test fails).
nlohmann::ordered_json api(const std::string& acao,
                           const nlohmann::ordered_json& dados = nlohmann::ordered_json::object(),
                           double timeout = 40.0);
// The same over `sessao`, which keeps its connection for the next call (a
// caller that posts often, such as the status reporter, pays one handshake).
nlohmann::ordered_json api(certificado::SessaoHttps& sessao, const std::string& acao,
                           const nlohmann::ordered_json& dados, double timeout = 40.0);
// A session with no client certificate, trusting the extra roots of the
// settings, as every call to the maker's API uses.
std::unique_ptr<certificado::SessaoHttps> nova_sessao();

// The bytes that `s` encodes in URL-safe Base64 (RFC 4648 section 5), padding
// optional; "+" and "/" are accepted too and other characters skipped.
// Throws ErroBase64 for a text of 4n+1 data characters, an incomplete last
// group, or a character outside ASCII.
std::string _b64u_dec(std::string_view s);

class ErroBase64 : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

}  // namespace cliente_api
