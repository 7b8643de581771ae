#include "certificates/sessao_a1.hpp"

namespace certificado {

std::unique_ptr<SessaoCertificado> _sessao_a1(const nlohmann::ordered_json&) {
    throw ErroComponenteAusente("A sessão HTTPS com certificado A1 ainda não está disponível.");
}

}  // namespace certificado
