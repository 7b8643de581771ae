#include "download/saude_download.hpp"

#include <array>
#include <mutex>
#include <string_view>

#include "download/diagnostico.hpp"
#include "download/documentos_baixados.hpp"
#include "base/texto.hpp"

namespace nfse_core {

namespace {

std::mutex g_mutex;
SaudeDownload g_atual;

SaudeDownload padrao() {
    SaudeDownload s;
    s.registrar = [](const std::filesystem::path& pasta, const std::string& servico, const std::string& estado,
                     const std::string& msg) { diagnostico::registrar(pasta, servico, estado, msg); };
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

SaudeDownload saude_download() {
    std::lock_guard l(g_mutex);
    return completar(g_atual);
}

SaudeDownload definir_saude_download(SaudeDownload s) {
    std::lock_guard l(g_mutex);
    SaudeDownload antes = completar(g_atual);
    g_atual = std::move(s);
    return antes;
}

bool _falha_do_certificado(const certificado::ErroRequisicao& e) {
    // TLS alerts a server sends when it refuses the client certificate (OpenSSL
    // reason texts), and the store session's messages for an unusable key.
    static constexpr std::array<std::string_view, 13> MARCAS{{
        "recusou o certificado da empresa",
        "alert bad certificate",
        "alert certificate required",
        "alert unknown ca",
        "alert certificate unknown",
        "alert certificate expired",
        "alert certificate revoked",
        "alert unsupported certificate",
        "alert access denied",
        "(12044)",
        "(12175)",
        "não foi possível acessar a chave do certificado",
        "não foi possível usar o certificado na conexão",
    }};
    std::string texto = dorvalen::texto::minusculas_ascii(e.what());
    for (auto m : MARCAS) {
        if (texto.find(m) != std::string::npos) return true;
    }
    return false;
}

FalhaExplicada _explicar_falha(const certificado::ErroRequisicao& e, const std::string& url) {
    if (_falha_do_certificado(e)) return {_para_log(e.what()), ESTADO_ATENCAO};
    SaudeDownload s = saude_download();
    std::string msg = s.explicar_erro(e, url);
    return {_para_log(msg), s.estado_de_excecao(e, url)};
}

}  // namespace nfse_core
