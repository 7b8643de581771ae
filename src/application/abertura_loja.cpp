/*
 * Builds the start-up messages and the background jobs that bring the document store up to date,
 * one for upgrading it and one for completing its search index. Each job opens its own store,
 * turns the store's log and status callbacks into queue messages, and closes the store before
 * reporting success. The upgrade also leaves its result in a shared, mutex-guarded record, while
 * indexing reports through messages alone.
 */
#include "application/abertura_loja.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace aplicacao {

namespace {

using Postar = std::function<void(MensagemFila)>;

dorvalen::FuncaoLog para_o_log(const Postar& postar) {
    // Holds a reference to the job's post function, so the returned callback must not outlive that
    // job's call.
    return [&postar](const std::string& l) { postar(MensagemFila::log(l)); };
}

dorvalen::FuncaoLog para_o_status(const Postar& postar) {
    return [&postar](const std::string& l) { postar(MensagemFila::progresso(l)); };
}

}  // namespace

std::string linha_inicio_atualizacao(const nfse_core::PendenciasLoja& p) {
    return "Atualizando o banco de dados da pasta de dados (cerca de " + std::to_string(p.linhas) +
           " documento(s)) para esta versão; a lista de notas aparece assim que terminar.";
}

std::string linha_inicio_indexacao(const nfse_core::PendenciasLoja& p) {
    // The larger count is used, not the sum, so a document missing from both is not counted twice:
    // 30 and 12 give 30.
    return "Pondo em dia o índice de busca (" + std::to_string(std::max(p.fora_do_indice, p.fora_dos_totais)) +
           " documento(s) ainda fora dele); enquanto isso a busca por texto pode demorar um pouco mais.";
}

OperacaoRastreada::Trabalho trabalho_atualizar_loja(std::string pasta, std::shared_ptr<DesfechoAtualizacao> desfecho) {
    // The stop token is left unnamed because this job does not look at it: once begun, it runs to
    // its end.
    return [pasta = std::move(pasta), desfecho = std::move(desfecho)](std::stop_token, const Postar& postar) {
        bool ok = false;
        std::string erro;
        try {
            // The worker's own store: a connection belongs to the thread
            // that opened it.
            nfse_core::Armazenamento arm(pasta, para_o_log(postar), para_o_status(postar));
            const std::int64_t n = arm.contar();
            arm.fechar();
            postar(MensagemFila::log("Banco de dados atualizado: " + std::to_string(n) + " documento(s)."));
            ok = true;
        } catch (const std::exception& e) {
            erro = e.what();
            postar(MensagemFila::log("[ERRO] Não foi possível atualizar o banco de dados: " + erro));
        }
        // Reached on success and on failure alike. Both fields change under one lock, so a reader
        // holding it never sees a result paired with the wrong error text.
        const std::lock_guard<std::mutex> trava(desfecho->m);
        desfecho->ok = ok;
        desfecho->erro = std::move(erro);
    };
}

OperacaoRastreada::Trabalho trabalho_indexar_loja(std::string pasta) {
    return [pasta = std::move(pasta)](std::stop_token parar, const Postar& postar) {
        // Declared outside the try so the store outlives it, while a failure to open ends the job
        // with a warning.
        std::optional<nfse_core::Armazenamento> arm;
        try {
            arm.emplace(pasta, para_o_log(postar));
        } catch (const std::exception& e) {
            postar(MensagemFila::log("[aviso] Não foi possível pôr o índice de busca em dia: " + std::string(e.what())));
            return;
        }
        const bool em_dia =
            arm->por_em_dia(para_o_status(postar), [&parar] { return parar.stop_requested(); });
        // Counted before closing, and only when the index is complete, since the other outcomes
        // print no number.
        const std::int64_t n = em_dia ? arm->contar() : 0;
        arm->fechar();
        // Completion is tested first, so a stop requested just after the work finished is still
        // reported as success.
        if (em_dia) {
            postar(MensagemFila::log("Índice de busca em dia: " + std::to_string(n) + " documento(s)."));
        } else if (parar.stop_requested()) {
            postar(MensagemFila::log("Índice de busca: atualização interrompida; o resto fica para a próxima vez que "
                                     "o programa abrir."));
        } else {
            postar(MensagemFila::log("[aviso] O índice de busca não pôde ser posto em dia agora; o resto fica para a "
                                     "próxima vez que o programa abrir."));
        }
    };
}

}  // namespace aplicacao
