#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/gravacao_atomica.hpp"
#include "base/troca_pasta.hpp"

namespace nfse_core {

// The mailbox's list of messages already read, a file of the data folder
// that the mail reader writes; a restore takes it with the documents.
inline constexpr const char* ARQ_VISTOS_EMAIL = "email_vistos.json";

// Whether the walk of the data folder leaves out a file or folder: `rel` is
// its path relative to the data folder ("/" separators).
bool _fora_do_backup(std::string_view rel, bool pasta, bool incluir_certs);

// The log line of a restore that an opening of `pasta` found cut short
// and finished or undid.
std::string _linha_recuperacao(dorvalen::Recuperacao r, const std::filesystem::path& pasta);
// The error of a restore past its point of no return whose last steps
// failed: the next opening finishes them.
std::string _texto_recuperacao_falhou(const std::filesystem::path& pasta, const dorvalen::ErroArquivo& e);

// Names the archive `destino_zip` in the program's folder while a backup
// writes it, so that a start after a crash finds what the backup left
// beside it; the note goes with the object.
class NotaBackupEmCurso {
public:
    explicit NotaBackupEmCurso(const std::filesystem::path& destino_zip);
    ~NotaBackupEmCurso();
    NotaBackupEmCurso(const NotaBackupEmCurso&) = delete;
    NotaBackupEmCurso& operator=(const NotaBackupEmCurso&) = delete;

private:
    std::filesystem::path nota_;
};

}  // namespace nfse_core
