/*
 * Holds the constructors of the HTTP error family and the printable names of its causes. Each
 * constructor hands text, kind and cause to ErroRequisicao, the single virtual base that stores
 * them, so catching any class of the family gives the same data.
 */
#include "certificates/erros_http.hpp"

#include "certificates/resposta.hpp"

namespace certificado {

// The switch has no default, so a compiler can warn when a new Causa lacks a name; "?" covers
// values outside the enum.
const char* nome_causa(Causa c) noexcept {
    switch (c) {
        case Causa::desconhecida: return "desconhecida";
        case Causa::requisicao_invalida: return "requisicao_invalida";
        case Causa::nome_nao_resolvido: return "nome_nao_resolvido";
        case Causa::conexao_recusada: return "conexao_recusada";
        case Causa::tempo_conexao: return "tempo_conexao";
        case Causa::proxy: return "proxy";
        case Causa::certificado_servidor: return "certificado_servidor";
        case Causa::certificado_recusado: return "certificado_recusado";
        case Causa::certificado_empresa: return "certificado_empresa";
        case Causa::tls: return "tls";
        case Causa::conexao: return "conexao";
        case Causa::conexao_interrompida: return "conexao_interrompida";
        case Causa::tempo_leitura: return "tempo_leitura";
        case Causa::tempo_total: return "tempo_total";
        case Causa::resposta_cortada: return "resposta_cortada";
        case Causa::resposta_grande: return "resposta_grande";
        case Causa::resposta_invalida: return "resposta_invalida";
        case Causa::redirecionamentos: return "redirecionamentos";
        case Causa::status_http: return "status_http";
    }
    return "?";
}

ErroRequisicao::ErroRequisicao(std::string nome, const std::string& texto, Causa causa)
    : dorvalen::Erro(texto), nome_(std::move(nome)), causa_(causa) {}

// As the base is virtual, this initializer runs only when ErroConexao itself is the object thrown;
// a class derived from it must initialize ErroRequisicao itself.
ErroConexao::ErroConexao(const std::string& texto, std::string nome, Causa causa)
    : ErroRequisicao(std::move(nome), texto, causa) {}

ErroTempo::ErroTempo(const std::string& texto, std::string nome, Causa causa)
    : ErroRequisicao(std::move(nome), texto, causa) {}

// The first initializer sets the shared base; the arguments that the two parents would pass to it
// are ignored.
ErroTempoConexao::ErroTempoConexao(const std::string& texto)
    : ErroRequisicao(tipo_erro::TEMPO_CONEXAO, texto, Causa::tempo_conexao),
      ErroConexao(texto, tipo_erro::TEMPO_CONEXAO, Causa::tempo_conexao),
      ErroTempo(texto, tipo_erro::TEMPO_CONEXAO, Causa::tempo_conexao) {}

// A null response gives "HTTP 0" instead of a crash; a 404 gives "HTTP 404".
ErroStatusHttp::ErroStatusHttp(const std::shared_ptr<const Resposta>& resposta)
    : ErroStatusHttp("HTTP " + std::to_string(resposta ? resposta->status_code() : 0), resposta) {}

ErroStatusHttp::ErroStatusHttp(const std::string& texto, std::shared_ptr<const Resposta> resposta)
    : ErroRequisicao(tipo_erro::STATUS_HTTP, texto, Causa::status_http), resposta_(std::move(resposta)) {}

}  // namespace certificado
