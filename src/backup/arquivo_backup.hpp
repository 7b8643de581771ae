#pragma once
// The backup archive (`ArquivoBackup`): one ZIP holding every file of the
// data folder under "dados/", the configuration as "config.json", on request
// the companies' A1 files under "certificados/", and the manifest
// "backup_nfse.json" last. Deflate, UTF-8 names flagged as such, ZIP64 where
// the classic fields do not fit.
//
// The database goes in as a consistent snapshot taken through SQLite's
// backup interface, never as the live nfse.db / -wal / -shm files read at
// different moments; the folder's lock file is not data and stays out.
// An archive is written under a temporary name (dorvalen::GravacaoAtomica)
// and renamed when complete, so a file with a final name is always a whole
// archive.
#include "base/chamadas.hpp"
#include "base/erros.hpp"
#include "config/registros.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nfse_core {

inline constexpr const char* BACKUP_MANIFEST = "backup_nfse.json";

// Writing or reading an archive failed; what() is the message for the user.
class ErroBackup : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// Writes the archive of `pasta_dados` to `destino_zip` (an existing file is
// replaced) and returns `destino_zip`. `config_dict` goes in exactly as
// given; the certificate files of `empresas` (their pfx) only when
// `incluir_certs`. Logs the data-file count, the certificate count (only
// with certificates) and "Backup criado: <destino_zip>". On any failure the
// unfinished archive is deleted and the error reaches the caller.
std::string fazer_backup(const std::string& pasta_dados, const configuracao::Json& config_dict,
                         const std::string& destino_zip, const std::vector<configuracao::Empresa>& empresas = {},
                         bool incluir_certs = false, const dorvalen::FuncaoLog& log = {});

// The names certificate files take in an archive: the base name of each
// path, made unique with "_2", "_3"… before the extension.
class NomesCertificados {
public:
    std::string escolher(std::string_view base);

private:
    std::map<std::string, bool> usados_;
};

// Checks, before anything is asked or written, that `zip_path` is one of
// this program's backups and whole: it opens as a ZIP with its central
// directory (a file cut short is damaged, not "no ZIP"), holds the manifest,
// and its manifest and configuration read. Raises ErroBackup with the text
// restaurar_backup would give.
void verificar_backup(const std::string& zip_path);

// Puts an archive back: its "dados/" files into `pasta_dados_destino`
// (created when missing), its certificate files, flattened to their base
// names, into the folder "certificados" there, and its configuration, with
// pasta_dados set to the target and each company's pfx pointed at its
// restored certificate, into `config_path` (when not empty). Returns that
// configuration, or none when the archive holds none.
//
// Entries whose path would leave the target (.., absolute, a drive, a
// symbolic link in the archive or on the way) are skipped and counted in a
// line of their own. The folder must not be in use: when another process
// holds its lock (a headless run, another window) nothing is written and
// ErroPastaEmUso says so. Each file is written under a temporary name and
// renamed; a restored database replaces stale -wal / -shm files.
std::optional<configuracao::Json> restaurar_backup(const std::string& zip_path, const std::string& pasta_dados_destino,
                                                   const std::string& config_path = {},
                                                   const dorvalen::FuncaoLog& log = {});

}  // namespace nfse_core
