/*
 * Turns an NF-e or CT-e document, full or summary, into a MetaDocumento. The local name of the
 * root element decides both the model and whether the document is a summary; a root outside the
 * two lists gives no result. The access key is read before the rest because the number, and the
 * issue date when no date element is found, are derived from it. The overload that takes text
 * parses it and hands the document to the other one, so both fill the fields alike.
 */
#include "store/reconhecimento.hpp"
#include "store/busca_xml_interno.hpp"

namespace nfse_core {

namespace {

enum class Modelo { nenhum, nfe, cte };

Modelo modelo_da_raiz(std::string_view local) {
    if (local == "nfeProc" || local == "NFe" || local == "procNFe" || local == "resNFe") return Modelo::nfe;
    if (local == "cteProc" || local == "CTe" || local == "procCTe" || local == "resCTe") return Modelo::cte;
    return Modelo::nenhum;
}

std::string chave_lida(const std::optional<std::string>& t) { return t ? chave_normalizada(*t) : std::string(); }
std::string doc_lido(const std::optional<std::string>& t) { return t ? doc_normalizado(*t) : std::string(); }

}  // namespace

std::optional<MetaDocumento> parse_dfe_doc(const dorvalen::xml::Documento& doc, TextoOpcional empresa_doc) {
    const Elemento raiz = doc.raiz();
    const std::string_view local = raiz.nome_local();
    const Modelo modelo = modelo_da_raiz(local);
    if (modelo == Modelo::nenhum) return std::nullopt;
    const bool nfe = modelo == Modelo::nfe;
    const bool resumo = local == "resNFe" || local == "resCTe";

    MetaDocumento m;
    m.modelo = nfe ? "NFE" : "CTE";
    m.tipo = std::string(nfe ? "NFe" : "CTe") + (resumo ? " (resumo)" : "");

    if (!resumo) {
        m.chave = chave_lida(_acha_attr(raiz, nfe ? "infNFe" : "infCte", "Id"));
        m.cnpj_prestador = _acha_doc_em(raiz, "emit").value_or(std::string());
        m.nome_prestador = _nome_do_bloco(raiz, "emit");
    } else {
        // Summaries carry the issuer's fields loose at the top level.
        m.chave = chave_lida(_acha_texto(raiz, nfe ? "chNFe" : "chCTe"));
        // An NF-e issuer may be a person, so CPF is accepted beside CNPJ; a CT-e summary is
        // searched for CNPJ alone.
        m.cnpj_prestador = doc_lido(nfe ? _acha_primeiro_texto(raiz, {"CNPJ", "CPF"}) : _acha_texto(raiz, "CNPJ"));
        m.nome_prestador = _acha_texto(raiz, "xNome").value_or(std::string());
    }

    m.numero = _numero_da_chave(m.chave);
    if (auto data = _acha_primeiro_texto(raiz, {"dhEmi", "dhRecbto"})) m.data_emissao = std::move(*data);
    else m.data_emissao = _data_da_chave(m.chave);
    m.valor = (nfe ? _acha_texto(raiz, "vNF") : _acha_primeiro_texto(raiz, {"vTPrest", "vRec"})).value_or(std::string());
    m.cnpj_tomador = doc_normalizado(empresa_doc);
    // The role is fixed, not worked out: empresa_doc is recorded as the taker even when it is also
    // the issuer.
    m.papel = Papel::recebida;
    return m;
}

std::optional<MetaDocumento> parse_dfe_doc(std::string_view xml_str, TextoOpcional empresa_doc) {
    const auto doc = dorvalen::xml::Documento::ler(xml_str);
    // Unreadable XML and a root of another kind both give nullopt, so the caller cannot tell them
    // apart.
    if (!doc) return std::nullopt;
    return parse_dfe_doc(*doc, empresa_doc);
}

}  // namespace nfse_core
