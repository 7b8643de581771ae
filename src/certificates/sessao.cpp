/*
 * Chooses the session kind for a company record and keeps the replaceable opener of the store
 * kind. get() and post() just forward to the virtual request(), so a kind needs to implement the
 * exchange once. The opener is shared by the whole process and is touched under one mutex.
 */
#include "certificates/sessao.hpp"

#include <mutex>

#include "certificates/certificado.hpp"
#include "certificates/sessao_a1.hpp"
#include "certificates/sessao_a1_interno.hpp"
#include "certificates/sessao_windows.hpp"

namespace certificado {

SessaoCertificado::SessaoCertificado() : headers{{"Accept", ACCEPT_PADRAO}, {"User-Agent", USER_AGENT_PADRAO}} {}

SessaoCertificado::~SessaoCertificado() = default;

Resposta SessaoCertificado::get(const std::string& url, const Cabecalhos& h, Limite timeout) {
    return request("GET", url, std::nullopt, h, timeout);
}

Resposta SessaoCertificado::post(const std::string& url, const std::optional<std::string>& data, const Cabecalhos& h,
                                 Limite timeout) {
    return request("POST", url, data, h, timeout);
}

namespace {
std::mutex& trava_abridor() {
    static std::mutex m;
    return m;
}
AbridorSessaoWindows& abridor_windows() {
    // Built on first use, so registering works even during static initialisation; it starts out as
    // abrir_sessao_windows.
    static AbridorSessaoWindows a = abrir_sessao_windows;
    return a;
}
}  // namespace

AbridorSessaoWindows registrar_sessao_windows(AbridorSessaoWindows abridor) {
    std::lock_guard<std::mutex> trava(trava_abridor());
    // After the swap the parameter holds the previous opener, which is what gets returned.
    std::swap(abridor_windows(), abridor);
    return abridor;
}

std::unique_ptr<SessaoCertificado> sessao(const configuracao::Empresa& emp) {
    if (eh_windows(emp)) {
        AbridorSessaoWindows abridor;
        {
            // The opener is copied under the lock and called outside it, so a slow one does not
            // hold up registration and one that registers another cannot deadlock.
            std::lock_guard<std::mutex> trava(trava_abridor());
            abridor = abridor_windows();
        }
        if (!abridor)
            throw ErroComponenteAusente(
                "O uso de certificados instalados no Windows (token A3) não está disponível nesta instalação.");
        // No thumbprint reaches the opener as none.
        return abridor(emp.cert_thumb.empty() ? std::nullopt : std::optional<std::string>(emp.cert_thumb));
    }
    return _sessao_a1(emp);
}

}  // namespace certificado
