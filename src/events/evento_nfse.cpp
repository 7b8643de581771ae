/*
 * Registers the taker's confirmation or rejection of an NFS-e with the national service, as signed
 * XML inside a JSON body. manifestar_nfse checks the key and environment, opens the session and
 * makes up to two rounds. A round builds the request with montar_pedreg_nfse, signs, compresses
 * and encodes it, posts it, and reads either the registered event or the errors that _erros_sefin
 * collects. The second round words the description differently and runs only when the service
 * objected to the first. A newly registered event is marked in the store if a folder was given.
 */
#include "events/evento_nfse.hpp"
#include "events/evento_nfse_interno.hpp"

#include <regex>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include "base/texto.hpp"
#include "config/ajustes.hpp"
#include "download/documentos_baixados.hpp"
#include "events/assinatura.hpp"
#include "events/assinatura_interno.hpp"
#include "events/sessao_evento.hpp"
#include "events/texto_evento.hpp"
#include "events/texto_evento_interno.hpp"
#include "store/armazenamento.hpp"

namespace nfse_core {

namespace tx = dorvalen::texto;
using Json = nlohmann::ordered_json;

// For each event code, the long description and then the short one; montar_pedreg_nfse picks by
// curto. A new code here also needs its own branch there, since whatever isn't 203206 is written
// as e203202.
const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& XDESC_NFSE() {
    static const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> t = {
        {"203202", {"Manifestação de NFS-e - Confirmação do Tomador", "Confirmação do Tomador"}},
        {"203206", {"Manifestação de NFS-e - Rejeição do Tomador", "Rejeição do Tomador"}},
    };
    return t;
}

// A rejection is built only with one of these codes, compared as exact text, so "09" doesn't pass
// for "9".
const std::vector<std::pair<std::string, std::string>>& MOTIVOS_REJEICAO_NFSE() {
    static const std::vector<std::pair<std::string, std::string>> t = {
        {"1", "NFS-e em duplicidade"},
        {"2", "NFS-e já emitida pelo tomador"},
        {"3", "Não ocorrência do fato gerador"},
        {"4", "Erro quanto à responsabilidade tributária"},
        {"5", "Erro quanto ao valor do serviço, deduções, serviço prestado ou data do fato gerador"},
        {"9", "Outros"},
    };
    return t;
}

configuracao::EnderecosServico SEFIN() { return ajustes::sefin().mais("/SefinNacional"); }

namespace {

// Letters and numbers of `doc` (Unicode sense), upper-cased.
std::string autor(std::string_view doc) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(doc.data(), static_cast<int32_t>(doc.size())));
    icu::UnicodeString so;
    // The walk goes by code point, not by UTF-16 unit, so that a character stored as a surrogate
    // pair is classified whole. Punctuation is dropped: "12.345.678/0001-95" becomes
    // "12345678000195".
    for (int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        const int8_t tipo = u_charType(c);
        if (u_isalpha(c) || tipo == U_DECIMAL_DIGIT_NUMBER || tipo == U_LETTER_NUMBER || tipo == U_OTHER_NUMBER) {
            so.append(c);
        }
        i = u.moveIndex32(i, 1);
    }
    so.toUpper(icu::Locale::getRoot());
    std::string r;
    so.toUTF8String(r);
    return r;
}

// Strings come out without the quotes that dump() would add; other values give their JSON text, so
// the number 845 becomes "845".
std::string texto_json(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

bool falso(const Json& v) {
    return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0) ||
           (v.is_string() && v.get<std::string>().empty()) || ((v.is_array() || v.is_object()) && v.empty());
}

std::string codificar_segmento(std::string_view s) { return dorvalen::texto::codificar_percentual(s, "-_.~"); }

bool contem(std::string_view s, std::string_view parte) { return s.find(parte) != std::string_view::npos; }

}  // namespace

