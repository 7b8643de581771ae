#include "download/eventos_baixados.hpp"

#include <array>

#include "base/xml_leitor.hpp"
#include "download/documentos_baixados.hpp"
#include "store/busca_xml.hpp"

namespace nfse_core {

namespace {

// Roots of event documents: NF-e and CT-e events with their protocol, the
// distribution's event summary, and the national NFS-e event.
constexpr std::array<std::string_view, 8> RAIZES_EVENTO = {
    "procEventoNFe", "evento", "resEvento", "procEventoCTe", "eventoCTe", "procEventoNFSe", "pedRegEvento", "eventoNFSe"};

// Event codes that cancel the document: NF-e/CT-e 110111; NFS-e 101101
// (cancellation) and 105102 (cancellation by substitution).
bool cancela(std::string_view codigo) { return codigo == "110111" || codigo == "101101" || codigo == "105102"; }

bool seis_digitos(std::string_view s) {
    if (s.size() != 6) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::optional<EventoBaixado> ler_evento(std::string_view xml) {
    auto doc = dorvalen::xml::Documento::ler(xml);
    if (!doc) return std::nullopt;
    const dorvalen::xml::Elemento raiz = doc->raiz();
    const std::string_view nome = raiz.nome_local();
    bool eh_evento = false;
    for (std::string_view r : RAIZES_EVENTO) eh_evento = eh_evento || nome == r;
    if (!eh_evento) return std::nullopt;

    EventoBaixado ev;
    ev.raiz = std::string(nome);
    ev.chave = _acha_primeiro_texto(raiz, {"chNFe", "chCTe", "chNFSe"}).value_or("");
    ev.tipo_evento = _acha_texto(raiz, "tpEvento").value_or("");
    if (ev.tipo_evento.empty()) {
        // The national NFS-e event names its kind by an element "e" + code.
        raiz.percorrer([&](const dorvalen::xml::Elemento& e) {
            const std::string_view n = e.nome_local();
            if (n.size() == 7 && n[0] == 'e' && seis_digitos(n.substr(1))) {
                ev.tipo_evento = std::string(n.substr(1));
                return false;
            }
            return true;
        });
    }
    ev.cancelamento = cancela(ev.tipo_evento);
    return ev;
}

std::optional<std::string> linha_cancelamento(Armazenamento& arm, const EventoBaixado& ev,
                                              const std::string& empresa_cnpj) {
    if (!ev.cancelamento || ev.chave.empty()) return std::nullopt;
    FiltroNotas f;
    f.texto = ev.chave;
    f.empresa = empresa_cnpj;
    for (const Nota& n : arm.listar_notas(f, 20)) {
        if (n.chave.value_or("") != ev.chave) continue;
        const std::string numero = n.numero.value_or("").empty() ? "?" : *n.numero;
        std::string emitente = n.nome_prestador.value_or("");
        if (emitente.empty()) emitente = n.cnpj_prestador.value_or("");
        return _para_log("[aviso] Cancelamento recebido (evento " + ev.tipo_evento + "): " + n.tipo.value_or("") +
                         " nº " + numero + " de " + emitente + " (chave " + ev.chave + ") foi cancelada.");
    }
    return std::nullopt;
}

std::string com_eventos(std::string linha, std::int64_t eventos) {
    if (eventos <= 0) return linha;
    if (!linha.empty() && linha.back() == '.') linha.pop_back();
    return linha + ", " + std::to_string(eventos) + " evento(s).";
}

}  // namespace nfse_core
