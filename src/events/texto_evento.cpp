#include "events/texto_evento.hpp"
#include "events/texto_evento_interno.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <algorithm>

#include "base/identificadores.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "config/registros.hpp"

namespace nfse_core {

namespace tx = dorvalen::texto;

const std::vector<EventoNfe>& EVENTOS_NFE() {
    static const std::vector<EventoNfe> t = {
        {"210210", "Ciencia da Operacao", "Ciência"},
        {"210200", "Confirmacao da Operacao", "Confirmada"},
        {"210220", "Desconhecimento da Operacao", "Desconhecida"},
        {"210240", "Operacao nao Realizada", "Não realizada"},
    };
    return t;
}

const EventoNfe& evento_nfe(std::string_view codigo) {
    for (const auto& e : EVENTOS_NFE()) {
        if (e.codigo == codigo) return e;
    }
    throw ErroCodigoDesconhecido("Evento de NF-e desconhecido: " + std::string(codigo));
}

std::string _agora_iso_brasilia() {
    using namespace std::chrono;
    const auto agora = floor<seconds>(dorvalen::relogio::agora()) - hours(3);
    const std::time_t t = system_clock::to_time_t(agora);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d-03:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string _xml_esc(std::string_view t) {
    std::string r;
    r.reserve(t.size());
    for (char c : t) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            default: r += c;
        }
    }
    return r;
}

std::string _limpa_just(const std::optional<std::string>& t) {
    if (!t || t->empty()) return "";
    std::string r;
    bool espaco = false;
    std::size_t n = 0;
    std::size_t i = 0;
    const std::string_view s = *t;
    while (i < s.size() && n < 255) {
        const std::size_t inicio = i;
        const char32_t c = tx::utf8_proximo(s, i);
        if (tx::eh_espaco(c)) {
            espaco = !r.empty();
            continue;
        }
        if (espaco) {
            r += ' ';
            ++n;
            espaco = false;
            if (n >= 255) break;
        }
        r.append(s.substr(inicio, i - inicio));
        ++n;
    }
    return r;
}

std::size_t _tamanho(std::string_view t) { return tx::utf8_tamanho(t); }

std::string _tag(std::string_view nome, std::string_view conteudo) {
    std::string r;
    r.reserve(nome.size() * 2 + conteudo.size() + 5);
    r.append("<").append(nome).append(">").append(conteudo).append("</").append(nome).append(">");
    return r;
}

std::string _chave_do_evento(std::string_view chave) {
    const std::string n = dorvalen::ChaveAcesso::normalizar(chave);
    const auto letra_ou_digito = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    const bool forma = (n.size() == 44 || n.size() == 50) && std::all_of(n.begin(), n.end(), letra_ou_digito);
    return forma ? n : tx::so_digitos(chave);
}

std::string _doc_do_autor(std::string_view doc) { return configuracao::chave_documento(doc); }

std::pair<std::string, std::string> montar_infevento_nfe(std::string_view chave, std::string_view doc,
                                                          std::string_view tp_amb, std::string_view tp_evento,
                                                          const std::optional<std::string>& xjust) {
    const std::string ch = _chave_do_evento(chave);
    const std::string d = _doc_do_autor(doc);
    const EventoNfe& ev = evento_nfe(tp_evento);
    const std::string id = "ID" + ev.codigo + ch + "01";
    std::string det = _tag("descEvento", ev.descricao);
    if (ev.codigo == "210240") {
        const std::string j = _limpa_just(xjust);
        if (_tamanho(j) < 15) throw ErroEventoValor("A justificativa precisa ter de 15 a 255 caracteres.");
        det += _tag("xJust", _xml_esc(j));
    }
    std::string inf = "<infEvento Id=\"" + id + "\">";
    inf += _tag("cOrgao", "91");
    inf += _tag("tpAmb", _xml_esc(tp_amb));
    inf += _tag(d.size() == 14 ? "CNPJ" : "CPF", d);
    inf += _tag("chNFe", ch);
    inf += _tag("dhEvento", _agora_iso_brasilia());
    inf += _tag("tpEvento", ev.codigo);
    inf += _tag("nSeqEvento", "1");
    inf += _tag("verEvento", "1.00");
    inf += "<detEvento versao=\"1.00\">" + det + "</detEvento>";
    inf += "</infEvento>";
    return {id, inf};
}

}  // namespace nfse_core
