#include "events/sessao_evento.hpp"

namespace nfse_core {

void SessaoAberta::abrir(const configuracao::Empresa& emp) {
    fechar();
    sess_ = certificado::sessao(emp);
    try {
        par_ = certificado::chave_cert(emp, sess_.get());
    } catch (...) {
        fechar();
        throw;
    }
}

void SessaoAberta::fechar() noexcept {
    par_ = {};
    if (!sess_) return;
    try {
        sess_->close();
    } catch (...) {
    }
    sess_.reset();
}

}  // namespace nfse_core
