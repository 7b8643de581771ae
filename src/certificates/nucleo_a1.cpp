/*
 * Opens an A1 certificate file for three uses: an HTTPS session, a message for the user, and the
 * key and certificate as a pair. The session goes through certificado::sessao with a record filled
 * in on the spot, while the other two load the PKCS#12 content themselves. An expired certificate
 * keeps the session from opening, but the check still reports success and adds a warning.
 */
#include "certificates/nucleo_a1.hpp"
#include "certificates/nucleo_a1_interno.hpp"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <openssl/x509.h>

#include "certificates/certificado.hpp"
#include "certificates/certificado_interno.hpp"
#include "base/relogio.hpp"

namespace nfse_core {

namespace {

// Takes an extra reference, so the returned owner can outlive the content object the certificate
// came from. Null stays null.
certificado::X509Ptr copia(X509* c) {
    if (c) X509_up_ref(c);
    return certificado::X509Ptr(c);
}

}  // namespace

std::unique_ptr<certificado::SessaoCertificado> criar_sessao(const std::filesystem::path& pfx_path,
                                                             std::string_view senha) {
    configuracao::Empresa emp;
    emp.cert_tipo = certificado::TIPO_A1;
    emp.pfx = pfx_path.string();
    emp.senha = std::string(senha);
    auto s = certificado::sessao(emp);
    s->headers.definir("Accept", "application/json");
    s->headers.definir("User-Agent", "zor-evad-avuvarud/1.1");
    return s;
}

dorvalen::Resultado testar_certificado(const std::filesystem::path& pfx_path, std::string_view senha) {
    static const std::string FALHA = "Falha ao abrir o certificado (senha errada?): ";
    try {
        const certificado::ConteudoPfx c = certificado::carregar_pfx_arquivo(pfx_path, senha);
        // The pointer is borrowed from c, which has to stay alive until the texts below are built.
        X509* cert = certificado::certificado_principal(c);
        if (!cert) return {false, "Arquivo não contém certificado."};
        const std::string titular = certificado::nome_rfc4514(X509_get_subject_name(cert));
        const certificado::Instante validade = certificado::_validade(cert);
        const auto agora = std::chrono::floor<std::chrono::seconds>(dorvalen::relogio::agora());
        const std::string aviso = validade < agora ? "\n\n⚠ ATENÇÃO: certificado VENCIDO." : "";
        return {true, "Certificado OK.\nTitular: " + titular +
                          "\nVálido até: " + dorvalen::relogio::data_br_utc(validade) + aviso};
    } catch (const certificado::ErroSistema& e) {
        // Handlers are tried in order, so a missing file gets its own message here before the
        // general handler could claim it.
        if (e.nao_encontrado()) return {false, "Arquivo do certificado não encontrado."};
        return {false, FALHA + e.what()};
    } catch (const std::exception& e) {
        return {false, FALHA + e.what()};
    } catch (...) {
        return {false, FALHA + "erro desconhecido."};
    }
}

std::pair<certificado::ChavePtr, certificado::X509Ptr> _carregar_key_cert(const std::filesystem::path& pfx_path,
                                                                          std::string_view senha) {
    certificado::ConteudoPfx c = certificado::carregar_pfx_arquivo(pfx_path, senha);
    // The reference is taken before c is destroyed on return, and the certificate is chosen while
    // the key is still in c.
    certificado::X509Ptr cert = copia(certificado::certificado_principal(c));
    return {std::move(c.chave), std::move(cert)};
}

}  // namespace nfse_core
