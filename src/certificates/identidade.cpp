// The holder's identity as ICP-Brasil certificates carry it.
#include <ctime>
#include <map>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "certificates/certificado.hpp"
#include "certificates/certificado_interno.hpp"
#include "base/identificadores.hpp"
#include "base/texto.hpp"

namespace certificado {

namespace {

constexpr const char* OID_CNPJ = "2.16.76.1.3.3";
constexpr const char* OID_PESSOA_FISICA = "2.16.76.1.3.1";

// The first common name of `nome` as UTF-8, or nullopt when there is none or
// it cannot be read.
std::optional<std::string> primeiro_cn(const X509_NAME* nome) {
    if (!nome) return std::nullopt;
    int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
    if (i < 0) return std::nullopt;
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(nome, i);
    const ASN1_STRING* dado = e ? X509_NAME_ENTRY_get_data(e) : nullptr;
    if (!dado) return std::nullopt;
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, dado);
    if (n < 0) return std::nullopt;
    std::string r(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return r;
}

// The content bytes of one DER element (after its tag and length).
std::string conteudo_der(const std::string& der) {
    std::size_t i = 0;
    if (der.size() < 2) return {};
    if ((static_cast<unsigned char>(der[i++]) & 0x1F) == 0x1F) {  // long-form tag
        while (i < der.size() && (static_cast<unsigned char>(der[i]) & 0x80)) ++i;
        ++i;
    }
    if (i >= der.size()) return {};
    unsigned char c = static_cast<unsigned char>(der[i++]);
    if (c & 0x80) i += c & 0x7F;  // long-form length: skip its bytes
    if (i > der.size()) return {};
    return der.substr(i);
}

// The ASCII digits of the value's content bytes (each byte read as Latin-1).
std::string digitos_do_valor(const std::string& der) { return dorvalen::texto::so_digitos(conteudo_der(der)); }

bool alfanumerico(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The CNPJ of a 2.16.76.1.3.3 value, or empty. The value is the CNPJ itself,
// letters included (possibly masked or in lower case): it is taken whole. A
// value with other text around the CNPJ gives its first 14 digits, as for a
// numeric CNPJ always; with fewer than 14 digits, the first 14 letters and
// digits in a row that make a CNPJ with the right check digits.
std::string cnpj_do_valor(const std::string& der) {
    const std::string conteudo = conteudo_der(der);
    if (std::string n = dorvalen::IdFiscal::com_forma_valida(conteudo); n.size() == 14) return n;
    if (const std::string d = dorvalen::texto::so_digitos(conteudo); d.size() >= 14) return d.substr(0, 14);
    const std::string n = dorvalen::IdFiscal::normalizar(conteudo);
    for (std::size_t i = 0; i + 14 <= n.size(); ++i) {
        const std::string_view janela = std::string_view(n).substr(i, 14);
        if (auto id = dorvalen::IdFiscal::ler(janela); id && id->cnpj()) return id->texto();
    }
    return {};
}

// other-name OID (dotted) -> DER element of its value; later entries win.
std::map<std::string, std::string> outros_nomes(const X509* cert) {
    std::map<std::string, std::string> mapa;
    int critica = 0;
    dorvalen::NomesGeraisPtr nomes(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, &critica, nullptr)));
    if (!nomes) return mapa;
    for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes.get(), i);
        if (!g || g->type != GEN_OTHERNAME || !g->d.otherName) continue;
        char oid[128];
        int n = OBJ_obj2txt(oid, sizeof oid, g->d.otherName->type_id, 1);
        if (n <= 0 || n >= static_cast<int>(sizeof oid)) continue;
        unsigned char* der = nullptr;
        int tam = i2d_ASN1_TYPE(g->d.otherName->value, &der);
        if (tam <= 0) continue;
        mapa[oid] = std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(tam));
        OPENSSL_free(der);
    }
    return mapa;
}

// `s` without trailing Unicode white space.
std::string sem_espaco_final(const std::string& s) {
    std::size_t i = 0, fim = 0;
    while (i < s.size()) {
        char32_t c = dorvalen::texto::utf8_proximo(s, i);
        if (!dorvalen::texto::eh_espaco(c)) fim = i;
    }
    return s.substr(0, fim);
}

}  // namespace

std::string nome_rfc4514(const X509_NAME* nome) {
    if (!nome) return {};
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    // RFC 2253/4514 form, but UTF-8 letters kept as they are (not \C3\A1).
    const unsigned long flags = XN_FLAG_RFC2253 & ~static_cast<unsigned long>(ASN1_STRFLGS_ESC_MSB);
    if (X509_NAME_print_ex(bio.get(), nome, 0, flags) < 0) return {};
    char* dados = nullptr;
    long n = BIO_get_mem_data(bio.get(), &dados);
    return n > 0 ? std::string(dados, static_cast<std::size_t>(n)) : std::string();
}

std::string _cn(const X509* cert) {
    if (!cert) return {};
    const X509_NAME* sujeito = X509_get_subject_name(cert);
    if (auto cn = primeiro_cn(sujeito)) return *cn;
    return nome_rfc4514(sujeito);
}

std::string _doc_da_extensao(const X509* cert) {
    if (!cert) return {};
    const auto mapa = outros_nomes(cert);
    if (auto it = mapa.find(OID_CNPJ); it != mapa.end() && !it->second.empty()) {
        if (std::string cnpj = cnpj_do_valor(it->second); !cnpj.empty()) return cnpj;
    }
    if (auto it = mapa.find(OID_PESSOA_FISICA); it != mapa.end() && !it->second.empty()) {
        const std::string d = digitos_do_valor(it->second);
        if (d.size() >= 19) return d.substr(8, 11);
    }
    return {};
}

std::string doc_do_certificado(const X509* cert) {
    if (!cert) return {};
    const auto cn = primeiro_cn(X509_get_subject_name(cert));
    if (!cn) return {};
    // "NAME:CNPJ" (14 characters, letters in any case where a CNPJ has them)
    // or "NAME:CPF" (11 digits), then nothing but white space.
    const std::string t = sem_espaco_final(*cn);
    std::size_t ini = t.size();
    while (ini > 0 && alfanumerico(t[ini - 1])) --ini;
    if (ini > 0 && t[ini - 1] == ':')
        if (std::string doc = dorvalen::IdFiscal::com_forma_valida(std::string_view(t).substr(ini)); !doc.empty())
            return doc;
    return _doc_da_extensao(cert);
}

Instante _validade(const X509* cert) {
    const ASN1_TIME* fim = cert ? X509_get0_notAfter(cert) : nullptr;
    std::tm tm{};
    if (!fim || ASN1_TIME_to_tm(fim, &tm) != 1) throw ErroValor("Data de validade do certificado ilegível.");
    return Instante(std::chrono::seconds(timegm(&tm)));
}

}  // namespace certificado
