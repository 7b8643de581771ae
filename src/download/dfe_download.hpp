#pragma once
// NF-e and CT-e download from the national NF-e distribution service (SOAP
// 1.2 over mutual TLS, paged by NSU).
//
//   // the NF-e/CT-e pass of a download run, after baixar_varias (main window
//   // worker, unless stopped; headless run):
//   std::int64_t n = nfse_core::baixar_dfe_varias(empresas, pasta_dados, log, deve_parar);
//
// `baixar_dfe_varias` opens one store for the batch and, per company that
// wants NF-e or CT-e, one session with the company's certificate; `baixar_dfe`
// is the NSU loop of one company. Both run on the calling thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificates/sessao.hpp"
#include "config/registros.hpp"
#include "download/distribuicao.hpp"
#include "download/lote_download.hpp"
#include "store/armazenamento.hpp"

namespace nfse_core {

struct ParametrosBaixarDfe {
    std::string base_url;  // ajustes::dfe() of the environment
    std::string cnpj;      // normalised CNPJ (14, letters kept) or CPF (11): party, checkpoint, holder
    std::string c_uf;      // two-digit IBGE code of the company's state (UF_CODIGO)
    configuracao::Ambiente ambiente = configuracao::Ambiente::producao;  // tpAmb; its text + "_dfe" keys the checkpoint
    certificado::SessaoCertificado* sess = nullptr;
    Armazenamento* arm = nullptr;
    std::optional<std::string> empresa_cnpj{};  // filed under; default `cnpj`
    std::vector<std::string> modelos{"NFE", "CTE"};  // models to keep, any case
    int max_requisicoes = 50;
    double intervalo = 1.0;  // seconds between two calls
    FuncaoLog log{};
    FuncaoParar deve_parar{};
    std::int64_t* eventos = nullptr;  // when given, the event documents filed are added here
};

// The NSU loop of one company: from the checkpoint kept under the
// environment + "_dfe", posts one distribution request per page and files
// the wanted NF-e and CT-e documents and summaries, moving the checkpoint to
// each answer's ultNSU (never backwards), until the service says nothing is
// new (137), refuses (656 or another code), everything is fetched, something
// fails, the user stops or max_requisicoes is reached. Records the service's
// state ("dfe") as the answers allow. Returns the number of documents stored.
// Store, recognition and callback failures are raised.
std::int64_t baixar_dfe(const ParametrosBaixarDfe& p);

// The NF-e/CT-e pass over `empresas` (passwords open):
// companies that want neither NF-e nor CT-e are passed over silently; the
// others are checked (environment, CNPJ/CPF, state, certificate), get their
// header line, their session and their NSU loop. Returns the documents
// stored by the companies whose loop ended without an error. The store of
// `pasta` is opened once and closed on every way out; a store that cannot be
// opened raises to the caller.
std::int64_t baixar_dfe_varias(const std::vector<configuracao::Empresa>& empresas,
                               const std::filesystem::path& pasta, const FuncaoLog& log = {},
                               const FuncaoParar& deve_parar = {});
// The same, telling also which companies failed on the store or the file system.
ResultadoLote lote_dfe(const std::vector<configuracao::Empresa>& empresas, const std::filesystem::path& pasta,
                       const FuncaoLog& log = {}, const FuncaoParar& deve_parar = {});

}  // namespace nfse_core
