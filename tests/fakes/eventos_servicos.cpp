#include "fakes/eventos_servicos.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include "certificates/certificado.hpp"

namespace dorvalen::fakes {

namespace {

std::string entre(const std::string& s, const std::string& abre, const std::string& fecha) {
    const auto a = s.find(abre);
    if (a == std::string::npos) return "";
    const auto b = s.find(fecha, a + abre.size());
    return b == std::string::npos ? "" : s.substr(a + abre.size(), b - a - abre.size());
}

const char* SOAP_ABRE =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap:Body>";
const char* SOAP_FECHA = "</soap:Body></soap:Envelope>";

RespostaFalsa soap(int status, const std::string& corpo) {
    return {.status = status, .corpo = corpo, .content_type = "application/soap+xml; charset=utf-8"};
}

std::string b64_decodificar(const std::string& s) {
    std::string r(s.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                                  reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (n < 0) return "";
    std::size_t tam = static_cast<std::size_t>(n);
    for (std::size_t i = s.size(); i > 0 && s[i - 1] == '='; --i) --tam;
    r.resize(tam);
    return r;
}

std::string gunzip(const std::string& g) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
    std::string saida;
    char buf[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(g.data()));
    z.avail_in = static_cast<uInt>(g.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        saida.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? saida : "";
}

PedidoFalso pedido(const httplib::Request& req) {
    PedidoFalso p;
    p.metodo = req.method;
    p.caminho = req.path;
    for (const auto& [n, v] : req.headers) p.headers.emplace_back(n, v);
    p.corpo = req.body;
    if (req.ssl) {
        if (X509* c = SSL_get0_peer_certificate(req.ssl)) p.doc_cliente = certificado::doc_do_certificado(c);
    }
    return p;
}

template <class Servico>
void rota(ServidorHttps& srv, const std::string& padrao, Servico& s) {
    srv.rota("POST", padrao, [&s](const httplib::Request& req, httplib::Response& res) {
        const RespostaFalsa r = s.atender(pedido(req));
        res.status = r.status;
        res.set_content(r.corpo, r.content_type);
    });
}

}  // namespace

std::string resposta_evento_nfe(const std::string& lote, const std::string& evento, const std::string& x_motivo) {
    std::string s = std::string(SOAP_ABRE) +
                    "<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4\">"
                    "<retEnvEvento versao=\"1.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>1</idLote>"
                    "<tpAmb>1</tpAmb><cOrgao>91</cOrgao><cStat>" +
                    lote + "</cStat><xMotivo>Lote de evento processado</xMotivo>";
    if (!evento.empty()) {
        s += "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><cOrgao>91</cOrgao><cStat>" + evento +
             "</cStat><xMotivo>" + x_motivo + "</xMotivo></infEvento></retEvento>";
    }
    return s + "</retEnvEvento></nfeResultMsg>" + SOAP_FECHA;
}

std::string resposta_evento_cte(const std::string& c_stat, const std::string& x_motivo, const std::string& n_prot) {
    return std::string(SOAP_ABRE) +
           "<cteRecepcaoEventoResult xmlns=\"http://www.portalfiscal.inf.br/cte/wsdl/CTeRecepcaoEventoV4\">"
           "<retEventoCTe versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/cte\"><infEvento><tpAmb>1</tpAmb>"
           "<cStat>" +
           c_stat + "</cStat><xMotivo>" + x_motivo + "</xMotivo>" + (n_prot.empty() ? "" : "<nProt>" + n_prot + "</nProt>") +
           "</infEvento></retEventoCTe></cteRecepcaoEventoResult>" + SOAP_FECHA;
}

void EventoNfeFalso::retorno(const std::string& chave, const std::string& c_stat, const std::string& x_motivo) {
    std::lock_guard l(m_);
    retornos_[chave] = {c_stat, x_motivo};
}

RespostaFalsa EventoNfeFalso::atender(const PedidoFalso& p) {
    std::lock_guard l(m_);
    if (auto r = _receber(p)) return *r;
    const std::string chave = entre(p.corpo, "<chNFe>", "</chNFe>");
    auto it = retornos_.find(chave);
    const auto [c, x] = it == retornos_.end() ? std::pair<std::string, std::string>{"135", "Evento registrado e vinculado a NF-e"}
                                              : it->second;
    return soap(200, resposta_evento_nfe("128", c, x));
}

void AutorizadoraCteFalsa::retorno(const std::string& c_stat, const std::string& x_motivo, const std::string& n_prot) {
    std::lock_guard l(m_);
    c_stat_ = c_stat;
    x_motivo_ = x_motivo;
    n_prot_ = n_prot;
}

RespostaFalsa AutorizadoraCteFalsa::atender(const PedidoFalso& p) {
    std::lock_guard l(m_);
    if (auto r = _receber(p)) return *r;
    if (exigir_cabecalho_ && p.corpo.find("<soap12:Header>") == std::string::npos) {
        return soap(500, std::string(SOAP_ABRE) + "<soap:Fault><soap:Reason><soap:Text>cteCabecMsg ausente</soap:Text>"
                                                  "</soap:Reason></soap:Fault>" + SOAP_FECHA);
    }
    return soap(200, resposta_evento_cte(c_stat_, x_motivo_, n_prot_));
}

void SefinFalsa::retorno(int status, const std::string& corpo) {
    std::lock_guard l(m_);
    status_ = status;
    corpo_ = corpo;
}

std::string SefinFalsa::documento(const PedidoFalso& p) {
    return gunzip(b64_decodificar(entre(p.corpo, "{\"pedidoRegistroEventoXmlGZipB64\": \"", "\"}")));
}

RespostaFalsa SefinFalsa::atender(const PedidoFalso& p) {
    std::lock_guard l(m_);
    if (auto r = _receber(p)) return *r;
    if (recusar_longa_ && documento(p).find("<xDesc>Manifestação de NFS-e") != std::string::npos) {
        return {.status = 400, .corpo = R"({"erros": [{"Codigo": "X800", "Descricao": "xDesc: texto do evento inválido"}]})"};
    }
    return {.status = status_, .corpo = corpo_};
}

void instalar(ServidorHttps& srv, EventoNfeFalso& nfe) { rota(srv, R"(.*/NFeRecepcaoEvento4\.asmx)", nfe); }
void instalar(ServidorHttps& srv, AutorizadoraCteFalsa& cte) { rota(srv, R"(.*CTeRecepcaoEventoV4(\.asmx)?)", cte); }
void instalar(ServidorHttps& srv, SefinFalsa& sefin) { rota(srv, R"(.*/SefinNacional/nfse/[^/]+/eventos)", sefin); }

}  // namespace dorvalen::fakes
