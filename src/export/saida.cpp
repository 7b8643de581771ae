#include "export/saida.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/arquivos.hpp"

namespace fs = std::filesystem;

namespace exportacao {

namespace {

constexpr std::size_t TAMANHO_BUFFER = 1 << 16;

fs::path pasta_de(const fs::path& p) {
    fs::path pasta = p.parent_path();
    return pasta.empty() ? fs::path(".") : pasta;
}

bool existe_sem_seguir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool permissao(int erro) { return erro == EACCES || erro == EPERM || erro == EROFS || erro == ETXTBSY; }

[[noreturn]] void falhar(std::string_view acao, const fs::path& caminho, int erro) {
    if (permissao(erro)) throw ErroPermissao(mensagem_falha(acao, caminho, erro));
    throw ErroSaida(mensagem_falha(acao, caminho, erro));
}

}  // namespace

std::string mensagem_falha(std::string_view acao, const fs::path& caminho, int erro) {
    return "Não foi possível " + std::string(acao) + " " + caminho.string() + ": " +
           dorvalen::descrever_erro_arquivo(erro);
}

bool aberto_em_planilha(const fs::path& arquivo) {
    const std::string nome = arquivo.filename().string();
    if (nome.empty()) return false;
    const fs::path pasta = pasta_de(arquivo);
    return existe_sem_seguir(pasta / (".~lock." + nome + "#")) || existe_sem_seguir(pasta / ("~$" + nome));
}

SaidaTemporaria::SaidaTemporaria(fs::path destino) : destino_(std::move(destino)) {
    static std::atomic<unsigned> contador{0};
    const fs::path pasta = pasta_de(destino_);
    const std::string base = "." + destino_.filename().string() + "." + std::to_string(::getpid()) + ".";
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        tmp_ = pasta / (base + std::to_string(contador.fetch_add(1)) + ".tmp");
        fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ >= 0) return;
        if (errno != EEXIST) falhar("criar o arquivo", destino_, errno);
    }
    falhar("criar o arquivo", destino_, EEXIST);
}

SaidaTemporaria::~SaidaTemporaria() {
    if (fd_ >= 0) ::close(fd_);
    if (!movido_) ::unlink(tmp_.c_str());
}

void SaidaTemporaria::descarregar() {
    if (buffer_.empty()) return;
    if (!dorvalen::gravar_tudo(fd_, buffer_)) falhar("gravar", destino_, errno);
    buffer_.clear();
}

void SaidaTemporaria::escrever(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= TAMANHO_BUFFER) descarregar();
}

void SaidaTemporaria::fechar_sincronizado() {
    // A writer that opens the file by its name (libxlsxwriter) writes the
    // same inode, so syncing our descriptor covers its bytes too.
    if (fd_ >= 0) {
        descarregar();
        const int fd = fd_;
        fd_ = -1;
        const bool ok = ::fsync(fd) == 0;
        const int erro = errno;
        if (::close(fd) != 0 || !ok) falhar("gravar", destino_, ok ? errno : erro);
    }
}

void SaidaTemporaria::substituir() {
    if (fd_ >= 0) fechar_sincronizado();
    if (aberto_em_planilha(destino_))
        throw ErroPermissao("Não foi possível substituir " + destino_.string() +
                            ": o arquivo está aberto em outro programa.");
    if (::rename(tmp_.c_str(), destino_.c_str()) != 0) falhar("substituir", destino_, errno);
    movido_ = true;
}

bool SaidaTemporaria::mover_sem_substituir(const fs::path& alvo) {
    if (fd_ >= 0) fechar_sincronizado();
    if (::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, alvo.c_str(), RENAME_NOREPLACE) == 0) {
        movido_ = true;
        return true;
    }
    int erro = errno;
    if (erro == EINVAL || erro == ENOSYS) {
        // A file system without the flag: a hard link never replaces either.
        if (::link(tmp_.c_str(), alvo.c_str()) == 0) {
            ::unlink(tmp_.c_str());
            movido_ = true;
            return true;
        }
        erro = errno;
    }
    if (erro == EEXIST) return false;
    falhar("gravar", alvo, erro);
}

}  // namespace exportacao
