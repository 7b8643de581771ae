/*
 * Turns each session request into a call of a plain function, and that function's answer into a
 * response or an exception. Every session opened here gets its own copy of the service function
 * but a pointer to the opener's single set of counters, so the opener object must outlive its
 * sessions. While it lives it takes the place of the opener registered before, which its
 * destructor puts back; nested openers therefore have to end in reverse order.
 */
#pragma once
// A company session that hands each request straight to a fake service in
// the same process (no socket), registered as the store-certificate opener:
// companies with cert_tipo "WIN" and a thumbprint get one. The thumbprint
// names the certificate's holder (CNPJ/CPF digits) in `titulares`.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "certificates/certificado.hpp"
#include "certificates/sessao.hpp"
#include "fakes/servico_falso.hpp"

namespace teste {

using Servico = std::function<dorvalen::fakes::RespostaFalsa(const dorvalen::fakes::PedidoFalso&)>;

// Atomic because sessions used on different threads add to the same counters.
struct Contagem {
    std::atomic<int> abertas{0};
    std::atomic<int> fechadas{0};
    std::atomic<int> requisicoes{0};
};

class SessaoLocal : public certificado::SessaoCertificado {
public:
    SessaoLocal(Servico servico, std::string doc, Contagem* contagem)
        : servico_(std::move(servico)), doc_(std::move(doc)), contagem_(contagem) {
        ++contagem_->abertas;
    }

    certificado::Resposta request(const std::string& metodo, const std::string& url,
                                  const std::optional<std::string>& data, const certificado::Cabecalhos& hdr,
                                  certificado::Limite) override {
        using dorvalen::fakes::RespostaFalsa;
        // Counted before the service runs, so a request that ends in a failure counts too.
        ++contagem_->requisicoes;
        dorvalen::fakes::PedidoFalso p;
        p.metodo = metodo;
        auto inicio = url.find('/', url.find("://") + 3);
        std::string resto = inicio == std::string::npos ? "/" : url.substr(inicio);
        auto q = resto.find('?');
        p.caminho = resto.substr(0, q);
        if (q != std::string::npos) p.consulta = resto.substr(q + 1);
        for (const auto& [n, v] : headers.sobreposto(hdr)) p.headers.emplace_back(n, v);
        p.corpo = data.value_or("");
        p.doc_cliente = doc_;
        RespostaFalsa r = servico_(p);
        // The service has already seen the request by now; a failure it picks is thrown at once,
        // without waiting out a real timeout.
        switch (r.falha) {
            case RespostaFalsa::Falha::segurar:
                throw certificado::ErroTempo("Tempo esgotado lendo a resposta (read timeout=60)");
            case RespostaFalsa::Falha::fechar_no_meio:
                throw certificado::ErroConexao("Connection aborted: a conexão caiu antes do fim da resposta",
                                               certificado::tipo_erro::CONEXAO, certificado::Causa::resposta_cortada);
            case RespostaFalsa::Falha::recusar_certificado:
                throw certificado::ErroConexao("Falha TLS: error:0A00045C:SSL routines::tlsv13 alert certificate required",
                                               certificado::tipo_erro::SSL, certificado::Causa::certificado_recusado);
            case RespostaFalsa::Falha::nenhuma: break;
        }
        certificado::Cabecalhos cabecalhos{{"Content-Type", r.content_type}};
        for (const auto& [nome, valor] : r.cabecalhos) cabecalhos.definir(nome, valor);
        return certificado::Resposta(r.status, std::move(cabecalhos), r.corpo, url);
    }

    void close() override {
        // A second close adds nothing, so fechadas can be compared with abertas.
        if (!fechada_) ++contagem_->fechadas;
        fechada_ = true;
    }

private:
    Servico servico_;
    std::string doc_;
    Contagem* contagem_;
    bool fechada_ = false;
};

// Registers the opener for the life of the object.
class AbridorLocal {
public:
    AbridorLocal(Servico servico, std::map<std::string, std::string> titulares) {
        anterior_ = certificado::registrar_sessao_windows(
            [this, servico, titulares](const std::optional<std::string>& thumb) -> std::unique_ptr<certificado::SessaoCertificado> {
                // Read at each opening, so a test can set or clear it between sessions; the throw
                // leaves abertas as it was.
                if (falha_abrir) throw certificado::ErroValor(*falha_abrir);
                auto it = titulares.find(thumb.value_or(""));
                // An unknown or absent thumbprint still opens a session, with an empty
                // doc_cliente.
                return std::make_unique<SessaoLocal>(servico, it == titulares.end() ? "" : it->second, &contagem);
            });
    }
    ~AbridorLocal() { certificado::registrar_sessao_windows(std::move(anterior_)); }
    AbridorLocal(const AbridorLocal&) = delete;
    AbridorLocal& operator=(const AbridorLocal&) = delete;

    Contagem contagem;
    std::optional<std::string> falha_abrir;

private:
    certificado::AbridorSessaoWindows anterior_;
};

}  // namespace teste
