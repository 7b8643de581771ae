#pragma once
// The folder import as the window's tracked operation runs it: the worker
// opens its own store, lists the XML files of the chosen folder tree and
// imports them, reporting every line through the message queue.
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "application/estado.hpp"
#include "application/fila.hpp"
#include "application/ocultas.hpp"
#include "application/operacao.hpp"

namespace aplicacao {

// Built on the Tk thread before the worker starts; not touched afterwards.
struct ParametrosImportacao {
    std::string pasta_dados;  // the data folder at the start
    std::string origem;       // the folder the user picked
    std::set<std::string> docs;  // CNPJ/CPF digits of every registered company
    // The filter bar at the start: the run ends by telling how many of the
    // documents it filed the table does not show (none: an invalid date).
    std::optional<FiltroDaBarra> barra;
};

ParametrosImportacao parametros_importacao(const EstadoApp& e, std::string origem);

inline constexpr std::string_view TITULO_PASTA_IMPORTACAO = "Pasta onde estão os XMLs a importar";
inline constexpr std::string_view PERGUNTA_SEM_EMPRESA =
    "Nenhuma empresa cadastrada — as notas serão importadas sem vínculo de empresa (Tipo = OUTRO).\nContinuar?";
inline constexpr std::string_view STATUS_IMPORTANDO = "Importando…";

// The worker's body (`_rodar_import`): every failure becomes one "[ERRO] "
// line; its own store is closed before it returns (the end message follows
// from the tracked operation).
void rodar_import(const ParametrosImportacao& params, std::stop_token parar,
                  const std::function<void(MensagemFila)>& postar);

// The work to hand to the tracked operation.
OperacaoRastreada::Trabalho trabalho_importacao(ParametrosImportacao params);

}  // namespace aplicacao
