#pragma once
// The shape both downloads share: the batch that walks the companies and the
// NSU loop that walks one company's pages.
//
// HOW AN NSU LOOP RUNS AND ENDS
//
// A loop (baixar for NFS-e, baixar_dfe for NF-e/CT-e) goes request by request:
//
//   start: checkpoint read
//     -> stop test -> request -> answer judged -> documents filed
//     -> checkpoint written -> advance test -> pause -> (next request)
//
// percorrer_nsu() owns the frame (stop test, request count, pause); the loop
// gives it one turn per request. A turn either lets the loop go on (the
// checkpoint moved forward; the frame pauses and asks again) or ends it in
// one of the states below, each of which fixes what the loop leaves behind:
//
//   em_dia       The service says nothing is new (NFS-e 404, cStat 137).
//                Recorded "ok"/"Em dia"; checkpoint untouched by this request.
//   concluido    A page brought the rest: cStat 138 with ultNSU at maxNSU or
//                without documents, an NFS-e page without documents or an
//                empty body. Checkpoint written by that page.
//   sem_avanco   A page that did not move the checkpoint forward. Written
//                with the unchanged value; asking again would repeat it.
//   recusado     The service refused: HTTP 4xx, cStat 656 or another code.
//                Recorded "atencao" where the service answered in its own
//                terms; checkpoint untouched.
//   falhou       The exchange failed, the service failed (5xx) or its answer
//                could not be read. Recorded by the cause; checkpoint
//                untouched by this request.
//   danificado   A document of the page could not be decoded. Documents before
//                it are filed, the checkpoint stops right before it and the
//                next run asks for it again (see contagem_danificado).
//   parado       The user asked to stop before a request. Nothing sent,
//                nothing recorded by this turn.
//   limite       Every allowed request was made and each let the loop go on.
//                Checkpoint at the last page; the next run goes on from it.
//
// THE STATES OF ONE TURN (VoltaNsu)
//
//   pedindo     The request for the page after the checkpoint `pedido` is
//               made and its answer judged. Nothing of the page is filed.
//   arquivando  The page's documents are filed in its order, inside the
//               page's store batch. `tratado` is the highest NSU of an entry
//               in order that was filed or deliberately skipped (given up
//               when damaged, too large, without XML, of a kind not filed).
//   confirmada  The page's batch and checkpoint are written: nothing more of
//               the page is filed.
//
//   pedindo --abrir_pagina--> arquivando --fechar_pagina--> confirmada
//
// Each step of a loop asserts the state it runs in, and every checkpoint a
// page writes goes through ponto(), which asserts the rule the loop rests
// on: the checkpoint never moves back, and never passes what the page filed
// or deliberately skipped (only an NF-e/CT-e page without documents moves it
// to the service's ultNSU).
//
// A store failure (filing, checkpoint) is no state: it leaves the loop as an
// exception, the page's checkpoint is not written, and the batch records the
// service "atencao" with the reason (whatever the last answer was, nothing
// was stored) and reports it as a failure of the run
// (ResultadoLote::falhas_locais).
//
// HOW A BATCH WALKS THE COMPANIES
//
// percorrer_empresas() opens one store, then for each company in order:
// stop test -> the pass's own checks (each failing check logs its line and
// passes the company over) -> header line -> session -> the company's loop
// -> session closed; and the pass's total line at the end, however the walk
// ended. A missing HTTPS/PKCS#12 support ends the walk.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificates/sessao.hpp"
#include "config/registros.hpp"
#include "store/armazenamento.hpp"

namespace nfse_core {

enum class FimLaco { em_dia, concluido, sem_avanco, recusado, falhou, danificado, parado, limite };

// The name of a state, for messages and tests.
const char* nome_fim(FimLaco f);

struct QuadroLaco {
    int max_requisicoes = 1;
    double intervalo = 0.0;  // seconds of pause after each turn that goes on
    FuncaoParar deve_parar{};
};

// Runs turns 1..max_requisicoes: before each, the stop test (parado); a turn
// that returns a state ends the loop with it; one that returns nothing is
// followed by the pause. After the last allowed turn went on: limite.
FimLaco percorrer_nsu(const QuadroLaco& q, const std::function<std::optional<FimLaco>(int n)>& volta);

// One turn of an NSU loop, in the states above.
class VoltaNsu {
public:
    enum class Estado { pedindo, arquivando, confirmada };

    explicit VoltaNsu(std::int64_t pedido) : pedido_(pedido) {}

    Estado estado() const { return estado_; }
    bool em(Estado e) const { return estado_ == e; }
    std::int64_t pedido() const { return pedido_; }

