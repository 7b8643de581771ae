#include "base/gravacao_atomica.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/afirmacao.hpp"
#include "base/arquivos.hpp"

namespace fs = std::filesystem;

namespace dorvalen {

namespace {

constexpr std::size_t TAMANHO_BUFFER = 1 << 16;

fs::path pasta_de(const fs::path& p) {
    fs::path pasta = p.parent_path();
    return pasta.empty() ? fs::path(".") : pasta;
}

// The staging folder when it is a folder on the same disk as `pasta`.
bool mesmo_disco(const fs::path& pasta_temporaria, const fs::path& pasta) {
    struct stat a {
    }, b{};
    return ::stat(pasta_temporaria.c_str(), &a) == 0 && S_ISDIR(a.st_mode) && ::stat(pasta.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev;
}

int sincronizar_por_nome(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int erro = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return erro;
}

}  // namespace

ErroArquivo::ErroArquivo(EtapaGravacao etapa, const fs::path& caminho, int erro)
    : Erro("Não foi possível gravar o arquivo " + caminho.string() + ": " + descrever_erro_arquivo(erro) + "."),
      etapa_(etapa),
      erro_(erro),
      caminho_(caminho) {}

int sincronizar_caminho(const fs::path& p, bool pasta) noexcept {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | (pasta ? O_DIRECTORY : 0));
    if (fd < 0) return errno;
    const int rc = pasta ? ::fsync(fd) : ::fdatasync(fd);
    const int erro = rc != 0 ? errno : 0;
    ::close(fd);
    return erro;
}

void sincronizar_pasta(const fs::path& pasta) noexcept { static_cast<void>(sincronizar_caminho(pasta, true)); }

GravacaoAtomica::GravacaoAtomica(fs::path destino, OpcoesGravacao opcoes)
    : destino_(std::move(destino)), opcoes_(std::move(opcoes)) {
    static std::atomic<unsigned long> contador{0};
    fs::path pasta = pasta_de(destino_);
    if (!opcoes_.pasta_temporaria.empty() && mesmo_disco(opcoes_.pasta_temporaria, pasta))
        pasta = opcoes_.pasta_temporaria;
    const std::string base = "." + destino_.filename().string() + "." + std::to_string(::getpid()) + ".";
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        tmp_ = pasta / (base + std::to_string(contador.fetch_add(1)) + ".tmp");
        fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(opcoes_.modo));
        if (fd_ >= 0) return;
        if (errno != EEXIST) throw ErroArquivo(EtapaGravacao::criar, destino_, errno);
    }
    throw ErroArquivo(EtapaGravacao::criar, destino_, EEXIST);
}

GravacaoAtomica::~GravacaoAtomica() {
    if (fd_ >= 0) ::close(fd_);
    if (!publicado_) ::unlink(tmp_.c_str());
}

void GravacaoAtomica::descarregar() {
    if (buffer_.empty()) return;
    if (!gravar_tudo(fd_, buffer_)) throw ErroArquivo(EtapaGravacao::gravar, destino_, errno ? errno : EIO);
    buffer_.clear();
}

void GravacaoAtomica::escrever(std::string_view bytes) {
    DORVALEN_ASSERT(fd_ >= 0 && !fechado_ && "escrever after the temporary was closed or handed over");
    if (buffer_.empty() && bytes.size() >= TAMANHO_BUFFER) {
        if (!gravar_tudo(fd_, bytes)) throw ErroArquivo(EtapaGravacao::gravar, destino_, errno ? errno : EIO);
        return;
    }
    buffer_.append(bytes);
    if (buffer_.size() >= TAMANHO_BUFFER) descarregar();
}

const fs::path& GravacaoAtomica::entregar_por_nome() {
    DORVALEN_ASSERT(!fechado_ && !publicado_);
    if (fd_ >= 0) {
        descarregar();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw ErroArquivo(EtapaGravacao::gravar, destino_, errno);
    }
    return tmp_;
}

void GravacaoAtomica::fechar() {
    DORVALEN_ASSERT(!publicado_);
    if (fechado_) return;
    int erro = 0;
    if (fd_ >= 0) {
        descarregar();
        const int fd = fd_;
        fd_ = -1;
        if (opcoes_.sincronizar && ::fsync(fd) != 0) erro = errno;
        if (::close(fd) != 0 && erro == 0) erro = errno;
    } else if (opcoes_.sincronizar) {
        // Handed over by name: whatever file the writer left there.
        erro = sincronizar_por_nome(tmp_);
    }
    if (erro != 0) throw ErroArquivo(EtapaGravacao::gravar, destino_, erro);
    fechado_ = true;
}

void GravacaoAtomica::publicar() {
    fechar();
    if (::rename(tmp_.c_str(), destino_.c_str()) != 0) throw ErroArquivo(EtapaGravacao::substituir, destino_, errno);
    publicado_ = true;
    if (opcoes_.sincronizar) sincronizar_pasta(pasta_de(destino_));
}

bool GravacaoAtomica::publicar_sem_substituir(const fs::path& alvo) {
    fechar();
    int erro = 0;
    if (::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, alvo.c_str(), RENAME_NOREPLACE) != 0) {
        erro = errno;
        if (erro == EINVAL || erro == ENOSYS) {
            // A file system without the flag: a hard link never replaces either.
            erro = ::link(tmp_.c_str(), alvo.c_str()) == 0 ? 0 : errno;
            if (erro == 0) ::unlink(tmp_.c_str());
        }
    }
    if (erro == EEXIST) return false;
    if (erro != 0) throw ErroArquivo(EtapaGravacao::substituir, alvo, erro);
    publicado_ = true;
    if (opcoes_.sincronizar) sincronizar_pasta(pasta_de(alvo));
    return true;
}

void gravar_arquivo_atomico(const fs::path& destino, std::string_view conteudo, const OpcoesGravacao& opcoes) {
    try {
        GravacaoAtomica g(destino, opcoes);
        g.escrever(conteudo);
        g.publicar();
    } catch (const ErroArquivo& e) {
        // A staging folder that turned out to be on another mount (a bind
        // mount shares the device number): write beside the target instead.
        if (e.erro() != EXDEV || opcoes.pasta_temporaria.empty()) throw;
        OpcoesGravacao ao_lado = opcoes;
        ao_lado.pasta_temporaria.clear();
        gravar_arquivo_atomico(destino, conteudo, ao_lado);
    }
}

}  // namespace dorvalen
