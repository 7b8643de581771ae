#pragma once
// The opening of a store that takes long, as the window's tracked operation
// runs it, so that the window shows at once and never waits on it: the
// upgrade of a store an older version wrote (or a long back-fill) on a store
// of the worker's own, which the window opens for itself once it has ended,
// and the catch-up of a text index and totals far behind, after the window
// has opened its store. Each worker tells its steps for the status line and
// its lines for the log pane through the message queue.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "application/operacao.hpp"
#include "store/armazenamento.hpp"

namespace aplicacao {

// The busy display's names of the two operations.
inline constexpr std::string_view STATUS_ATUALIZANDO_BANCO = "Atualizando o banco de dados…";
inline constexpr std::string_view STATUS_ATUALIZANDO_INDICE = "Atualizando o índice de busca…";

// How the upgrade ended, for the window to read once the operation's end
// message has come (the worker has finished with it by then).
struct DesfechoAtualizacao {
    std::mutex m;
    bool ok = false;
    std::string erro;  // the failure's message when not ok
};

// The log pane's line as the upgrade starts, from what the folder's store
// has left to do.
std::string linha_inicio_atualizacao(const nfse_core::PendenciasLoja& p);
// The same as the index's catch-up starts.
std::string linha_inicio_indexacao(const nfse_core::PendenciasLoja& p);

// The upgrade: opens a store of its own on `pasta` (the migration and
// back-fills of its opening, step by step in the status line, the lines of
// its re-filings in the log), closes it and records the outcome in
// `desfecho`. Never stopped half-way: a migration is one transaction, and
// the window has no store until it ends.
OperacaoRastreada::Trabalho trabalho_atualizar_loja(std::string pasta, std::shared_ptr<DesfechoAtualizacao> desfecho);

// The catch-up: a store of its own on `pasta` brings the totals and the
// text index up to every row (por_em_dia), its progress in the status line;
// the stop button leaves the rest (searches read those rows meanwhile) for
// the next opening.
OperacaoRastreada::Trabalho trabalho_indexar_loja(std::string pasta);

}  // namespace aplicacao
