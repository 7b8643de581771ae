#pragma once
// NFS-e download from the national NFS-e data environment (a JSON API over
// mutual TLS, paged by NSU).
//
//   // the NFS-e pass of a download run (main window worker, headless run):
//   std::int64_t n = nfse_core::baixar_varias(empresas, pasta_dados,
//                                             /*apenas_recebidas=*/true, log, deve_parar);
//
// `baixar_varias` opens one store for the batch and, per company, one session
// with the company's own certificate; `baixar` is the NSU loop of one company.
// Both run on the calling thread and call `log` and `deve_parar` from it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificates/sessao.hpp"
#include "config/registros.hpp"
#include "download/lote_download.hpp"
#include "store/armazenamento.hpp"

namespace nfse_core {

// What the NSU loop of one company did.
struct ResumoBaixa {
    std::int64_t salvos = 0;      // documents handed to the store (each inserir_nota)
    std::int64_t vistos = 0;      // entries listed by the pages, skipped ones included
    std::int64_t ultimo_nsu = 0;  // the current NSU when the loop ended
    FimLaco fim = FimLaco::limite;  // how it ended
    std::int64_t eventos = 0;       // event documents filed (beside the documents)
};

struct ParametrosBaixar {
    std::string base_url;  // ajustes::nfse() of the environment
    std::string cnpj;      // normalised CNPJ (14, letters kept) or CPF (11): checkpoint key, query, holder
    configuracao::Ambiente ambiente = configuracao::Ambiente::producao;  // its text keys the checkpoint
    bool apenas_recebidas = true;  // store only documents whose papel is recebida
    certificado::SessaoCertificado* sess = nullptr;  // the company's open session
    Armazenamento* arm = nullptr;                     // the batch's store
    std::optional<std::string> empresa_cnpj{};        // filed under; default `cnpj`
    int max_requisicoes = 200;
    double intervalo = 0.5;  // seconds of pause after each page that moved the NSU forward
    FuncaoLog log{};
    FuncaoParar deve_parar{};
};

// The NSU loop of one company: from its checkpoint, GET base_url +
// "/contribuintes/DFe/" + NSU (+ "?cnpjConsulta=" + the CNPJ, letters kept), page
// after page, filing every document and moving the checkpoint after each
// page, until the service says nothing is new, a page brings nothing new,
// something fails, the user stops or max_requisicoes is reached. Records the
// service's state ("nfse") after every request. Request, HTTP and page
// failures are logged and end the loop normally; store failures, recognition
// failures other than malformed XML and callback failures are raised.
ResumoBaixa baixar(const ParametrosBaixar& p);

// The NFS-e pass over `empresas` (passwords open in `senha`): companies are checked in order (baixar_nfse, environment,
// CNPJ/CPF, certificate), each gets its header line, its session and its NSU
// loop; the store of `pasta` is opened once and closed on every way out.
// Returns the sum of `salvos` of the companies whose loop returned normally.
// `log` defaults to standard output, `deve_parar` to never; both are called
// on the calling thread. A store that cannot be opened raises to the caller.
std::int64_t baixar_varias(const std::vector<configuracao::Empresa>& empresas, const std::filesystem::path& pasta,
                           bool apenas_recebidas = true, const FuncaoLog& log = {},
                           const FuncaoParar& deve_parar = {});
// The same, telling also which companies failed on the store or the file
// system (the headless run makes those an error of the run).
ResultadoLote lote_nfse(const std::vector<configuracao::Empresa>& empresas, const std::filesystem::path& pasta,
                        bool apenas_recebidas = true, const FuncaoLog& log = {}, const FuncaoParar& deve_parar = {});

// ---- shared with the NF-e/CT-e pass ----

// The line logged when the HTTPS client or its PKCS#12 support is missing.
extern const char* const LINHA_DEPENDENCIAS;

// Closes a batch's store on every way out.
struct FechaArmazenamento {
    Armazenamento& arm;
    ~FechaArmazenamento() { arm.fechar(); }
};

}  // namespace nfse_core
