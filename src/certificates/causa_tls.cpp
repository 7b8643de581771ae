/*
 * Sorts a failed handshake into one cause from numeric codes, then turns that cause into a log
 * name or a user sentence. The certificate's verification result is looked at first and the alerts
 * only if it settles nothing, so a precise certificate problem wins over a protocol alert. The
 * functions keep no state, and a new cause needs a case in both switches over CausaTls.
 */
#include "certificates/causa_tls.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace certificado {

CausaTls causa_tls(long verificacao, int alerta_recebido, int alerta_enviado) noexcept {
    switch (verificacao) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return CausaTls::nome_errado;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return CausaTls::vencido;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return CausaTls::ainda_nao_valido;
        // A server certificate that is self-signed and one whose issuer is not found locally both
        // end here.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return CausaTls::autoridade_desconhecida;
        // X509_V_OK and verification errors not listed above go on to the alerts. An expired
        // certificate with a protocol alert has already returned `vencido`; with X509_V_OK the
        // same alert gives `protocolo_antigo`.
        default:
            break;
    }
    // Either the server found none of the versions offered acceptable, or the
    // client refused the one the server chose.
    if (alerta_recebido == SSL_AD_PROTOCOL_VERSION || alerta_enviado == SSL_AD_PROTOCOL_VERSION)
        return CausaTls::protocolo_antigo;
    return CausaTls::nenhuma;
}

const char* nome_causa_tls(CausaTls c) noexcept {
    switch (c) {
        case CausaTls::nenhuma: return "nenhuma";
        case CausaTls::nome_errado: return "nome_errado";
        case CausaTls::vencido: return "vencido";
        case CausaTls::ainda_nao_valido: return "ainda_nao_valido";
        case CausaTls::autoridade_desconhecida: return "autoridade_desconhecida";
        case CausaTls::protocolo_antigo: return "protocolo_antigo";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "?";
}

std::string explicar_causa_tls(CausaTls c) {
    // Begins with its own semicolon so that it can be joined straight to either sentence about
    // dates.
    const std::string relogio = "; verifique se a data/hora do computador está certa";
    switch (c) {
        case CausaTls::nenhuma: return {};
        case CausaTls::nome_errado:
            return "o certificado apresentado é de outro endereço (o nome do servidor está errado ou a conexão foi "
                   "desviada para outro servidor)";
        case CausaTls::vencido: return "o certificado do servidor está vencido" + relogio;
        case CausaTls::ainda_nao_valido: return "o certificado do servidor ainda não começou a valer" + relogio;
        case CausaTls::autoridade_desconhecida:
            return "o certificado do servidor foi emitido por uma autoridade desconhecida, em que este computador "
                   "não confia";
        case CausaTls::protocolo_antigo:
            return "o servidor só aceita versões antigas do protocolo de conexão segura (TLS 1.0 ou 1.1), que não "
                   "são mais seguras e que o programa não usa";
    }
    return {};
}

}  // namespace certificado
