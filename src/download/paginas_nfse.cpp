/*
 * Turns the JSON of a downloaded page into what the filing loop needs: the list of entries, then
 * the XML text and the NSU of an entry. The lookups go through _pega, which matches member names
 * in any letter case and gives back a pointer into the JSON it was handed, so that JSON must
 * outlive the pointer. The XML path runs from Base64 to an optional gunzip to UTF-8 repair, and
 * ends in a state instead of an exception for damaged text. The NSU path turns loosely typed
 * values into 64-bit integers, keeping "too large" apart from "missing".
 */
#include "download/paginas_nfse.hpp"
#include "download/paginas_nfse_interno.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "download/documentos_baixados.hpp"
#include "download/documentos_baixados_interno.hpp"
#include "download/lote_download.hpp"
#include "base/afirmacao.hpp"
#include "base/texto.hpp"

namespace nfse_core {

namespace {

// Python's truthiness of a JSON value.
bool verdadeiro(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Json::value_t::number_integer: return v.get<long long>() != 0;
        case Json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
        case Json::value_t::number_float: return v.get<double>() != 0.0;
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return false;
    }
}

// int(text): blanks around, an optional sign, digits with single
// underscores between them.
std::optional<long long> inteiro_de_texto(std::string_view s, bool& estouro) {
    // " +1_000 " gives 1000; "1__0", "_1" and "1.5" give nothing.
    std::string t = dorvalen::texto::strip(s);
    std::string_view v = t;
    bool negativo = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negativo = v.front() == '-';
        v.remove_prefix(1);
    }
    // With no underscore in front, the look back at v[i - 1] below never leaves the text.
    if (v.empty() || v.front() == '_' || v.back() == '_') return std::nullopt;
    std::string digitos;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '_') {
            if (v[i - 1] == '_') return std::nullopt;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digitos.push_back(c);
    }
    // The minus goes back in before the conversion, so the lowest 64-bit value still fits. The
    // plus stays out because from_chars does not take one.
    if (negativo) digitos.insert(digitos.begin(), '-');
    long long n = 0;
    auto [p, ec] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), n);
    // The earlier returns leave `estouro` untouched; inteiro_nsu has cleared it by then.
    estouro = ec == std::errc::result_out_of_range;
    if (ec != std::errc() || p != digitos.data() + digitos.size()) return std::nullopt;
    return n;
}

// The integer of an NSU member; `estouro` is set for a number too large for
// 64 bits (which has no value here, but is no missing NSU either).
std::optional<long long> inteiro_nsu(const Json& v, bool& estouro) {
    estouro = false;
    switch (v.type()) {
        case Json::value_t::number_integer: return v.get<long long>();
        case Json::value_t::number_unsigned: {
            auto u = v.get<unsigned long long>();
            estouro = u > static_cast<unsigned long long>(std::numeric_limits<long long>::max());
            if (estouro) return std::nullopt;
            return static_cast<long long>(u);
        }
        case Json::value_t::number_float: {
            double d = std::trunc(v.get<double>());
            // 9.2e18 lies just under 2^63, so the cast below stays in range. NaN fails both
            // comparisons and ends as no value, without overflow.
            estouro = std::isinf(d) || std::fabs(d) >= 9.2e18;
            if (estouro || std::isnan(d)) return std::nullopt;
            return static_cast<long long>(d);
        }
        case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
        case Json::value_t::string: return inteiro_de_texto(v.get_ref<const std::string&>(), estouro);
        default: return std::nullopt;
    }
}

}  // namespace

const Json* _pega(const Json& dic, std::initializer_list<std::string_view> nomes) {
    if (!dic.is_object()) return nullptr;
    std::map<std::string, const Json*> mapa;
    // Entries come in the object's own order and the assignment overwrites, so {"NSU": 1, "nsu":
    // 2} yields 2.
    for (auto it = dic.begin(); it != dic.end(); ++it) mapa[dorvalen::texto::minusculas(it.key())] = &it.value();
    for (std::string_view nome : nomes) {
        auto achado = mapa.find(dorvalen::texto::minusculas(nome));
        if (achado != mapa.end()) return achado->second;
    }
    return nullptr;
}

Json extrair_documentos(const Json& payload) {
    if (payload.is_array()) return payload;
    const Json* lista =
        _pega(payload, {"LoteDFe", "loteDFe", "lote", "documentos", "DocumentosFiscais", "listaDFe", "dfe", "DFe"});
    // The first name found decides even when its value is null: {"lote": null, "dfe": [...]} gives
    // an empty list.
    if (!lista || lista->is_null()) return Json::array();
    if (lista->is_object()) return Json::array({*lista});
    return *lista;
}

XmlEntrada _extrair_xml(const Json& doc, std::string& xml) {
    // Cleared first, so a failure never leaves the text of an earlier entry behind.
    xml.clear();
    const Json* valor = _pega(doc, {"ArquivoXml", "arquivoXml", "documentoXml", "xml", "conteudo", "arquivo", "nsuXml"});
    if (!valor || !verdadeiro(*valor) || !valor->is_string()) return XmlEntrada::ausente;
    auto bytes = _b64_decodificar(valor->get_ref<const std::string&>());
    if (!bytes) return XmlEntrada::danificado;
    if (!_parece_gzip(*bytes)) {
        // Plain XML is accepted as it is; bytes XML can never hold are damage.
        if (!_pode_ser_texto_xml(*bytes)) return XmlEntrada::danificado;
        xml = dorvalen::texto::utf8_reparar(*bytes);
        return XmlEntrada::ok;
    }
    std::string descomprimido;
    switch (_gunzip(*bytes, descomprimido)) {
        case Gunzip::ok: break;
        case Gunzip::grande_demais: return XmlEntrada::grande_demais;
        case Gunzip::invalido: return XmlEntrada::danificado;
    }
    xml = dorvalen::texto::utf8_reparar(descomprimido);
    return XmlEntrada::ok;
}

std::optional<std::string> extrair_xml(const Json& doc) {
    std::string xml;
    // An XML that decodes to an empty text is still ok, and comes back as "" rather than nothing.
    if (_extrair_xml(doc, xml) != XmlEntrada::ok) return std::nullopt;
    return xml;
}

NsuEntrada _ler_nsu_entrada(const Json& doc) {
    NsuEntrada r;
    const Json* v = _pega(doc, {"nsu", "NSU"});
    if (!v) return r;
    bool estouro = false;
    std::optional<long long> n = inteiro_nsu(*v, estouro);
    // -1, 1000000000000000 (16 digits) and a number past 64 bits all land here; a text such as
    // "abc" does not, and stays `ausente`.
    if (estouro || (n && (*n < 0 || *n > NSU_MAXIMO))) {
        r.estado = NsuEntrada::Estado::fora;
        // A text comes from the page and may be long, so just its start is kept, prepared for the
        // log.
        r.texto = v->is_string() ? _para_log(_primeiros(v->get_ref<const std::string&>(), 40)) : v->dump();
        return r;
    }
    if (!n) return r;
    r.estado = NsuEntrada::Estado::ok;
    r.valor = *n;
    DORVALEN_ASSERT(nsu_valido(r.valor) && "an entry read as ok holds an NSU of 15 digits at most");
    return r;
}

std::optional<long long> _nsu_da_entrada(const Json& doc) {
    const Json* v = _pega(doc, {"nsu", "NSU"});
    if (!v) return std::nullopt;
    bool estouro = false;
    // The overflow flag is dropped and no range is checked: -5 comes back as -5, and a number past
    // 64 bits as nothing.
    return inteiro_nsu(*v, estouro);
}

}  // namespace nfse_core
