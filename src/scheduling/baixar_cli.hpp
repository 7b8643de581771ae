#pragma once
// Module `baixar_cli`: the headless run ("--auto") that a company's
// scheduled task starts. It reads the configuration itself, downloads NFS-e
// and then NF-e/CT-e for the chosen companies, logs every line to the data
// folder's daily log and to standard output, and ends with an exit code:
// 0 at its end, 1 when no company is left or an error ends it before the
// batch, 2 on a fatal error during the batch, when a company's pass failed
// on the store or the file system (disk full, a damaged database), for a
// refused command line or a config.json that could not be read.
#include "base/chamadas.hpp"
#include "config/registros.hpp"
#include "download/lote_download.hpp"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace baixar_cli {

using configuracao::ConfigSmtp;
using configuracao::Configuracao;
using configuracao::Empresa;
using configuracao::Json;
using Empresas = std::vector<Empresa>;
using Log = dorvalen::FuncaoLog;

// Same folders and file as the configuration module's.
std::filesystem::path PASTA_CONFIG();
std::filesystem::path ARQ_CONFIG();
std::filesystem::path PASTA_DADOS_PADRAO();

// The configuration as the headless run reads it: see
// configuracao::carregar_config_headless (the companies' passwords opened,
// the SMTP password still protected; never writes; `problema` gets the line
// about a damaged config.json).
Configuracao carregar_config(std::string* problema = nullptr);

// The work the run hands to other subsystems. Each may be empty.
struct Ganchos {
    // NFS-e and NF-e/CT-e downloads: the number of documents saved and the
    // companies whose pass failed on the store or the file system (a bare
    // count converts).
    std::function<nfse_core::ResultadoLote(const Empresas& empresas, const std::string& pasta,
                                           bool apenas_recebidas, const Log& log)>
        baixar_varias;
    std::function<nfse_core::ResultadoLote(const Empresas& empresas, const std::string& pasta, const Log& log)>
        baixar_dfe_varias;
    // The mailbox import, given the SMTP account with its password in clear,
    // the key (Empresa::cnpj_num) of every registered company, the data folder and
    // the log. Empty: the step does not run.
    std::function<void(const ConfigSmtp& smtp, const std::set<std::string>& documentos, const std::string& pasta,
                       const Log& log)>
        importar_email;
    // The monthly e-mail routine: (company key, month) of each company sent.
    // Empty: the step does not run.
    std::function<std::vector<std::pair<std::string, std::string>>(const ConfigSmtp& smtp, const Empresas& empresas,
                                                                   const std::string& pasta, const Log& log)>
        executar_rotinas;
    // Run before the configuration is read, with the data folder given on
    // the command line (empty: none): finishes or undoes a restore cut short
    // and removes what killed runs left. Its lines go to the run's log once
    // that is open. Empty: nothing is done.
    std::function<void(const std::string& pasta, const Log& log)> arrumar_inicio;
};

// What the program uses: the NFS-e and NF-e/CT-e downloads of the download
// subsystem; no mailbox import and no monthly routine yet (their subsystems
// fill these two in).
Ganchos ganchos_padrao();

// The run, with the command line as it reaches it (the program name and the
// first "--auto" already taken out). Returns the exit code.
int main(const std::vector<std::string>& args, const Ganchos& ganchos = ganchos_padrao());

}  // namespace baixar_cli
