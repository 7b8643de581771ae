// The event signatures, checked by a standard verifier (xmlsec1) for both
// certificate kinds, plus the properties the services rely on.
#include <gtest/gtest.h>

#include "certificates/chave_windows.hpp"
#include "download/distribuicao.hpp"
#include "events/apoio_eventos.hpp"
#include "events/assinatura.hpp"
#include "events/assinatura_interno.hpp"
#include "events/evento_cte.hpp"
#include "events/evento_nfe.hpp"
#include "events/evento_nfse.hpp"
#include "events/texto_evento.hpp"

using namespace nfse_core;

namespace {

// Each key has the length its document type calls for: 44 digits for the NF-e and the CT-e, 7 + 43
// = 50 for the NFS-e.
const std::string CHAVE_NFE = "35260311222333000181550010000001231000000019";
const std::string CHAVE_CTE = "35260398765432000110570010000007891000000035";
const std::string CHAVE_NFSE = "3550308" + std::string(43, '7');

// Flips one character of the signed content.
std::string adulterado(std::string xml, const std::string& de, const std::string& para) {
    // Only the first occurrence is replaced. The check keeps a tampering test from passing on
    // unchanged text; EXPECT does not stop the function, so a text that is not found then makes
    // replace throw std::out_of_range at npos.
    const auto p = xml.find(de);
    EXPECT_NE(p, std::string::npos);
    return xml.replace(p, de.size(), para);
}

// The parameter picks the certificate kind: false is the A1 file, true is the store certificate.
// Each TEST_P below therefore runs twice with the same expectations.
class Assinaturas : public teste::BaseEventos, public ::testing::WithParamInterface<bool> {
protected:
    // The company of the parameter: A1 file, or store certificate.
    certificado::ParChave par() {
        // The company is kept in emp because the tests take the author's CNPJ from it. par() has
        // to run first, or emp.cnpj is still that of a default Empresa.
        emp = GetParam() ? empresa_loja() : empresa_a1();
        return certificado::chave_cert(emp);
    }
    configuracao::Empresa emp;
};

TEST_P(Assinaturas, EventoNfeVerificaEUmByteMudadoFalha) {
    // The binding owns the key and the certificate, so the raw pointers from get() stay valid
    // until the test ends.
    auto [key, cert] = par();
    const std::string env =
        montar_envevento_assinado(CHAVE_NFE, emp.cnpj, "1", key.get(), cert.get(), "210240", "Devolução \"total\" & já");
    std::string saida;
    EXPECT_TRUE(teste::xmlsec_aceita(env, NS_NFE, "infEvento", &saida)) << saida << env;
    // The closing "<" in both texts ties the change to the whole value, 1 to 2. The XML stays well
    // formed, so the refusal comes from the signature and not from the parser.
    EXPECT_FALSE(teste::xmlsec_aceita(adulterado(env, "<tpAmb>1<", "<tpAmb>2<"), NS_NFE, "infEvento"));
    // The message carries the escaped text; the digest covered the plain one.
    EXPECT_NE(env.find("<xJust>Devolução &quot;total&quot; &amp; já</xJust>"), std::string::npos);
    // The embedded certificate has to be exactly the signing one, in base64 DER with no line
    // breaks or PEM header lines, as the comparison is on the whole text.
    EXPECT_EQ(teste::entre(env, "<X509Certificate>", "</X509Certificate>"), teste::b64_der(cert.get()));
}

TEST_P(Assinaturas, DesacordoCteVerifica) {
    auto [key, cert] = par();
    const std::string ev = montar_evento_desacordo_cte(CHAVE_CTE, emp.cnpj, "1", "Carga chegou avariada <50%>", key.get(),
                                                       cert.get());
    std::string saida;
    EXPECT_TRUE(teste::xmlsec_aceita(ev, NS_CTE, "infEvento", &saida)) << saida << ev;
    // A change of case alone keeps length and structure, yet it must still break the digest.
    EXPECT_FALSE(teste::xmlsec_aceita(adulterado(ev, "avariada", "avariadA"), NS_CTE, "infEvento"));
}

TEST_P(Assinaturas, PedidoNfseVerifica) {
    auto [key, cert] = par();
    // Unlike the two builders above, this one returns an unsigned document with its Id. Signing is
    // a separate step that finds the element through that Id.
    const auto [id, doc] = montar_pedreg_nfse(CHAVE_NFSE, emp.cnpj, "1", "203206", "9", "Serviço não \"prestado\" nunca");
    const std::string assinado = _assinar_sha256_exc(doc, id, key.get(), cert.get());
    std::string saida;
    EXPECT_TRUE(teste::xmlsec_aceita(assinado, NS_NFSE, "infPedReg", &saida)) << saida << assinado;
    EXPECT_FALSE(teste::xmlsec_aceita(adulterado(assinado, "nunca", "nunka"), NS_NFSE, "infPedReg"));
    // Re-serialised by libxml2: the quote comes out bare, accents as characters.
    EXPECT_NE(assinado.find("<xMotivo>Serviço não \"prestado\" nunca</xMotivo>"), std::string::npos) << assinado;
}

INSTANTIATE_TEST_SUITE_P(TiposDeCertificado, Assinaturas, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? std::string("Loja") : std::string("A1"); });