std::pair<std::string, std::string> montar_pedreg_nfse(std::string_view chave, std::string_view doc,
                                                        std::string_view tp_amb, std::string_view codigo,
                                                        const std::optional<std::string>& cmotivo,
                                                        const std::optional<std::string>& xmotivo, bool curto) {
    const std::string ch = tx::strip(chave);
    const std::string aut = autor(doc);
    // The signature refers to this Id, so it is returned along with the text. With a 50-character
    // key it has 3 + 50 + 6 = 59 characters.
    const std::string id = "PRE" + ch + std::string(codigo);
    const auto& descs = XDESC_NFSE();
    const auto d = std::find_if(descs.begin(), descs.end(), [&](const auto& p) { return p.first == codigo; });
    if (d == descs.end()) throw ErroCodigoDesconhecido("Evento de NFS-e desconhecido: " + std::string(codigo));
    const std::string& desc = curto ? d->second.second : d->second.first;
    std::string grupo;
    if (codigo == "203206") {
        const std::string motivo = cmotivo.value_or("");
        const auto& ms = MOTIVOS_REJEICAO_NFSE();
        if (std::none_of(ms.begin(), ms.end(), [&](const auto& m) { return m.first == motivo; })) {
            throw ErroEventoValor("Escolha o motivo da rejeição.");
        }
        const std::string detalhe = _limpa_just(xmotivo);
        const std::size_t n = _tamanho(detalhe);
        // Reason 9 must come with a text of at least 15 characters after cleaning. For the other
        // reasons the text is optional and a shorter one is left out: reason 1 with 10 characters
        // sends no xMotivo and raises nothing.
        if (motivo == "9" && n < 15) throw ErroEventoValor("Para 'Outros', descreva o motivo (15 a 255 caracteres).");
        grupo = "<e203206>" + _tag("xDesc", desc) + _tag("cMotivo", motivo);
        if (n >= 15) grupo += _tag("xMotivo", _xml_esc(detalhe));
        grupo += "</e203206>";
    } else {
        grupo = "<e203202>" + _tag("xDesc", desc) + "</e203202>";
    }
    std::string s = std::string("<pedRegEvento xmlns=\"") + NS_NFSE + "\" versao=\"1.01\">";
    s += "<infPedReg Id=\"" + _xml_esc(id) + "\">";
    s += _tag("tpAmb", _xml_esc(tp_amb));
    s += _tag("verAplic", "Dorvalen");
    s += _tag("dhEvento", _agora_iso_brasilia());
    s += _tag(tx::utf8_tamanho(aut) == 14 ? "CNPJAutor" : "CPFAutor", _xml_esc(aut));
    s += _tag("chNFSe", _xml_esc(ch));
    s += grupo;
    s += "</infPedReg></pedRegEvento>";
    return {id, s};
}

std::vector<std::string> _erros_sefin(const Json& j) {
    std::vector<std::string> r;
    if (!j.is_object()) return r;
    Json v;
    // "erro" is used if it is present and not null, otherwise "erros". A single object is wrapped
    // into a list so that both shapes go through the same loop; any other value that isn't a list
    // gives an empty result.
    if (auto e = j.find("erro"); e != j.end() && !e->is_null()) {
        v = *e;
    } else if (auto es = j.find("erros"); es != j.end()) {
        v = *es;
    }
    if (v.is_object()) v = Json::array({v});
    if (!v.is_array()) return r;
    for (const Json& item : v) {
        if (!item.is_object()) continue;
        std::map<std::string, Json> m;
        // Field names are lower-cased so that "Codigo" and "codigo" meet: {"Codigo": "E1",
        // "Descricao": "abc"} becomes "E1 abc".
        for (const auto& [nome, valor] : item.items()) m[tx::minusculas(nome)] = valor;
        auto campo = [&](const char* nome) { return m.count(nome) ? texto_json(m[nome]) : std::string(); };
        const std::string compl_ = m.count("complemento") && !falso(m["complemento"]) ? texto_json(m["complemento"]) : "";
        r.push_back(tx::strip(campo("codigo") + " " + campo("descricao") + " " + compl_));
    }
    return r;
}

