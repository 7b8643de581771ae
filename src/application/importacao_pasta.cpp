/*
 * Runs a folder import on a worker from a snapshot of the settings. The parameters are copied out
 * of the application state beforehand, so the worker reads none of it; it then opens a store,
 * lists the files, imports them and reports through `postar`.
 */
#include "application/importacao_pasta.hpp"

#include <memory>

#include "store/armazenamento.hpp"
#include "store/importacao.hpp"

namespace aplicacao {

ParametrosImportacao parametros_importacao(const EstadoApp& e, std::string origem) {
    ParametrosImportacao p{e.config.pasta_dados, std::move(origem), {}, filtro_da_barra(e)};
    for (const Empresa& emp : e.config.empresas) p.docs.insert(emp.cnpj_num());
    // A company without a document number would put an empty key in the set.
    p.docs.erase("");
    return p;
}

void rodar_import(const ParametrosImportacao& params, std::stop_token parar,
                  const std::function<void(MensagemFila)>& postar) {
    auto log = [&postar](const std::string& m) { postar(MensagemFila::log(m)); };
    std::unique_ptr<nfse_core::Armazenamento> arm;
    try {
        // Opened inside the `try`, so a failure is logged too; `arm` then stays null and there is
        // nothing to close.
        arm = std::make_unique<nfse_core::Armazenamento>(params.pasta_dados);
        const auto arquivos = nfse_core::listar_xmls(params.origem);
        log("Encontrados " + std::to_string(arquivos.size()) + " arquivo(s) .xml em: " + params.origem);
        if (!arquivos.empty()) {
            const std::vector<std::string> docs(params.docs.begin(), params.docs.end());
            // Taken before the import starts, so that the closing report covers what this run
            // files.
            const std::string desde = nfse_core::agora_iso_local();
            nfse_core::importar_xmls(*arm, arquivos, docs, log, [&parar] { return parar.stop_requested(); });
            if (params.barra) log_ocultas(arm->conexao(), desde, *params.barra, log);
        }
    } catch (const std::exception& e) {
        log(std::string("[ERRO] ") + e.what());
    }
    if (arm) arm->fechar();
}

OperacaoRastreada::Trabalho trabalho_importacao(ParametrosImportacao params) {
    return [p = std::move(params)](std::stop_token parar, const std::function<void(MensagemFila)>& postar) {
        rodar_import(p, std::move(parar), postar);
    };
}

}  // namespace aplicacao