class AssinaturaA1 : public teste::BaseEventos {
protected:
    // The base class is constructed before this member, so empresa_a1() can already be called in
    // the initialiser.
    certificado::ParChave par = certificado::chave_cert(empresa_a1());
};

TEST_F(AssinaturaA1, EventoNfeTemAFormaDoServico) {
    const auto [id, inf] = montar_infevento_nfe(CHAVE_NFE, "12345678000195", "1");
    const std::string sig = _assinar_infevento(inf, id, par.key.get(), par.cert.get());
    // The position comes from the unmasked sig but still fits the masked copy, because the
    // signature value and the certificate both stand after the digest. The 13 is the length of
    // "<DigestValue>", and the 28 is the length of a SHA-1 digest in base64 (20 bytes).
    EXPECT_EQ(teste::sem_partes_da_chave(sig).replace(sig.find("<DigestValue>") + 13, 28, "{DIGEST}"),
              "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
              "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
              "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#" +
                  id +
                  "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                  "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
                  "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>{DIGEST}"
                  "</DigestValue></Reference></SignedInfo><SignatureValue>{ASSINATURA}</SignatureValue><KeyInfo>"
                  "<X509Data><X509Certificate>{CERTIFICADO}</X509Certificate></X509Data></KeyInfo></Signature>");
    // Deterministic: the same text signs the same; an empty namespace is the NF-e's.
    EXPECT_EQ(_assinar_infevento(inf, id, par.key.get(), par.cert.get(), ""), sig);
    // The namespace is part of the text being signed, so the CT-e namespace must change the
    // result.
    EXPECT_NE(_assinar_infevento(inf, id, par.key.get(), par.cert.get(), NS_CTE), sig);
    // Markup that is not well formed and a null key both end in ErroAssinatura, so callers have a
    // single type to catch.
    EXPECT_THROW(_assinar_infevento("<infEvento Id=\"x\"><a></infEvento>", "x", par.key.get(), par.cert.get()),
                 ErroAssinatura);
    EXPECT_THROW(_assinar_infevento(inf, id, nullptr, par.cert.get()), ErroAssinatura);
}

TEST_F(AssinaturaA1, PedidoNfseAssinaturaComoUltimoFilho) {
    const auto [id, doc] = montar_pedreg_nfse(CHAVE_NFSE, "12345678000195", "1", "203202");
    const std::string a = _assinar_sha256_exc(doc, id, par.key.get(), par.cert.get());
    EXPECT_EQ(a, _assinar_sha256_exc(doc, id, par.key.get(), par.cert.get()));
    // The closing tag directly followed by the signature shows that Signature is a sibling of
    // infPedReg and not its child. Together with the ending checked next, it is the last child of
    // the root.
    EXPECT_EQ(a.rfind("</infPedReg><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><Canonicalization"
                      "Method Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>",
                      std::string::npos) != std::string::npos,
              true);
    EXPECT_TRUE(a.ends_with("</X509Certificate></X509Data></KeyInfo></Signature></pedRegEvento>")) << a;
    EXPECT_NE(a.find("<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"),
              std::string::npos);
    EXPECT_NE(a.find("<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"), std::string::npos);
    EXPECT_EQ(a.find("<?xml"), std::string::npos);
    // The digest covers infPedReg alone: signing the signed text again gives the same digest.
    const std::string b = _assinar_sha256_exc(a, id, par.key.get(), par.cert.get());
    EXPECT_EQ(teste::entre(b, "<DigestValue>", "</DigestValue>"), teste::entre(a, "<DigestValue>", "</DigestValue>"));
    // Two elements with the Id: the first one in document order is signed.
    const std::string dois = "<r xmlns=\"urn:x\"><a Id=\"k\">1</a><b Id=\"k\">2</b></r>";
    const std::string s = _assinar_sha256_exc(dois, "k", par.key.get(), par.cert.get());
    // The values 1 and 2 differ, so a digest taken over b could not verify against a.
    EXPECT_TRUE(teste::xmlsec_aceita(s, "urn:x", "a"));
    // An Id that no element carries is an error; the document is never returned unsigned.
    EXPECT_THROW(_assinar_sha256_exc(doc, "PREoutro", par.key.get(), par.cert.get()), ErroAssinatura);
    EXPECT_THROW(_assinar_sha256_exc("<a", "x", par.key.get(), par.cert.get()), ErroAssinatura);
}

}  // namespace