std::string _gzip(std::string_view dados) {
    z_stream z{};
    // 15 is the largest window, and the added 16 asks zlib for a gzip wrapper instead of its own.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw dorvalen::Erro("Falha no gzip.");
    // deflateBound gives room for the whole output, so a single deflate with Z_FINISH is expected
    // to reach Z_STREAM_END, and any other outcome is an error. The buffer is cut to the bytes
    // written afterwards.
    std::string saida(deflateBound(&z, static_cast<uLong>(dados.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    z.next_out = reinterpret_cast<Bytef*>(saida.data());
    z.avail_out = static_cast<uInt>(saida.size());
    const int rc = deflate(&z, Z_FINISH);
    saida.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw dorvalen::Erro("Falha no gzip.");
    return saida;
}

// Spaces around the key or small letters make it fail, as nothing is trimmed or upper-cased first.
bool _chave_nfse_valida(std::string_view chave) {
    static const std::regex FORMA("^[0-9A-Z]{50}$");
    return std::regex_match(chave.begin(), chave.end(), FORMA);
}

dorvalen::Resultado manifestar_nfse(const configuracao::Empresa& emp, std::string_view chave, std::string_view codigo,
                                    const std::optional<std::string>& cmotivo,
                                    const std::optional<std::string>& xmotivo, const dorvalen::FuncaoLog& log,
                                    const std::filesystem::path& pasta, std::string_view id_doc) {
    const std::optional<configuracao::Ambiente> amb = emp.ambiente_escolhido(configuracao::Servico::eventos);
    // Only a well-formed national key goes into the address and the signed text.
    if (!_chave_nfse_valida(chave)) return {false, MSG_CHAVE_NFSE};
    // A malformed key comes back as a result, an unknown environment as an exception; both are
    // settled before the session is opened.
    if (!amb) throw ErroCodigoDesconhecido("Ambiente desconhecido: " + emp.ambiente_de(configuracao::Servico::eventos));
    const std::string url = SEFIN().de(*amb) + "/nfse/" + codificar_segmento(chave) + "/eventos";
    const std::string_view tp_amb = configuracao::tp_amb(*amb);

    SessaoAberta sessao;
    sessao.abrir(emp);
    const certificado::Cabecalhos headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    std::string ultima;
    int status = 0;
    bool registrado = false;
    // The request is built and signed again in each round, since the description and dhEvento lie
    // inside the signed element.
    for (bool curto : {false, true}) {
        const auto [id, documento] = montar_pedreg_nfse(chave, emp.cnpj, tp_amb, codigo, cmotivo, xmotivo, curto);
        const std::string assinado = _assinar_sha256_exc(documento, id, sessao.chave(), sessao.certificado());
        // The XML declaration is put on after signing, as it lies outside the signed element.
        // Base64 has no characters that JSON must escape, so the body can be joined by hand.
        const std::string corpo = "{\"pedidoRegistroEventoXmlGZipB64\": \"" +
                                  _b64(_gzip("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + assinado)) + "\"}";
        const certificado::Resposta r =
            sessao.sessao().post(url, corpo, headers, certificado::Limite(TEMPO_EVENTO));
        // A body that isn't JSON leaves this empty object in place, and the error text is then
        // made from the HTTP status and the start of the body.
        Json resposta = Json::object();
        try {
            resposta = r.json();
        } catch (const std::exception&) {
        }
        status = r.status_code();
        // Registered only with the registered event in hand: an empty body or a
        // proxy's page under a 2xx status is no registration.
        if (status < 300 && resposta.is_object()) {
            const auto ev = resposta.find("eventoXmlGZipB64");
            if (ev != resposta.end() && ev->is_string() && !ev->get<std::string>().empty()) {
                registrado = true;
                break;
            }
        }
        std::vector<std::string> erros = _erros_sefin(resposta);
        if (erros.empty()) erros.push_back("HTTP " + std::to_string(status) + ": " + _primeiros(r.text(), 200));
        ultima.clear();
        for (std::size_t i = 0; i < erros.size(); ++i) ultima += (i ? "; " : "") + erros[i];
        // A duplicate is looked for before the retry is considered, so it ends the call as a
        // success even in the first round.
        if (std::any_of(erros.begin(), erros.end(), [](const std::string& e) { return contem(e, "E0845"); })) {
            return {true, "Já estava registrada (E0845)."};
        }
        // Only a complaint about the description earns the second round; another error, or one met
        // in the second round, ends the loop with ultima as the message.
        if (!curto && (contem(ultima, "xDesc") || contem(ultima, "X800"))) {
            dorvalen::emitir(log, "[NFS-e] Validador recusou o texto do evento; tentando o formato alternativo…");
            continue;
        }
        break;
    }
    if (!registrado) return {false, ultima};
    // montar_pedreg_nfse has already turned away other codes, so anything but 203202 is 203206
    // here.
    const std::string rotulo = codigo == "203202" ? "Confirmada" : "Rejeitada";
    if (!pasta.empty()) {
        Armazenamento arm(pasta);
        try {
            arm.marcar_manifestado(chave, {}, rotulo, id_doc);
        } catch (...) {
            arm.fechar();
            throw;
        }
        arm.fechar();
    }
    return {true, rotulo + " (HTTP " + std::to_string(status) + ")"};
}

}  // namespace nfse_core
