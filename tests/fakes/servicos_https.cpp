/*
 * Translates between the HTTP library and the service fakes. Each installed route turns the
 * incoming request into the fakes' own form, lets the service object answer it, and copies that
 * answer into the HTTP response.
 */
#include "fakes/servicos_https.hpp"

#include <openssl/ssl.h>

#include "certificates/certificado.hpp"

namespace dorvalen::fakes {

namespace {

PedidoFalso pedido(const httplib::Request& req) {
    PedidoFalso p;
    p.metodo = req.method;
    p.caminho = req.path;
    // The path carries no query, so the query is cut from the full target; it stays empty without
    // a '?'.
    if (auto q = req.target.find('?'); q != std::string::npos) p.consulta = req.target.substr(q + 1);
    for (const auto& [n, v] : req.headers) p.headers.emplace_back(n, v);
    p.corpo = req.body;
    if (req.ssl) {
        // The certificate is borrowed from the connection and must not be freed here. It is null
        // when the client presented none, which leaves doc_cliente empty.
        if (X509* c = SSL_get0_peer_certificate(req.ssl)) p.doc_cliente = certificado::doc_do_certificado(c);
    }
    return p;
}

// Failures below HTTP are scripted on the server itself (roteirizar).
void responder(const RespostaFalsa& r, httplib::Response& res) {
    res.status = r.status;
    for (const auto& [nome, valor] : r.cabecalhos) res.set_header(nome, valor);
    res.set_content(r.corpo, r.content_type);
}

}  // namespace

void instalar(ServidorHttps& srv, AdnNfseFalso& adn) {
    srv.rota("GET", R"(.*/contribuintes/DFe/.*)",
             [&adn](const httplib::Request& req, httplib::Response& res) { responder(adn.atender(pedido(req)), res); });
}

// The handler keeps a reference to dist, not a copy, so dist must live as long as requests can
// arrive.
void instalar(ServidorHttps& srv, DistribuicaoDfeFalsa& dist) {
    srv.rota("POST", R"(.*/NFeDistribuicaoDFe\.asmx)",
             [&dist](const httplib::Request& req, httplib::Response& res) { responder(dist.atender(pedido(req)), res); });
}

}  // namespace dorvalen::fakes
