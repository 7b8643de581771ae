/*
 * Takes and releases the flock on a data folder, and holds it while an interrupted folder swap is
 * finished or undone. A TravaPasta owns one open descriptor and the lock lasts as long as that
 * descriptor, so a move hands the lock over and destruction gives it up.
 */
#include "store/trava_pasta.hpp"

#include "base/arquivos.hpp"
#include "base/gravacao_atomica.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace nfse_core {

std::optional<TravaPasta> TravaPasta::tentar(const std::filesystem::path& pasta, Modo modo) {
    const std::filesystem::path arq = pasta / ARQ_TRAVA_PASTA;
    // O_NOFOLLOW makes the open fail when the name is a symbolic link; O_CLOEXEC keeps the
    // descriptor, and the lock with it, out of programs this process executes.
    const int fd = ::open(arq.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw dorvalen::Erro("Não foi possível abrir o arquivo de controle da pasta de dados " + arq.string() + ": " +
                             dorvalen::descrever_erro_arquivo(errno));
    }
    // From here on t owns fd, so the early return and the throw below close it.
    TravaPasta t(fd);
    const int op = (modo == Modo::exclusiva ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd, op) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::nullopt;
        throw dorvalen::Erro("Não foi possível travar a pasta de dados " + pasta.string() + ": " +
                             dorvalen::descrever_erro_arquivo(errno));
    }
    return t;
}

TravaPasta& TravaPasta::operator=(TravaPasta&& o) noexcept {
    if (this != &o) {
        // Closing first releases the lock held so far; the source then gets -1 so its destructor
        // leaves the descriptor alone.
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

TravaPasta::~TravaPasta() {
    if (fd_ >= 0) ::close(fd_);
}

dorvalen::Recuperacao concluir_troca_pendente(const std::filesystem::path& pasta) {
    if (!dorvalen::troca_pendente(pasta)) return dorvalen::Recuperacao::nenhuma;
    // Kept in a named variable so that the lock lasts until recuperar_troca has returned or
    // thrown.
    const auto trava = TravaPasta::tentar(pasta, TravaPasta::Modo::exclusiva);
    if (!trava) {
        throw ErroPastaEmUso("A pasta de dados " + pasta.string() +
                             " está sendo restaurada de um backup agora. Espere terminar e abra de novo.");
    }
    try {
        return dorvalen::recuperar_troca(pasta);
    } catch (const dorvalen::ErroArquivo& e) {
        throw dorvalen::Erro("A restauração de backup interrompida na pasta de dados " + pasta.string() +
                             " não pôde ser concluída: " + e.what());
    }
}

}  // namespace nfse_core
