#include "certificates/erros_http.hpp"

#include "certificates/resposta.hpp"

namespace certificado {

ErroRequisicao::ErroRequisicao(std::string nome, const std::string& texto)
    : dorvalen::Erro(texto), nome_(std::move(nome)) {}

ErroConexao::ErroConexao(const std::string& texto, std::string nome) : ErroRequisicao(std::move(nome), texto) {}

ErroTempo::ErroTempo(const std::string& texto, std::string nome) : ErroRequisicao(std::move(nome), texto) {}

ErroTempoConexao::ErroTempoConexao(const std::string& texto)
    : ErroRequisicao(tipo_erro::TEMPO_CONEXAO, texto),
      ErroConexao(texto, tipo_erro::TEMPO_CONEXAO),
      ErroTempo(texto, tipo_erro::TEMPO_CONEXAO) {}

ErroStatusHttp::ErroStatusHttp(std::shared_ptr<const Resposta> resposta)
    : ErroStatusHttp("HTTP " + std::to_string(resposta ? resposta->status_code() : 0), resposta) {}

ErroStatusHttp::ErroStatusHttp(const std::string& texto, std::shared_ptr<const Resposta> resposta)
    : ErroRequisicao(tipo_erro::STATUS_HTTP, texto), resposta_(std::move(resposta)) {}

}  // namespace certificado
