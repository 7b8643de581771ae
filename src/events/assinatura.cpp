/*
 * Signs XML events by hashing the canonical form of an element, putting the digest in a
 * SignedInfo, signing that SignedInfo's canonical form and wrapping both with the certificate. One
 * entry point takes the element as text and returns only the Signature; the other parses a whole
 * document, finds the element by Id and returns the document with the Signature inside. The
 * SignedInfo text that is signed and the one that is embedded must stay the same, or the signature
 * no longer verifies.
 */
#include "events/assinatura.hpp"
#include "events/assinatura_interno.hpp"

#include <memory>
#include <optional>

#include <libxml/c14n.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "base/xml_leitor.hpp"
#include "download/distribuicao.hpp"
#include "events/texto_evento.hpp"
#include "events/texto_evento_interno.hpp"

namespace nfse_core {

namespace {

using dorvalen::xml::Documento;

// One deleter for the three libxml2 types, chosen by pointer type, because each has its own
// release function.
struct LiberaXml {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
    void operator()(xmlChar* p) const { xmlFree(p); }
    void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};

Documento ler(std::string_view texto) {
    std::string erro;
    auto d = Documento::ler(texto, &erro);
    if (!d) throw ErroAssinatura("XML inválido para assinar: " + erro);
    return std::move(*d);
}

// The null node set selects the whole document, and the 0 leaves comments out. The output is
// handed to its owner before the checks, so it is freed when they throw.
std::string c14n(xmlDoc* doc, int modo) {
    xmlChar* saida = nullptr;
    const int n = xmlC14NDocDumpMemory(doc, nullptr, modo, nullptr, 0, &saida);
    std::unique_ptr<xmlChar, LiberaXml> dono(saida);
    if (n < 0 || !saida) throw ErroAssinatura("Falha ao canonicalizar o XML para assinar.");
    return std::string(reinterpret_cast<const char*>(saida), static_cast<std::size_t>(n));
}

std::string c14n_texto(std::string_view texto, int modo) {
    Documento d = ler(texto);
    return c14n(d.doc(), modo);
}

// Returns raw bytes, not hex: 20 for SHA-1 and 32 for SHA-256, which become 28 and 44 characters
// in Base64.
std::string resumo(std::string_view dados, const EVP_MD* md) {
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(dados.data(), dados.size(), h, &n, md, nullptr) != 1) throw ErroAssinatura("Falha no resumo SHA.");
    return std::string(reinterpret_cast<const char*>(h), n);
}

std::string der(X509* cert) {
    if (!cert) throw ErroAssinatura("O certificado da empresa não foi encontrado para assinar.");
    unsigned char* p = nullptr;
    // With a null pointer i2d_X509 allocates the output itself, so it must be released with
    // OPENSSL_free.
    const int n = i2d_X509(cert, &p);
    if (n <= 0) throw ErroAssinatura("Falha ao ler o certificado da empresa.");
    std::string r(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    OPENSSL_free(p);
    return r;
}

// Receives the canonical SignedInfo itself, not its digest. The hash named in algoritmo must agree
// with the SignatureMethod written by signed_info.
std::string assinar(certificado::ChaveAssinatura* key, std::string_view dados, const char* algoritmo) {
    if (!key) throw ErroAssinatura("O certificado da empresa não tem a chave privada para assinar.");
    return key->sign(dados, certificado::Preenchimento::pkcs1v15, certificado::Algoritmo{algoritmo});
}

// Written without spaces or line breaks between elements, since canonicalisation keeps them and
// they would become part of what is signed. The short empty tags are expanded by canonicalisation
// before signing.
std::string signed_info(std::string_view c14n_alg, std::string_view sig_alg, std::string_view dig_alg,
                        std::string_view id, std::string_view digest) {
    std::string s = "<SignedInfo>";
    s += "<CanonicalizationMethod Algorithm=\"" + std::string(c14n_alg) + "\"/>";
    s += "<SignatureMethod Algorithm=\"" + std::string(sig_alg) + "\"/>";
    s += "<Reference URI=\"#" + _xml_esc(id) + "\"><Transforms>";
    s += "<Transform Algorithm=\"" + std::string(ALG_ENVELOPED) + "\"/>";
    s += "<Transform Algorithm=\"" + std::string(c14n_alg) + "\"/>";
    s += "</Transforms><DigestMethod Algorithm=\"" + std::string(dig_alg) + "\"/>";
    s += "<DigestValue>" + std::string(digest) + "</DigestValue></Reference></SignedInfo>";
    return s;
}

std::string assinatura(std::string_view si, std::string_view valor, std::string_view cert_b64) {
    std::string s = "<Signature xmlns=\"" + std::string(NS_SIG) + "\">";
    s += si;
    s += "<SignatureValue>" + std::string(valor) + "</SignatureValue>";
    s += "<KeyInfo><X509Data><X509Certificate>" + std::string(cert_b64) + "</X509Certificate></X509Data></KeyInfo>";
    s += "</Signature>";
    return s;
}

// SignedInfo standing alone carries the XML-DSig namespace it inherits
// inside Signature; that form is what gets canonicalised and signed.
std::string com_ns_sig(const std::string& si) {
    std::string r = si;
    // Relies on signed_info starting with exactly "<SignedInfo>"; a change to that opening must be
    // made here too.
    r.replace(0, std::string_view("<SignedInfo>").size(), "<SignedInfo xmlns=\"" + std::string(NS_SIG) + "\">");
    return r;
}

// Searches depth first through the node, its following siblings and their descendants, and returns
// the first match in document order, or null. Only an attribute spelled "Id" without a namespace
// counts.
xmlNode* achar_por_id(xmlNode* no, std::string_view id) {
    for (; no; no = no->next) {
        if (no->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr* a = no->properties; a; a = a->next) {
            if (a->ns || !a->name || std::string_view(reinterpret_cast<const char*>(a->name)) != "Id") continue;
            std::unique_ptr<xmlChar, LiberaXml> v(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a)));
            if (v && std::string_view(reinterpret_cast<const char*>(v.get())) == id) return no;
        }
        if (xmlNode* r = achar_por_id(no->children, id)) return r;
    }
    return nullptr;
}

}  // namespace

