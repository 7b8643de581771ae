/*
 * Proves a company's certificate usable by using it, then describes it for the user.
 * testar_sem_capturar signs a sample text through a store session or opens the PFX file and checks
 * its key; both branches leave a copied certificate, from which validity, holder and document
 * number are read. testar wraps it and turns whatever is thrown into {false, text}, so callers
 * only look at the result.
 */
#include "certificates/teste_certificado.hpp"

#include <chrono>
#include <cstdio>

#include "certificates/certificado.hpp"
#include "certificates/certificado_interno.hpp"
#include "certificates/chave_windows.hpp"
#include "certificates/sessao_windows.hpp"
#include "base/relogio.hpp"

namespace certificado {

namespace {

dorvalen::Resultado testar_sem_capturar(const configuracao::Empresa& emp) {
    X509Ptr cert;
    std::string origem;
    if (eh_windows(emp)) {
        SessaoWindows s(emp.cert_thumb);
        try {
            s.chave()->sign("teste Dorvalen", std::nullopt, Algoritmo{"sha256"});
            // Copied because the certificate is still read after the session is closed.
            cert = copiar(s.cert());
        } catch (...) {
            // A second failure while closing is dropped, so the signing error is the one that
            // reaches testar.
            try {
                s.close();
            } catch (...) {
            }
            throw;
        }
        // Outside the try, so a failure to close is reported as a failed test and close is not
        // called again by the handler above.
        s.close();
        origem = "Certificado do Windows OK (o token respondeu ao PIN).";
    } else {
        ConteudoPfx c = _carregar_pfx(emp);
        bool com_chave = false;
        X509* principal = certificado_principal(c, &com_chave);
        if (!principal) return {false, "Arquivo não contém certificado."};
        // A file without its key (or with another one) can neither open the
        // TLS connection nor sign: it must not pass the test.
        if (!c.chave) return {false, "Arquivo não contém a chave privada do certificado."};
        if (!com_chave) return {false, "A chave privada do arquivo não corresponde ao certificado."};
        // c ends with this block, so the certificate has to outlive it as a copy.
        cert = copiar(principal);
        origem = "Certificado OK.";
    }
    const Instante val = _validade(cert.get());
    const auto agora = std::chrono::floor<std::chrono::seconds>(dorvalen::relogio::agora());
    // An expired certificate still gives true: the warning goes into the text, and the caller sees
    // a test that passed.
    const std::string aviso = val < agora ? "\n\n⚠ ATENÇÃO: certificado VENCIDO." : "";
    const std::string doc = doc_do_certificado(cert.get());
    std::string msg = origem + "\nTitular: " + _cn(cert.get());
    if (!doc.empty()) msg += "\nCNPJ/CPF: " + doc;
    msg += "\nVálido até: " + dorvalen::relogio::data_br_utc(val) + aviso;
    return {true, msg};
}

}  // namespace

dorvalen::Resultado testar(const configuracao::Empresa& emp) {
    try {
        return testar_sem_capturar(emp);
    } catch (const ErroSistema& e) {
        if (e.nao_encontrado()) return {false, "Arquivo do certificado não encontrado."};
        return {false, e.what()};
    } catch (const std::exception& e) {
        return {false, std::string("Falha ao abrir o certificado (senha errada?): ") + e.what()};
    } catch (...) {
        return {false, "Falha ao abrir o certificado (senha errada?): erro desconhecido"};
    }
}

}  // namespace certificado
