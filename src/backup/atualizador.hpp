#pragma once
// Module `atualizador`, the part that lives with the backups: the constants
// and the error type that the pre-update backups, the program copies and the
// update check share, and the Store's update page. The version text, the
// version key and the package test are in config/versao.hpp (every
// subsystem reads them).
#include "base/chamadas.hpp"
#include "base/erros.hpp"
#include "config/registros.hpp"
#include "config/versao.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace atualizador {

// How many program copies and pre-update data backups remain (the newest).
inline constexpr int MAX_BACKUPS_PROGRAMA = 3;
inline constexpr int MAX_BACKUPS_DADOS = 3;
// A pre-update data backup larger than this (20 GiB) counts as defective.
inline constexpr std::uint64_t LIMITE_BACKUP_BYTES = 21474836480ULL;

// The prefix every installer address of an update manifest must begin with:
// the maker's download page, fixed when the program is built.
std::string URL_PERMITIDA();

// A refusal of the update path; what() is one complete Portuguese sentence.
class ErroAtualizacao : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// The maker's Ed25519 public keys (standard Base64 of 32 bytes each), fixed
// when the program is built; more than one while a key is being replaced.
// None: no manifest is ever accepted.
std::vector<std::string> CHAVES_PUBLICAS_B64();

// Asks the maker's web API for the update manifest ("atualizacao2"), verifies
// its signature over the exact bytes sent, vets it and returns it when it
// offers a version newer than VERSAO (else nothing). Refusals are
// ErroAtualizacao; the API client's errors pass unchanged.
std::optional<nlohmann::ordered_json> verificar();

// Asks the shell to open the Store's downloads-and-updates page; returns at
// once. Throws dorvalen::Erro when the shell's open action cannot start.
void abrir_loja();

// ---- pre-update data backups ---------------------------------------------------

// The folder of the pre-update backups inside the data folder, and what their
// file names begin with.
inline constexpr const char* PASTA_BACKUPS = "backups";
inline constexpr const char* PREFIXO_BACKUP_DADOS = "antes_atualizacao_";

// Writes one archive (the backup writer's signature); a test puts a failing one in.
using FazerBackup = std::function<std::string(const std::string& pasta_dados, const configuracao::Json& config,
                                              const std::string& destino, const std::vector<configuracao::Empresa>&,
                                              bool incluir_certs, const dorvalen::FuncaoLog& log)>;

// Takes one backup of the data folder, without certificate files, into its
// "backups" folder as "antes_atualizacao_v<VERSAO>_<YYYYMMDD>_<HHMMSS>.zip"
// (local time), after pruning the older ones; returns the archive's path.
// Every failure reaches the caller; a failed archive never keeps its name.
std::string backup_dados(const std::string& pasta_dados, const configuracao::Json& config_dict,
                         const std::vector<configuracao::Empresa>& empresas, const dorvalen::FuncaoLog& log = {},
                         const FazerBackup& core = {});

// Prunes the pre-update backups of the data folder: the three newest (by the
// date and time in their names) remain, and one larger than
// LIMITE_BACKUP_BYTES is deleted even among them, except the newest of all,
// which an update may still need. Logs one line per deleted file and returns
// the bytes freed. Never fails on the file system: a file that cannot be
// measured or deleted is left, silently and uncounted.
std::uint64_t limpar_backups_dados(const std::string& pasta_dados, const dorvalen::FuncaoLog& log = {});

}  // namespace atualizador
