/*
 * Decides whether an XML document is a fiscal event and, if so, fills an EventoFiscal from it. The
 * text overload parses and hands over to the document overload, which first checks the root name
 * or an infPedReg element, then takes the model from the key element it finds and reads the rest
 * by element name. id(), cancela() and rotulo() work from those fields alone.
 */
#include "store/eventos.hpp"

#include "store/busca_xml.hpp"
#include "store/formatadores.hpp"
#include "base/texto.hpp"

#include <algorithm>
#include <array>

namespace nfse_core {

namespace txt = dorvalen::texto;

namespace {

// Roots of the NF-e and CT-e event layouts and of the distribution service's
// event summary.
constexpr std::array<std::string_view, 8> RAIZES_EVENTO = {
    "procEventoNFe", "resEvento", "evento", "envEvento", "retEvento", "procEventoCTe", "eventoCTe", "retEventoCTe",
};

std::string sem_zeros(std::string s) {
    s = txt::so_digitos(s);
    const auto p = s.find_first_not_of('0');
    // No digits and all zeros both give npos above, so emptiness is tested first: "" gives "1",
    // "000" gives "0", "003" gives "3".
    if (s.empty()) return "1";  // the first event of a type when none is written
    return p == std::string::npos ? std::string("0") : s.substr(p);
}

// The eNNNNNN block of a national NFS-e event request names its type.
std::string tipo_do_bloco(const dorvalen::xml::Elemento& inf) {
    for (const auto& f : inf.filhos()) {
        const std::string_view n = f.nome_local();
        // The length test comes first so that n[0] exists; "e101101" yields "101101", and the
        // first child that fits wins.
        if (n.size() == 7 && n[0] == 'e' && std::all_of(n.begin() + 1, n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::string(n.substr(1));
        }
    }
    return {};
}

}  // namespace

// An empty type leaves two underscores side by side, as in "<key>__1".
std::string EventoFiscal::id() const { return chave + "_" + tipo_evento + "_" + sequencia; }

bool EventoFiscal::cancela() const {
    if (modelo == "NFSE") {
        return tipo_evento == "101101" || tipo_evento == "105102" || tipo_evento == "105104" || tipo_evento == "305101";
    }
    if (modelo == "NFE") return tipo_evento == "110111" || tipo_evento == "110112";
    // CTE and any other model, the empty one included, count 110111 alone.
    return tipo_evento == "110111";
}

std::string EventoFiscal::rotulo() const {
    std::string r = "Evento";
    if (!tipo_evento.empty()) r += " " + tipo_evento;
    if (!descricao.empty()) r += " \u2014 " + descricao;
    if (resumo) r += " (resumo)";
    return r;
}

std::optional<EventoFiscal> reconhecer_evento(const dorvalen::xml::Documento& doc) {
    const Elemento raiz = doc.raiz();
    const std::string_view local = raiz.nome_local();
    const Elemento inf_nfse = raiz.achar("infPedReg");
    const bool raiz_evento =
        std::find(RAIZES_EVENTO.begin(), RAIZES_EVENTO.end(), local) != RAIZES_EVENTO.end() || local == "pedRegEvento";
    if (!raiz_evento && !inf_nfse) return std::nullopt;

    EventoFiscal ev;
    // The first key element found fixes the model; if its text normalises to nothing, the later
    // names are not tried.
    if (auto k = _acha_texto(raiz, "chNFe")) {
        ev.modelo = "NFE";
        ev.chave = chave_normalizada(*k);
    } else if (auto c = _acha_texto(raiz, "chCTe")) {
        ev.modelo = "CTE";
        ev.chave = chave_normalizada(*c);
    } else if (auto n = _acha_texto(raiz, "chNFSe")) {
        ev.modelo = "NFSE";
        ev.chave = chave_nfse_normalizada(*n);
    }
    // Without a key, id() would be the same for events of different documents.
    if (ev.chave.empty()) return std::nullopt;

    ev.tipo_evento = txt::so_digitos(_acha_texto(raiz, "tpEvento").value_or(""));
    if (ev.tipo_evento.empty() && inf_nfse) ev.tipo_evento = tipo_do_bloco(inf_nfse);
    // A missing sequence becomes "1" here, so id() still ends in a number.
    ev.sequencia = sem_zeros(_acha_primeiro_texto(raiz, {"nSeqEvento", "nPedRegEvento"}).value_or(""));
    ev.descricao = _acha_primeiro_texto(raiz, {"descEvento", "xEvento", "xDesc"}).value_or("");
    ev.data = _acha_primeiro_texto(raiz, {"dhEvento", "dhProc", "dhRegEvento", "dhRecbto"}).value_or("");
    ev.cnpj_autor = doc_normalizado(_acha_primeiro_texto(raiz, {"CNPJAutor", "CPFAutor", "CNPJ", "CPF"}).value_or(""));
    ev.resumo = local == "resEvento";
    return ev;
}

std::optional<EventoFiscal> reconhecer_evento(std::string_view xml) {
    const auto doc = txt::utf8_valido(xml) ? dorvalen::xml::Documento::ler(xml) : dorvalen::xml::Documento::ler_bytes(xml);
    if (!doc) return std::nullopt;
    return reconhecer_evento(*doc);
}

}  // namespace nfse_core
