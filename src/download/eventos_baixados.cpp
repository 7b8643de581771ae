/*
 * Files one downloaded fiscal event and writes its log lines, then lets the closing line of a pass
 * carry the event count.
 */
#include "download/eventos_baixados.hpp"

#include "download/documentos_baixados.hpp"

namespace nfse_core {

void arquivar_evento_baixado(Armazenamento& arm, std::int64_t nsu, const EventoFiscal& ev, std::string_view xml,
                             const std::string& empresa_cnpj, const FuncaoLog& log) {
    const auto cancelado = arm.documento_cancelado(ev, empresa_cnpj);
    // The filing comes before both log lines, so an exception from it leaves no line claiming an
    // event that was not stored.
    arm.arquivar_evento(nsu, ev, xml, empresa_cnpj, log);
    if (cancelado) {
        const std::string numero = cancelado->numero.empty() ? "?" : cancelado->numero;
        const std::string& emitente =
            cancelado->nome_emitente.empty() ? cancelado->cnpj_emitente : cancelado->nome_emitente;
        emitir(log, _para_log("[aviso] Cancelamento recebido (evento " + ev.tipo_evento + "): " + cancelado->tipo +
                              " nº " + numero + " de " + emitente + " (chave " + ev.chave + ") foi cancelada."));
    }
    emitir(log, _para_log("  ✓ NSU " + std::to_string(nsu) + " — " + ev.rotulo() + " (chave " + ev.chave + ")"));
}

std::string com_eventos(std::string linha, std::int64_t eventos) {
    if (eventos <= 0) return linha;
    // The final period goes first so the count joins the sentence: "Total: 5." with 2 events
    // becomes "Total: 5, 2 evento(s).".
    if (!linha.empty() && linha.back() == '.') linha.pop_back();
    return linha + ", " + std::to_string(eventos) + " evento(s).";
}

}  // namespace nfse_core