std::string _b64(std::string_view dados) {
    // The extra byte takes the NUL that EVP_EncodeBlock writes after the text; resize then drops
    // it. For 20 bytes, 29 are reserved and 28 kept.
    std::string r(4 * ((dados.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                                  reinterpret_cast<const unsigned char*>(dados.data()), static_cast<int>(dados.size()));
    r.resize(static_cast<std::size_t>(n));
    return r;
}

// Id must be the one carried by inf_xml, since it goes into the Reference without being compared.
std::string _assinar_infevento(std::string_view inf_xml, std::string_view Id, certificado::ChaveAssinatura* key,
                               X509* cert, std::string_view ns) {
    const std::string espaco = ns.empty() ? std::string(NS_NFE) : std::string(ns);
    std::string com_ns(inf_xml);
    constexpr std::string_view ABRE = "<infEvento ";
    // Inside the event the element inherits its namespace, so the digested copy must declare it.
    // The caller's text stays unchanged. An infEvento that already declares a default namespace
    // would then have it twice and fail to parse.
    if (auto p = com_ns.find(ABRE); p != std::string::npos) {
        com_ns.insert(p + ABRE.size(), "xmlns=\"" + _xml_esc(espaco) + "\" ");
    }
    const std::string digest = _b64(resumo(c14n_texto(com_ns, XML_C14N_1_0), EVP_sha1()));
    const std::string si = signed_info(ALG_C14N, ALG_RSA_SHA1, ALG_SHA1, Id, digest);
    const std::string valor = _b64(assinar(key, c14n_texto(com_ns_sig(si), XML_C14N_1_0), "sha1"));
    return assinatura(si, valor, _b64(der(cert)));
}

std::string _assinar_sha256_exc(std::string_view xml_raiz, std::string_view id_ref,
                                certificado::ChaveAssinatura* key, X509* cert) {
    Documento d = ler(xml_raiz);
    xmlDoc* doc = d.doc();
    xmlNode* raiz = xmlDocGetRootElement(doc);
    xmlNode* alvo = achar_por_id(raiz, id_ref);
    if (!alvo) throw ErroAssinatura("Elemento com Id " + std::string(id_ref) + " não encontrado para assinar.");

    // The element on its own, carrying the namespace declarations it inherits.
    std::unique_ptr<xmlDoc, LiberaXml> so(xmlNewDoc(BAD_CAST "1.0"));
    // A deep copy in its own document lets the canonicaliser work on this element alone;
    // xmlReconciliateNs then adds the declarations its prefixes need, which stayed on ancestors.
    xmlNode* copia = xmlDocCopyNode(alvo, so.get(), 1);
    if (!copia) throw ErroAssinatura("Falha ao copiar o elemento a assinar.");
    xmlDocSetRootElement(so.get(), copia);
    xmlReconciliateNs(so.get(), copia);
    const std::string digest = _b64(resumo(c14n(so.get(), XML_C14N_EXCLUSIVE_1_0), EVP_sha256()));

    const std::string si = signed_info(ALG_EXC_C14N, ALG_RSA_SHA256, ALG_SHA256, id_ref, digest);
    const std::string valor = _b64(assinar(key, c14n_texto(com_ns_sig(si), XML_C14N_EXCLUSIVE_1_0), "sha256"));
    Documento sig = ler(assinatura(si, valor, _b64(der(cert))));

    // A node belongs to its document, so the parsed Signature is copied into the target before
    // being attached.
    xmlNode* no_sig = xmlDocCopyNode(xmlDocGetRootElement(sig.doc()), doc, 1);
    // Attached only after the digest was taken. If the signed element is the root, the
    // enveloped-signature transform removes the Signature again when verifying.
    if (!no_sig || !xmlAddChild(raiz, no_sig)) throw ErroAssinatura("Falha ao anexar a assinatura.");

    std::unique_ptr<xmlBuffer, LiberaXml> buf(xmlBufferCreate());
    xmlSaveCtxt* ctx = xmlSaveToBuffer(buf.get(), "UTF-8", XML_SAVE_NO_DECL);
    if (!ctx) throw ErroAssinatura("Falha ao escrever o XML assinado.");
    // Starting from the root writes only that element, so comments or instructions outside it are
    // not in the result.
    xmlSaveTree(ctx, raiz);
    // Closing flushes the pending output, so it must come before the buffer is read.
    xmlSaveClose(ctx);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
                       static_cast<std::size_t>(xmlBufferLength(buf.get())));
}

}  // namespace nfse_core
