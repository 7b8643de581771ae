/*
 * Drives a download on two levels: an outer walk over the companies sharing one store, and an
 * inner loop that asks for one company's pages turn by turn. A company's work opens a VoltaNsu per
 * page, which moves from asking to filing to confirmed and limits how far the checkpoint may go.
 * Entries out of NSU order are detected per page so that the checkpoint stays behind them. Errors
 * thrown by one company's loop are logged and the walk goes on to the next.
 */
#include "download/lote_download.hpp"

#include <algorithm>
#include <chrono>
#include <ios>

#include "download/diagnostico.hpp"
#include "download/documentos_baixados.hpp"
#include "download/eventos_baixados.hpp"
#include "download/nfse_download.hpp"
#include "download/nfse_download_interno.hpp"
#include "download/saude_download.hpp"
#include "store/banco.hpp"
#include "base/afirmacao.hpp"
#include "base/relogio.hpp"

namespace nfse_core {

// The switch has no default, so "?" is reached only by a value outside the enumerators.
const char* nome_fim(FimLaco f) {
    switch (f) {
        case FimLaco::em_dia: return "em_dia";
        case FimLaco::concluido: return "concluido";
        case FimLaco::sem_avanco: return "sem_avanco";
        case FimLaco::recusado: return "recusado";
        case FimLaco::falhou: return "falhou";
        case FimLaco::danificado: return "danificado";
        case FimLaco::parado: return "parado";
        case FimLaco::limite: return "limite";
    }
    return "?";
}

void VoltaNsu::abrir_pagina() {
    DORVALEN_ASSERT(estado_ == Estado::pedindo && "a page is opened once, after its answer was judged");
    estado_ = Estado::arquivando;
}

void VoltaNsu::tratou(std::int64_t nsu) {
    DORVALEN_ASSERT(estado_ == Estado::arquivando && "entries are filed only while their page is open");
    // Keeps the maximum, so a lower NSU handled later does not pull the mark back: 103 and then
    // 101 leaves 103.
    if (!tratado_ || nsu > *tratado_) tratado_ = nsu;
}

// With nothing handled yet this is the NSU asked for, so a page whose first entry fails leaves the
// checkpoint where it was.
std::int64_t VoltaNsu::ate_onde() const { return std::max(pedido_, tratado_.value_or(pedido_)); }

std::int64_t VoltaNsu::ponto(std::int64_t alvo, bool sem_documentos) const {
    DORVALEN_ASSERT(estado_ == Estado::arquivando && "a checkpoint is written only by its open page");
    DORVALEN_ASSERT(alvo >= pedido_ && "the checkpoint never moves back");
    // Equality is allowed: a page that brought no progress writes the same value again.
    DORVALEN_ASSERT((sem_documentos || alvo <= ate_onde()) &&
                    "the checkpoint never passes what the page filed or deliberately skipped");
    return alvo;
}

void VoltaNsu::fechar_pagina() {
    DORVALEN_ASSERT(estado_ == Estado::arquivando && "only an open page is closed");
    estado_ = Estado::confirmada;
}

// A limit of zero or less runs no turn and returns limite at once. The pause also follows the last
// allowed turn, before limite is returned.
FimLaco percorrer_nsu(const QuadroLaco& q, const std::function<std::optional<FimLaco>(int n)>& volta) {
    for (int n = 1; n <= q.max_requisicoes; ++n) {
        if (q.deve_parar && q.deve_parar()) return FimLaco::parado;
        if (std::optional<FimLaco> fim = volta(n)) return *fim;
        dorvalen::relogio::dormir(std::chrono::duration<double>(q.intervalo));
    }
    return FimLaco::limite;
}

// Two passes, one from each end. Asked from 100, the page 101, 5000, 102 marks 5000 as
// acima_do_seguinte with reference 102, while 101 and 102 follow; the page 101, 5000 marks 5000 as
// salto with reference 101, since 4899 exceeds the limit of 1000.
std::vector<PosicaoNsu> ordem_pagina(const std::vector<std::optional<std::int64_t>>& nsus, std::int64_t pedido) {
    std::vector<PosicaoNsu> r(nsus.size());
    // The smallest NSU above `pedido` from each entry on.
    std::vector<std::optional<std::int64_t>> menor_adiante(nsus.size() + 1);
    // Filled from the end, with one extra empty slot, so that slot i + 1 holds the smallest NSU
    // after entry i and the last entry has nothing to compare with.
    for (std::size_t i = nsus.size(); i-- > 0;) {
        menor_adiante[i] = menor_adiante[i + 1];
        if (nsus[i] && *nsus[i] > pedido && (!menor_adiante[i] || *nsus[i] < *menor_adiante[i]))
            menor_adiante[i] = nsus[i];
    }
    std::optional<std::int64_t> anterior;  // the last entry in order above `pedido`
    for (std::size_t i = 0; i < nsus.size(); ++i) {
        if (!nsus[i] || *nsus[i] <= pedido) continue;
        const std::int64_t v = *nsus[i];
        // Tested before the jump, so an entry that is both too high and far away is reported
        // against the one that follows it. Equal NSUs pass, because only a strictly greater one is
        // out of order.
        if (menor_adiante[i + 1] && v > *menor_adiante[i + 1]) {
            r[i] = {OrdemNsu::acima_do_seguinte, *menor_adiante[i + 1]};
        } else if (anterior && v - *anterior > SALTO_MAXIMO_PAGINA) {
            r[i] = {OrdemNsu::salto, *anterior};
        } else {
            // Only entries in order move the reference. After 101 and a jump to 5000, an entry
            // 5001 is still measured from 101 and is a jump too.
            anterior = v;
        }
    }
    return r;
}

std::string texto_redirecionamento(int status, const std::string& destino) {
    return "O serviço redirecionou a consulta para outro endereço (HTTP " + std::to_string(status) +
           (destino.empty() ? std::string() : ": " + destino) +
           "), que não é seguido. Confira o endereço do serviço e se há um proxy ou portal de rede no caminho.";
}

// Expects an entry already judged out of order; any state other than acima_do_seguinte gets the
// jump wording.
std::string aviso_ordem(std::int64_t nsu, const PosicaoNsu& p) {
    if (p.ordem == OrdemNsu::acima_do_seguinte) {
        return "[aviso] NSU " + std::to_string(nsu) + " fora da ordem da página (a seguir vem o NSU " +
               std::to_string(p.referencia) + "); o ponto de retomada não passa dele.";
    }
    return "[aviso] NSU " + std::to_string(nsu) + " salta para longe do NSU " + std::to_string(p.referencia) +
           " que o precede na página; o ponto de retomada não passa dele.";
}

std::int64_t contagem_danificado(Armazenamento& arm, const std::string& cnpj, const std::string& chave,
                                 std::int64_t nsu) {
    const std::string chave_nsu = chave + "_danificado";
    const std::string chave_vezes = chave + "_danificado_vezes";
    std::int64_t vezes = 1;
    // The count grows only for the same NSU: with 57 stored at 2 runs, another failure of 57 gives
    // 3, while a failure of 60 starts again at 1.
    if (arm.get_ultimo_nsu(cnpj, chave_nsu) == nsu) vezes = arm.get_ultimo_nsu(cnpj, chave_vezes) + 1;
    arm.set_ultimo_nsu(cnpj, chave_nsu, nsu);
    arm.set_ultimo_nsu(cnpj, chave_vezes, vezes);
    return vezes;
}

// The casts also match derived types. Running out of memory counts as local as well, so it is not
// blamed on the company or the service.
bool falha_local(const std::exception& e) {
    return dynamic_cast<const ErroArmazenamento*>(&e) || dynamic_cast<const banco::ErroBanco*>(&e) ||
           dynamic_cast<const Armazenamento::ErroLote*>(&e) ||
           dynamic_cast<const std::filesystem::filesystem_error*>(&e) ||
           dynamic_cast<const std::ios_base::failure*>(&e) || dynamic_cast<const std::bad_alloc*>(&e);
}

ResultadoLote percorrer_empresas(const std::vector<configuracao::Empresa>& empresas,
                                 const std::filesystem::path& pasta, const PasseDownload& passe,
                                 const FuncaoLog& log_cb, const FuncaoParar& deve_parar) {
    // Its first opening by this version tells which rows it filed again.
    Armazenamento arm(pasta, log_cb);
    FechaArmazenamento fecha{arm};
    auto log = [&](const std::string& linha) { emitir(log_cb, linha); };
    ResultadoLote r;
    // The companies the pass reached: those left untouched after a stop do
    // not count (skipped and failed ones do, they were looked at).
    std::size_t processadas = 0;

    for (const auto& emp : empresas) {
        if (deve_parar && deve_parar()) {
            log("Interrompido pelo usuário.");
            break;
        }
        // Counted before the checks, so a company that preparar passes over is still included in
        // the closing line.
        ++processadas;
        const std::string nome = emp.nome_ou_documento();
        std::optional<TrabalhoEmpresa> t = passe.preparar(emp, nome);
        if (!t) continue;
        log(t->cabecalho);

        bool parar = false;
        auto sess = _abrir_sessao_lote(emp, t->prefixo_sessao, log_cb, parar);
        // Leaves the walk but not the function, so the pending records and the total line below
        // are still written.
        if (parar) break;
        if (!sess) continue;
        try {
            const ContagemEmpresa c = t->baixar(*sess, arm);
            // Reached only when the loop returns: a company whose loop throws adds nothing to the
            // totals, even if it had filed documents before.
            r.total += c.salvos;
            r.eventos += c.eventos;
        } catch (const std::exception& e) {
            const std::string texto = nome + ": " + _para_log(e.what());
            log("[ERRO] " + texto);
            // Other errors stay as the log line above; only local ones reach the result and the
            // recorded service state.
            if (falha_local(e)) {
                r.falhas_locais.push_back(texto);
                // A local failure: recorded here, nothing for the shared beacon.
                saude_download().registrar(pasta, passe.servico, ESTADO_ATENCAO,
                                           "Falha ao gravar os documentos: " + _para_log(e.what()), false);
            }
        }
        // Placed after the catch, so the session is closed whether the loop returned or threw.
        _fechar_sessao(sess.get());
        // Records the loop repeated without rewriting the file reach it now.
        diagnostico::gravar_pendentes(pasta);
    }
    diagnostico::gravar_pendentes(pasta);  // a pass cut short by a stop
    log(com_eventos(passe.linha_total(r.total, processadas), r.eventos));
    return r;
}

}  // namespace nfse_core
