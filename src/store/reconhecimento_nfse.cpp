/*
 * Reads the fields of a service invoice from its XML and works out on which side of it the holder
 * cnpj_titular stands. No root is refused: one outside the known names keeps its own name as tipo,
 * and fields that are not found stay empty. The role is decided last because it compares the
 * holder with the two parties read before it. The overload that takes text adds one outcome,
 * nullopt for XML that cannot be parsed.
 */
#include "store/reconhecimento.hpp"
#include "store/busca_xml_interno.hpp"

#include "base/texto.hpp"

namespace nfse_core {

namespace txt = dorvalen::texto;

namespace {

// A national key in an Id attribute: "NFS" (any letter case) and 50 more
// characters; the key is those 50 (chave_nfse_normalizada).
std::string chave_do_id(const std::string& id) {
    // This check also keeps the substr calls below in range, since 53 characters take at least 53
    // bytes.
    if (txt::utf8_tamanho(id) != 53) return {};
    if (txt::maiusculas_ascii(std::string_view(id).substr(0, 3)) != "NFS") return {};
    return chave_nfse_normalizada(id.substr(3));
}

}  // namespace

MetaDocumento parse_nfse(const dorvalen::xml::Documento& doc, TextoOpcional cnpj_titular) {
    const Elemento raiz = doc.raiz();
    MetaDocumento m;

    const std::string_view local = raiz.nome_local();
    m.tipo = (local == "NFSe" || local == "nfseProc" || local == "infNFSe") ? std::string("NFSe") : std::string(local);

    if (auto t = _acha_primeiro_texto(raiz, {"chNFSe", "chaveAcesso"})) {
        m.chave = chave_nfse_normalizada(*t);
    } else {
        m.chave = chave_do_id(_acha_attr(raiz, "infNFSe", "Id").value_or(std::string()));
    }
    m.numero = _acha_primeiro_texto(raiz, {"nNFSe", "nDPS"}).value_or(std::string());
    m.data_emissao = _acha_primeiro_texto(raiz, {"dhProc", "dhEmi", "dCompet"}).value_or(std::string());
    m.valor = _acha_primeiro_texto(raiz, {"vLiq", "vServ", "vNF", "vServPrest"}).value_or(std::string());

    auto prestador = _acha_doc_em(raiz, "prest");
    if (!prestador) prestador = _acha_doc_em(raiz, "emit");
    m.cnpj_prestador = prestador.value_or(std::string());

    auto tomador = _acha_doc_em(raiz, "toma");
    if (!tomador) tomador = _acha_doc_em(raiz, "tomador");
    m.cnpj_tomador = tomador.value_or(std::string());

    m.nome_prestador = _acha_texto(raiz, "xNome").value_or(std::string());

    const std::string titular = doc_normalizado(cnpj_titular);
    // The taker is tested first, so a holder on both sides counts as recebida. The empty checks
    // keep a missing holder from matching a party whose document was not found.
    if (!titular.empty() && titular == m.cnpj_tomador) m.papel = Papel::recebida;
    else if (!titular.empty() && titular == m.cnpj_prestador) m.papel = Papel::emitida;
    else m.papel = Papel::outro;
    return m;
}

std::optional<MetaDocumento> parse_nfse(std::string_view xml_str, TextoOpcional cnpj_titular) {
    const auto doc = dorvalen::xml::Documento::ler(xml_str);
    if (!doc) return std::nullopt;
    return parse_nfse(*doc, cnpj_titular);
}

}  // namespace nfse_core
