#pragma once
// The lock of one data folder, shared by every process that works in it (the
// window while its store is open, the headless run for its whole run) and
// taken alone by a restore, which must never write under a running store.
// It is an advisory lock (flock) on a small file in the folder: it ends with
// the process, so a crash never leaves the folder locked.
#include "base/erros.hpp"
#include "base/troca_pasta.hpp"

#include <filesystem>
#include <optional>

namespace nfse_core {

// The lock file's name inside the data folder. Not data: backups leave it out.
inline constexpr const char* ARQ_TRAVA_PASTA = "dorvalen.lock";

// The folder is held by another holder in a way that excludes this one.
class ErroPastaEmUso : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

class TravaPasta {
public:
    enum class Modo { compartilhada, exclusiva };

    // Takes the lock on `pasta` (which must exist) without waiting; none when
    // another holder excludes it. Throws dorvalen::Erro when the lock file
    // cannot be opened.
    static std::optional<TravaPasta> tentar(const std::filesystem::path& pasta, Modo modo);

    TravaPasta(TravaPasta&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    TravaPasta& operator=(TravaPasta&& o) noexcept;
    TravaPasta(const TravaPasta&) = delete;
    TravaPasta& operator=(const TravaPasta&) = delete;
    ~TravaPasta();

private:
    explicit TravaPasta(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Before anything reads `pasta`: a restore cut short there (its staging
// left in the folder) is finished past its point of no return, else undone,
// under the folder's exclusive lock. Returns what was done. Throws
// ErroPastaEmUso while another holder keeps the folder (a restore at work),
// dorvalen::Erro when the restore's last steps fail again.
dorvalen::Recuperacao concluir_troca_pendente(const std::filesystem::path& pasta);

}  // namespace nfse_core
