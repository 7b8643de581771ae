/*
 * Builds the SOAP request that asks the distribution service for the documents after a given NSU,
 * and reads the reply into a RetornoDistribuicao. The request side checks its numeric fields
 * before joining them into the XML text. The reply side finds the answer element, collects its
 * docZip entries and leaves their content in Base64. Integers from the reply go through one strict
 * reader that tells an unreadable value from zero. The constant tables are built on first use and
 * shared afterwards.
 */
#include "download/distribuicao.hpp"
#include "download/distribuicao_interno.hpp"

#include <charconv>

#include "config/registros.hpp"
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"
#include "base/texto.hpp"
#include "base/xml_leitor.hpp"

namespace nfse_core {

namespace {

// ASCII digits only, and an empty text is refused, so neither a blank field nor markup can enter
// the envelope through the values checked with it.
bool so_digitos(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// std::from_chars accepts '-' but not '+', so one leading '+' is removed by hand: " +42 " gives 42
// and "++4" gives nothing. The whole text must be used up, so "12a" gives nothing, and so does a
// number too large for 64 bits.
std::optional<std::int64_t> ler_inteiro(const std::optional<std::string>& x) {
    if (!x) return std::nullopt;
    std::string t = dorvalen::texto::strip(*x);
    std::string_view v = t;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty() || v.front() == '+') return std::nullopt;
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

}  // namespace

const certificado::Cabecalhos& HEADERS_DIST() {
    static const certificado::Cabecalhos h{
        {"Content-Type", std::string("application/soap+xml; charset=utf-8; action=\"") + SOAPACTION_DIST + "\""},
        {"SOAPAction", SOAPACTION_DIST},
        {"Accept", "application/soap+xml, text/xml, */*"},
        {"User-Agent", "Mozilla/5.0"},
    };
    return h;
}

const std::vector<std::pair<std::string, std::string>>& UF_CODIGO() {
    static const std::vector<std::pair<std::string, std::string>> t{
        {"RO", "11"}, {"AC", "12"}, {"AM", "13"}, {"RR", "14"}, {"PA", "15"}, {"AP", "16"}, {"TO", "17"},
        {"MA", "21"}, {"PI", "22"}, {"CE", "23"}, {"RN", "24"}, {"PB", "25"}, {"PE", "26"}, {"AL", "27"},
        {"SE", "28"}, {"BA", "29"}, {"MG", "31"}, {"ES", "32"}, {"RJ", "33"}, {"SP", "35"}, {"PR", "41"},
        {"SC", "42"}, {"RS", "43"}, {"MS", "50"}, {"MT", "51"}, {"GO", "52"}, {"DF", "53"},
    };
    return t;
}

// The comparison is exact: "SP" gives "35", "sp" gives nothing.
std::optional<std::string> codigo_uf(std::string_view uf) {
    for (const auto& [sigla, codigo] : UF_CODIGO()) {
        if (sigla == uf) return codigo;
    }
    return std::nullopt;
}

std::string _envelope_dist(std::string_view tp_amb, std::string_view c_uf, std::string_view doc,
                           std::int64_t ult_nsu) {
    if (!so_digitos(tp_amb) || !so_digitos(c_uf)) {
        throw ErroValor("Ambiente ou UF inválido para a consulta de distribuição.");
    }
    if (ult_nsu < 0) throw ErroValor("NSU inválido para a consulta de distribuição.");
    // The company's CNPJ (letters kept) or CPF; a text of another shape
    // gives its digits, as it always did.
    const std::string documento = configuracao::chave_documento(doc);
    const std::string parte = documento.size() == 14 ? "CNPJ" : "CPF";
    std::string nsu = std::to_string(ult_nsu);
    // 123 gets twelve zeros in front. The length test also protects the unsigned subtraction,
    // which would wrap for a number of more than 15 digits; such a number is sent as it is.
    if (nsu.size() < 15) nsu.insert(0, 15 - nsu.size(), '0');
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") +
           "<soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>" +
           "<nfeDistDFeInteresse xmlns=\"" + NS_WSDL_DIST + "\"><nfeDadosMsg>" + "<distDFeInt xmlns=\"" + NS_NFE +
           "\" versao=\"1.35\">" + "<tpAmb>" + std::string(tp_amb) + "</tpAmb>" + "<cUFAutor>" + std::string(c_uf) +
           "</cUFAutor>" + "<" + parte + ">" + documento + "</" + parte + ">" + "<distNSU><ultNSU>" + nsu +
           "</ultNSU></distNSU>" + "</distDFeInt></nfeDadosMsg></nfeDistDFeInteresse></soap12:Body></soap12:Envelope>";
}

// Merges "absent or unreadable" with a real 0; use ler_inteiro where the difference matters.
std::int64_t _num(const std::optional<std::string>& x) { return ler_inteiro(x).value_or(0); }

RetornoDistribuicao _parse_ret_dist(std::string_view texto) {
    std::string erro;
    auto doc = dorvalen::xml::Documento::ler(texto, &erro);
    if (!doc) throw ErroRespostaDist(erro.empty() ? "XML malformado" : dorvalen::texto::strip(erro));
    dorvalen::xml::Elemento ret = doc->raiz().achar("retDistDFeInt");
    if (!ret) throw ErroRespostaDist("resposta sem retDistDFeInt");

    RetornoDistribuicao r;
    ret.percorrer([&](const dorvalen::xml::Elemento& e) {
        // The local name is compared, so a namespace prefix on docZip makes no difference.
        if (e.nome_local() == "docZip") {
            DocumentoZip d;
            d.nsu = _num(e.atributo("NSU"));
            d.schema = e.atributo("schema").value_or("");
            d.conteudo = dorvalen::texto::strip(e.texto().value_or(""));
            r.docs.push_back(std::move(d));
        }
        return true;
    });
    r.cStat = _acha_texto(ret, "cStat").value_or("");
    r.xMotivo = _acha_texto(ret, "xMotivo").value_or("");
    // Read once and stored in two fields: a missing ultNSU gives 0 with ult_nsu_lido false, a sent
    // "0" gives 0 with true. A caller can thus tell a real zero from a lost position.
    auto ult = ler_inteiro(_acha_texto(ret, "ultNSU"));
    r.ult_nsu_lido = ult.has_value();
    r.ultNSU = ult.value_or(0);
    r.maxNSU = _num(_acha_texto(ret, "maxNSU"));
    return r;
}

}  // namespace nfse_core
