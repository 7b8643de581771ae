/*
 * Reads the "MY" store of Windows, either to list the certificates that have a key or to pick one
 * by its SHA-1 digits. Both jobs hand a lambda to _enum_store, which owns the store handle and the
 * current context and lends that context for one call. What a lambda wants to keep, it must copy
 * or duplicate before returning. Listing parses the DER with OpenSSL, while the look-up compares
 * hashes of the raw bytes without parsing them.
 */
#include "certificates/loja_windows.hpp"
#include "certificates/loja_windows_interno.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "certificates/certificado_interno.hpp"
#include "certificates/tabela_windows_interno.hpp"

namespace certificado {

namespace {

// Frees the walk's last context and closes the store on every way out.
struct Percurso {
    const TabelaWindows& w;
    win::HCERTSTORE loja = nullptr;
    win::PCC atual = nullptr;
    ~Percurso() {
        if (atual) w.c32.CertFreeCertificateContext(atual);
        if (loja) w.c32.CertCloseStore(loja, 0);
    }
};

bool eh_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string sha1_hex(const std::string& der) {
    unsigned char h[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), h);
    return dorvalen::texto::hex(h, true);
}

void _enum_store(const std::string& nome, const std::function<bool(win::PCC)>& visitar) {
    Percurso p{_win()};
    const std::u16string n = win::para_utf16(nome);
    p.loja = p.w.c32.CertOpenSystemStoreW(nullptr, n.c_str());
    if (!p.loja) return;
    for (;;) {
        // Passing the last context gives it back to the store.
        win::PCC prox = p.w.c32.CertEnumCertificatesInStore(p.loja, p.atual);
        // Stored even when null: the call above has already freed the previous context, so keeping
        // the old pointer would make the destructor free it a second time.
        p.atual = prox;
        if (!prox) return;
        if (!visitar(prox)) return;
    }
}

std::string _der(win::PCC pctx) {
    return std::string(reinterpret_cast<const char*>(pctx->pbCertEncoded), pctx->cbCertEncoded);
}

bool _tem_chave(win::PCC pctx) {
    win::DWORD tam = 0;
    // With a null buffer this is just a size query; a nonzero result means the property exists.
    return _win().c32.CertGetCertificateContextProperty(pctx, win::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &tam) != 0;
}

std::string normalizar_thumb(const std::optional<std::string>& thumb) {
    std::string alvo;
    // "ab:0f 9" becomes "AB0F9". The length is not checked, so a partial thumbprint simply matches
    // nothing in the look-up.
    for (char c : thumb.value_or(""))
        if (eh_hex(c)) alvo.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return alvo;
}

std::pair<win::PCC, std::string> _abrir_contexto(const std::optional<std::string>& thumb) {
    const std::string alvo = normalizar_thumb(thumb);
    std::pair<win::PCC, std::string> achado{nullptr, {}};
    _enum_store("MY", [&](win::PCC p) {
        std::string der = _der(p);
        if (sha1_hex(der) != alvo) return true;
        // The walk frees p on its way out, so the result needs a reference of its own.
        achado = {_win().c32.CertDuplicateCertificateContext(p), std::move(der)};
        return false;
    });
    if (!achado.first) throw ErroWindows(MSG_CERT_NAO_ENCONTRADO, win::CRYPT_E_NOT_FOUND);
    return achado;
}

std::vector<CertificadoInstalado> listar_windows() {
    std::vector<CertificadoInstalado> saida;
    // Cut to whole seconds: a certificate ending at 12:00:00 is not yet expired at 12:00:00.7, but
    // is at 12:00:01.
    const auto agora = std::chrono::floor<std::chrono::seconds>(dorvalen::relogio::agora());
    _enum_store("MY", [&](win::PCC p) {
        if (!_tem_chave(p)) return true;
        const std::string der = _der(p);
        // d2i_X509 moves the pointer it is given past the bytes it read, hence a separate one.
        const auto* d = reinterpret_cast<const unsigned char*>(der.data());
        X509Ptr cert(d2i_X509(nullptr, &d, static_cast<long>(der.size())));
        if (!cert) return true;
        CertificadoInstalado c;
        c.validade = _validade(cert.get());
        c.thumb = sha1_hex(der);
        c.titular = _cn(cert.get());
        c.emissor = nome_rfc4514(X509_get_issuer_name(cert.get()));
        c.vencido = c.validade < agora;
        c.doc = doc_do_certificado(cert.get());
        saida.push_back(std::move(c));
        return true;
    });
    std::stable_sort(saida.begin(), saida.end(), [](const CertificadoInstalado& a, const CertificadoInstalado& b) {
        if (a.vencido != b.vencido) return !a.vencido;
        return a.titular < b.titular;  // UTF-8 byte order is code-point order
    });
    return saida;
}

}  // namespace certificado
