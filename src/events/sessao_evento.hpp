#pragma once
// A company's certificate session with its signing key and certificate, held
// for the events of that company and closed on every way out (errors of the
// close itself are ignored, as the event senders want).
#include <memory>

#include "certificates/chave_windows.hpp"
#include "certificates/sessao.hpp"
#include "config/registros.hpp"

namespace nfse_core {

// Time limit of every event request, in seconds.
inline constexpr double TEMPO_EVENTO = 60.0;

class SessaoAberta {
public:
    SessaoAberta() = default;
    ~SessaoAberta() { fechar(); }
    SessaoAberta(const SessaoAberta&) = delete;
    SessaoAberta& operator=(const SessaoAberta&) = delete;

    // Closes the session held, then opens `emp`'s session and then its key
    // (certificado::sessao, certificado::chave_cert). A failure of either is
    // raised with nothing left open.
    void abrir(const configuracao::Empresa& emp);
    void fechar() noexcept;

    certificado::SessaoCertificado& sessao() { return *sess_; }
    certificado::ChaveAssinatura* chave() const { return par_.key.get(); }
    X509* certificado() const { return par_.cert.get(); }

private:
    std::unique_ptr<certificado::SessaoCertificado> sess_;
    certificado::ParChave par_;
};

}  // namespace nfse_core
