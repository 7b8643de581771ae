#pragma once
// What the two download loops need of the service-health module: recording
// the outcome of a request in the status file and explaining a failed
// request in Portuguese. By default they call `diagnostico`; tests replace
// them here to watch the records without a status file or a beacon.
#include <filesystem>
#include <functional>
#include <string>

#include "certificates/erros_http.hpp"
#include "download/diagnostico.hpp"

namespace nfse_core {

struct SaudeDownload {
    // diagnostico::registrar(pasta_dados, servico, estado, msg, relatar): best
    // effort, never throws; `relatar` false keeps the record off the shared
    // status beacon.
    std::function<void(const std::filesystem::path&, const std::string&, const std::string&, const std::string&,
                       bool)>
        registrar;
    // diagnostico::explicar_erro(erro, url): one sentence.
    std::function<std::string(const certificado::ErroRequisicao&, const std::string&)> explicar_erro;
    // diagnostico::estado_de_excecao(erro, url): "atencao", "rede" or "fora".
    std::function<std::string(const certificado::ErroRequisicao&, const std::string&)> estado_de_excecao;
};

// The functions in use (the defaults, unless replaced).
SaudeDownload saude_download();
// Replaces them; an empty member keeps its default. Returns the previous set.
SaudeDownload definir_saude_download(SaudeDownload s);

// States of the status file.
inline constexpr const char* ESTADO_OK = diagnostico::VERDE;
inline constexpr const char* ESTADO_ATENCAO = diagnostico::AMARELO;
inline constexpr const char* ESTADO_FORA = diagnostico::VERMELHO;

// How a loop reports a failed exchange: the log line's text, the state
// recorded with it, and whether the shared status beacon hears of it. A
// certificate failure keeps the session's own message and is recorded as
// "atencao" (a refusal, never the service being down); anything else gets
// the Portuguese explanation and its state. Only failures that say something
// about the service (diagnostico::_relatavel) reach the beacon.
struct FalhaExplicada {
    std::string mensagem;
    std::string estado;
    bool relatar = false;
};

}  // namespace nfse_core