    // pedindo -> arquivando: the page's documents are about to be filed.
    void abrir_pagina();
    // arquivando: an entry in the page's order filed or deliberately skipped.
    void tratou(std::int64_t nsu);
    // The highest such NSU, nothing when none.
    const std::optional<std::int64_t>& tratado() const { return tratado_; }
    // The same, never below the NSU asked.
    std::int64_t ate_onde() const;
    // arquivando: the checkpoint the page writes, `alvo`, asserted against
    // the rule above (`sem_documentos`: a page that listed no document, moved
    // by the service's own mark); returns it.
    std::int64_t ponto(std::int64_t alvo, bool sem_documentos = false) const;
    // arquivando -> confirmada.
    void fechar_pagina();

private:
    Estado estado_ = Estado::pedindo;
    std::int64_t pedido_;
    std::optional<std::int64_t> tratado_;
};

// NSUs of both services have at most 15 decimal digits.
inline constexpr std::int64_t NSU_MAXIMO = 999'999'999'999'999;
inline bool nsu_valido(std::int64_t n) { return n >= 0 && n <= NSU_MAXIMO; }

// The services hand out a party's documents in NSU order from the one asked.
// An entry of a page above an entry that follows it, or far past the entry
// before it, is out of that order: it may be filed, but the checkpoint never
// moves past it, since the documents in between were not delivered.
enum class OrdemNsu { segue, acima_do_seguinte, salto };
struct PosicaoNsu {
    OrdemNsu ordem = OrdemNsu::segue;
    std::int64_t referencia = 0;  // the NSU that follows (acima_do_seguinte) or precedes (salto) it
};
// How far past the entry before it an entry of the same page may lie.
inline constexpr std::int64_t SALTO_MAXIMO_PAGINA = 1000;
// The place of each entry of a page asked from `pedido`, given each entry's
// NSU (nothing for one without a usable NSU, never judged). Entries not above
// `pedido` always follow; the first entry above it is never a jump (the page
// starts wherever the service's next document is).
std::vector<PosicaoNsu> ordem_pagina(const std::vector<std::optional<std::int64_t>>& nsus, std::int64_t pedido);
// The error text of an answer that redirects elsewhere (never followed:
// the session follows only redirects to the same host); `destino` is its
// Location, possibly empty.
std::string texto_redirecionamento(int status, const std::string& destino);
// The warning line of an entry out of order.
std::string aviso_ordem(std::int64_t nsu, const PosicaoNsu& p);

// A document that keeps failing to decode is given up after this many runs.
inline constexpr std::int64_t TENTATIVAS_DANIFICADO = 3;
// Counts one more failed run of the damaged document `nsu` of the checkpoint
// (cnpj, chave): kept beside the checkpoint under chave + "_danificado"
// (its NSU) and chave + "_danificado_vezes" (the runs). Returns the count,
// 1 when the last failure was of another NSU.
std::int64_t contagem_danificado(Armazenamento& arm, const std::string& cnpj, const std::string& chave,
                                 std::int64_t nsu);

// What one company's loop brought: documents and events filed.
struct ContagemEmpresa {
    std::int64_t salvos = 0;
    std::int64_t eventos = 0;
};

// One company ready to download.
struct TrabalhoEmpresa {
    std::string cabecalho;       // header line
    std::string prefixo_sessao;  // line prefix when the session cannot be opened
    // The company's loop.
    std::function<ContagemEmpresa(certificado::SessaoCertificado&, Armazenamento&)> baixar;
};

struct PasseDownload {
    std::string servico;  // "nfse" or "dfe": the status file's key
    // Checks one company (its display name given): its work, or nothing when
    // it is passed over (the failing check's line already logged).
    std::function<std::optional<TrabalhoEmpresa>(const configuracao::Empresa& emp, const std::string& nome)>
        preparar;
    // The closing line, from the total and the number of companies the pass
    // reached before any stop (", N evento(s)" is added when events were
    // counted).
    std::function<std::string(std::int64_t total, std::size_t empresas)> linha_total;
};

// What a batch did.
struct ResultadoLote {
    std::int64_t total = 0;  // documents stored by the companies whose loop ended normally
    std::int64_t eventos = 0;  // events those loops filed (beside the documents)
    // One text per company whose loop failed on the store or the file system
    // (disk full, a damaged database): "<name>: <error>".
    std::vector<std::string> falhas_locais;

    ResultadoLote() = default;
    ResultadoLote(std::int64_t t) : total(t) {}  // NOLINT: a bare count converts
};

// True for a failure of the store or the file system rather than of a
// company or a service.
bool falha_local(const std::exception& e);

ResultadoLote percorrer_empresas(const std::vector<configuracao::Empresa>& empresas,
                                 const std::filesystem::path& pasta, const PasseDownload& passe,
                                 const FuncaoLog& log, const FuncaoParar& deve_parar);

}  // namespace nfse_core
