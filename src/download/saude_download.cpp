/*
 * Holds the replaceable set of status functions under a mutex and uses it to turn a failed request
 * into a log text, a state and a beacon flag. Empty members are filled with the `diagnostico`
 * defaults when the set is read, not when it is stored.
 */
#include "download/saude_download.hpp"
#include "download/saude_download_interno.hpp"

#include <mutex>

#include "download/diagnostico.hpp"
#include "download/diagnostico_interno.hpp"
#include "download/documentos_baixados.hpp"

namespace nfse_core {

namespace {

std::mutex g_mutex;
// Guarded by g_mutex; its members may be empty, so it is read through completar.
SaudeDownload g_atual;

SaudeDownload padrao() {
    SaudeDownload s;
    s.registrar = [](const std::filesystem::path& pasta, const std::string& servico, const std::string& estado,
                     const std::string& msg, bool relatar) { diagnostico::registrar(pasta, servico, estado, msg, relatar); };
    s.explicar_erro = [](const certificado::ErroRequisicao& e, const std::string& url) {
        return diagnostico::explicar_erro(e, url);
    };
    s.estado_de_excecao = [](const certificado::ErroRequisicao& e, const std::string& url) {
        return diagnostico::estado_de_excecao(e, url);
    };
    return s;
}

SaudeDownload completar(SaudeDownload s) {
    SaudeDownload p = padrao();
    if (!s.registrar) s.registrar = p.registrar;
    if (!s.explicar_erro) s.explicar_erro = p.explicar_erro;
    if (!s.estado_de_excecao) s.estado_de_excecao = p.estado_de_excecao;
    return s;
}

}  // namespace

// Returns a copy, so the functions run after the lock is released and may themselves call back
// here.
SaudeDownload saude_download() {
    std::lock_guard l(g_mutex);
    return completar(g_atual);
}

SaudeDownload definir_saude_download(SaudeDownload s) {
    std::lock_guard l(g_mutex);
    // Completed before it is returned, so handing it back later restores the same behaviour.
    SaudeDownload antes = completar(g_atual);
    g_atual = std::move(s);
    return antes;
}

bool _falha_do_certificado(const certificado::ErroRequisicao& e) {
    return e.causa() == certificado::Causa::certificado_recusado || e.causa() == certificado::Causa::certificado_empresa;
}

FalhaExplicada _explicar_falha(const certificado::ErroRequisicao& e, const std::string& url) {
    // Decided before the replaceable functions are asked.
    if (_falha_do_certificado(e)) return {_para_log(e.what()), ESTADO_ATENCAO, false};
    SaudeDownload s = saude_download();
    std::string msg = s.explicar_erro(e, url);
    return {_para_log(msg), s.estado_de_excecao(e, url), diagnostico::_relatavel(e.causa())};
}

}  // namespace nfse_core
