#pragma once
// The one way to write a file that matters: the new bytes go to a temporary
// file beside the target (or in a staging folder of the same disk), which is
// flushed, renamed over the target, and whose folder is flushed after the
// rename. A reader sees either the old file whole or the new one whole; a
// failure at any step leaves the old file as it was and removes the
// temporary.
//
// Temporary names are ".<name>.<pid>.<n>.tmp": hidden in a user's folder,
// never taken by two writers at once (another process, another thread), and
// whoever finds one can tell one left by a dead process from one still being
// written (temporario_orfao).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/erros.hpp"

namespace dorvalen {

// Which step of a write failed.
enum class EtapaGravacao {
    criar,       // the temporary file could not be made
    gravar,      // its bytes or its flush were refused
    substituir,  // the rename over the target failed
};

// A write failed. what() is "Não foi possível gravar o arquivo <target>:
// <reason>." (the reason in Portuguese, from descrever_erro_arquivo); callers
// with words of their own build them from etapa() and erro().
class ErroArquivo : public Erro {
public:
    ErroArquivo(EtapaGravacao etapa, const std::filesystem::path& caminho, int erro);
    EtapaGravacao etapa() const noexcept { return etapa_; }
    int erro() const noexcept { return erro_; }  // errno
    const std::filesystem::path& caminho() const noexcept { return caminho_; }

private:
    EtapaGravacao etapa_;
    int erro_;
    std::filesystem::path caminho_;
};

struct OpcoesGravacao {
    // Permission bits of the new file (the umask applies, as with open()):
    // 0600 for a file only its owner may read.
    unsigned modo = 0644;
    // The file, then its folder, reach the disk before publishing returns.
    // Off only for a file whose loss in a crash costs nothing (a status
    // shown again on the next record, a page about to be printed).
    bool sincronizar = true;
    // A folder on the target's disk for the temporary (a store's staging
    // folder, cleared of dead writers' files); empty, missing or on another
    // disk: beside the target.
    std::filesystem::path pasta_temporaria;

    // 0600 and synced: settings and other files only their owner may read.
    static OpcoesGravacao privado() { return {0600, true, {}}; }
    static OpcoesGravacao sem_sincronizar(unsigned modo = 0644) { return {modo, false, {}}; }
};

// A new version of `destino` being written. Throws ErroArquivo (criar) when
// the temporary cannot be made; the destructor removes the temporary unless
// it was published.
class GravacaoAtomica {
public:
    explicit GravacaoAtomica(std::filesystem::path destino, OpcoesGravacao opcoes = {});
    ~GravacaoAtomica();
    GravacaoAtomica(const GravacaoAtomica&) = delete;
    GravacaoAtomica& operator=(const GravacaoAtomica&) = delete;

    const std::filesystem::path& destino() const noexcept { return destino_; }
    const std::filesystem::path& temporario() const noexcept { return tmp_; }
    // The open descriptor (-1 once closed), for writers that fill it themselves.
    int descritor() const noexcept { return fd_; }

    // Appends bytes (buffered); throws ErroArquivo (gravar).
    void escrever(std::string_view bytes);
    // For a writer that opens the temporary by its name and may replace it
    // with a file of its own (libzip renames its output over it): closes
    // this descriptor, and fechar() flushes the file found under the name.
    const std::filesystem::path& entregar_por_nome();
    // Writes what is buffered, flushes and closes the temporary; publishing
    // then only renames. Called by publicar when not called before.
    void fechar();
    // Renames the temporary over `destino` and flushes its folder.
    void publicar();
    // The same at `alvo` (a path in the same folder), but never over an
    // existing file: false, with the temporary kept, when `alvo` exists.
    bool publicar_sem_substituir(const std::filesystem::path& alvo);

private:
    void descarregar();
    std::filesystem::path destino_, tmp_;
    OpcoesGravacao opcoes_;
    int fd_ = -1;
    bool fechado_ = false, publicado_ = false;
    std::string buffer_;
};

// The whole of `conteudo` as the new `destino`. Throws ErroArquivo.
void gravar_arquivo_atomico(const std::filesystem::path& destino, std::string_view conteudo,
                            const OpcoesGravacao& opcoes = {});

// A new temporary name beside `destino` (or in `pasta`, when given), of the
// form above; nothing is created. For a writer that makes the file itself
// (a database copy), so what it leaves after a crash is known for litter.
std::filesystem::path nome_temporario(const std::filesystem::path& destino, const std::filesystem::path& pasta = {});

// The PID a temporary's name carries: "<name>.<pid>.<n>.tmp", optionally
// followed by what another writer adds to a file of that name (SQLite's
// "-journal", "-wal" and "-shm"; the ".XXXXXX" of the file libzip writes
// beside it and renames over it). None for any other name.
std::optional<long> pid_do_temporario(std::string_view nome);
// A temporary whose process is gone: never one of this process, never one
// of a process still alive.
bool temporario_orfao(const std::filesystem::path& p);
// Removes `p` when it is a regular file and an orphan temporary; true when
// it was removed. Never raises.
bool remover_se_orfao(const std::filesystem::path& p) noexcept;
// Removes the orphan temporaries lying in `pasta` (not below it) whose names
// begin with `prefixo`; how many were removed. Never raises.
std::size_t remover_orfaos(const std::filesystem::path& pasta, std::string_view prefixo = {}) noexcept;

// fsync of the file named `p`: 0, or the errno of the failure.
int sincronizar_arquivo(const std::filesystem::path& p) noexcept;

// fsync of a folder, so that names made, renamed or removed in it survive a
// crash; errors are ignored (some file systems refuse a folder's flush, and
// the files themselves are already whole).
void sincronizar_pasta(const std::filesystem::path& pasta) noexcept;
// The flush of one path: fsync of a folder (`pasta`), fdatasync of a file's
// contents. 0 when it reached the disk, else the errno of the failure.
int sincronizar_caminho(const std::filesystem::path& p, bool pasta) noexcept;

}  // namespace dorvalen
