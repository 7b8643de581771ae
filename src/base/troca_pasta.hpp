#pragma once
// A folder's files replaced as one change (a restore of a backup): the new
// files are written into a staging folder inside the target (the same disk,
// so every later step is a rename), flushed, and then a journal written
// atomically marks the point of no return. Before the journal, the old
// files were never touched and the staging is simply thrown away; after it,
// the staged files are renamed into place, the folder's own files that the
// change removes go, the files named last (the database that lists the
// others) take their places, then the files outside the folder (the
// configuration), and the journal and the staging go last. Every step can be
// run again after a crash at any instant, so whoever opens the folder next
// finishes or undoes what was left (recuperar_troca) before reading it.
//
// Files of the target that the change does not name stay as they are.
// Whoever prepares, finishes or undoes a change holds the folder alone (the
// data folder's exclusive lock); nothing here locks.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/erros.hpp"

namespace dorvalen {

// The staging folder inside the target folder.
inline constexpr const char* PASTA_TROCA = ".restauracao";

// What happens after the point of no return besides moving the staged tree.
struct DiarioTroca {
    // Files of the target (names relative to it) removed before the last ones go in.
    std::vector<std::string> remover;
    // Staged files (names relative to the target, without folders) left out of
    // the tree's move and renamed in this order at the end.
    std::vector<std::string> por_ultimo;
    // Files prepared outside the target (`de`, beside `para`, on its disk)
    // renamed over `para` once the target's files are in place.
    struct Externo {
        std::filesystem::path de, para;
    };
    std::vector<Externo> externos;
};

// A change being prepared in `alvo`. The destructor throws the staging away
// unless the change was confirmed.
class TrocaPasta {
public:
    // Makes the staging folder in `alvo` (an existing folder). Throws
    // ErroArquivo (criar) when it cannot, or when a staging is already there
    // (recuperar_troca first).
    explicit TrocaPasta(std::filesystem::path alvo);
    ~TrocaPasta();
    TrocaPasta(const TrocaPasta&) = delete;
    TrocaPasta& operator=(const TrocaPasta&) = delete;

    // A file being written into the staging. The destructor closes it; its
    // bytes are flushed all at once when the change is confirmed.
    class Arquivo {
    public:
        Arquivo(Arquivo&& o) noexcept : fd_(o.fd_), caminho_(std::move(o.caminho_)) { o.fd_ = -1; }
        Arquivo(const Arquivo&) = delete;
        Arquivo& operator=(const Arquivo&) = delete;
        ~Arquivo();
        // Throws ErroArquivo (gravar) naming the file's place in the target.
        void escrever(std::string_view bytes);
        void fechar();

    private:
        friend class TrocaPasta;
        Arquivo(int fd, std::filesystem::path caminho) : fd_(fd), caminho_(std::move(caminho)) {}
        int fd_;
        std::filesystem::path caminho_;
    };

    const std::filesystem::path& alvo() const noexcept { return alvo_; }
    // Where `rel` (a path relative to the target) lies in the staging.
    std::filesystem::path preparado(const std::filesystem::path& rel) const;
    // The new version of `rel`, its folders made in the staging (a second
    // file of the same name replaces the first). Throws ErroArquivo (criar)
    // naming the file's place in the target.
    Arquivo criar(const std::filesystem::path& rel, unsigned modo);

    // Flushes every staged file and folder to the disk and writes the
    // journal: from here on the change is finished, now or by the next
    // opening. Throws ErroArquivo; nothing of the target changed then.
    void confirmar(const DiarioTroca& diario);
    // Puts the confirmed change in place (what recuperar_troca does after a
    // crash). Throws ErroArquivo when a step fails: the journal stays and
    // the next opening takes the change up again.
    void concluir();

private:
    std::filesystem::path alvo_, troca_;
    bool confirmada_ = false;
    // What the flush before the journal covers, while it is few enough to
    // flush one by one (then the whole disk at once).
    std::vector<std::filesystem::path> arquivos_;
    std::set<std::filesystem::path> pastas_;
    bool muitos_ = false;
};

enum class Recuperacao {
    nenhuma,    // no change was left in the folder
    desfeita,   // one cut short before its journal: thrown away, the old files kept
    concluida,  // one past its journal: finished, the new files in place
};

// Whether `alvo` holds the staging of a change (a cheap look, for openers).
bool troca_pendente(const std::filesystem::path& alvo);
// Finishes or undoes the change left in `alvo`. Throws ErroArquivo when a
// confirmed change cannot be finished (the journal stays).
Recuperacao recuperar_troca(const std::filesystem::path& alvo);

}  // namespace dorvalen
