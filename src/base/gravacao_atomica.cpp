#include "base/gravacao_atomica.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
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

std::atomic<unsigned long>& contador_temporarios() {
    static std::atomic<unsigned long> contador{0};
    return contador;
}

bool todo_digitos(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool alfanumerico(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `nome` without what another writer adds after ".tmp", or none when its
// ending is not ".tmp" and one of those.
std::optional<std::string_view> ate_tmp(std::string_view nome) {
    for (const std::string_view s : {"", "-journal", "-wal", "-shm"}) {
        if (nome.size() > s.size() && nome.substr(nome.size() - s.size()) == s) {
            const std::string_view resto = nome.substr(0, nome.size() - s.size());
            if (resto.size() > 4 && resto.substr(resto.size() - 4) == ".tmp") return resto;
        }
    }
    // libzip's own output: the name, "." and six letters or digits.
    if (nome.size() > 7 && nome[nome.size() - 7] == '.') {
        const std::string_view sufixo = nome.substr(nome.size() - 6);
        bool ok = true;
        for (const char c : sufixo) ok = ok && alfanumerico(c);
        const std::string_view resto = nome.substr(0, nome.size() - 7);
        if (ok && resto.size() > 4 && resto.substr(resto.size() - 4) == ".tmp") return resto;
    }
    return std::nullopt;
}

// The one flush by name: fsync (or only the contents, fdatasync) of `p`
// opened with `flags`; 0 or the errno of the failure.
int sincronizar_aberto(const fs::path& p, int flags, bool so_conteudo) noexcept {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) return errno;
    const int rc = so_conteudo ? ::fdatasync(fd) : ::fsync(fd);
    const int erro = rc != 0 ? errno : 0;
    ::close(fd);
    return erro;
}

}  // namespace

int sincronizar_arquivo(const fs::path& p) noexcept { return sincronizar_aberto(p, 0, false); }

ErroArquivo::ErroArquivo(EtapaGravacao etapa, const fs::path& caminho, int erro)
    : Erro("Não foi possível gravar o arquivo " + caminho.string() + ": " + descrever_erro_arquivo(erro) + "."),
      etapa_(etapa),
      erro_(erro),
      caminho_(caminho) {}

int sincronizar_caminho(const fs::path& p, bool pasta) noexcept {
    return sincronizar_aberto(p, pasta ? O_DIRECTORY : 0, !pasta);
}

void sincronizar_pasta(const fs::path& pasta) noexcept { static_cast<void>(sincronizar_caminho(pasta, true)); }

fs::path nome_temporario(const fs::path& destino, const fs::path& pasta) {
    return (pasta.empty() ? pasta_de(destino) : pasta) /
           ("." + destino.filename().string() + "." + std::to_string(::getpid()) + "." +
            std::to_string(contador_temporarios().fetch_add(1)) + ".tmp");
}

std::optional<long> pid_do_temporario(std::string_view nome) {
    const auto s = ate_tmp(nome);
    if (!s) return std::nullopt;
    const std::string_view tronco = s->substr(0, s->size() - 4);  // "<name>.<pid>.<n>"
    const auto p2 = tronco.rfind('.');
    if (p2 == std::string_view::npos || p2 == 0 || !todo_digitos(tronco.substr(p2 + 1))) return std::nullopt;
    const auto p1 = tronco.rfind('.', p2 - 1);
    if (p1 == std::string_view::npos) return std::nullopt;
    const std::string_view pid_txt = tronco.substr(p1 + 1, p2 - p1 - 1);
    long pid = 0;
    const auto [fim, erro] = std::from_chars(pid_txt.data(), pid_txt.data() + pid_txt.size(), pid);
    if (erro != std::errc() || fim != pid_txt.data() + pid_txt.size() || pid <= 0) return std::nullopt;
    return pid;
}

bool temporario_orfao(const fs::path& p) {
    const auto pid = pid_do_temporario(p.filename().string());
    if (!pid || *pid == ::getpid()) return false;
    return ::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH;
}

bool remover_se_orfao(const fs::path& p) noexcept {
    try {
        std::error_code ec;
        return fs::is_regular_file(fs::symlink_status(p, ec)) && temporario_orfao(p) && fs::remove(p, ec);
    } catch (...) {
        return false;
    }
}

std::size_t remover_orfaos(const fs::path& pasta, std::string_view prefixo) noexcept {
    std::size_t n = 0;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
            if (it->path().filename().string().starts_with(prefixo) && remover_se_orfao(it->path())) ++n;
        }
    } catch (...) {
    }
    return n;
}

GravacaoAtomica::GravacaoAtomica(fs::path destino, OpcoesGravacao opcoes)
    : destino_(std::move(destino)), opcoes_(std::move(opcoes)) {
    fs::path pasta = pasta_de(destino_);
    if (!opcoes_.pasta_temporaria.empty() && mesmo_disco(opcoes_.pasta_temporaria, pasta))
        pasta = opcoes_.pasta_temporaria;
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        tmp_ = nome_temporario(destino_, pasta);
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
        erro = sincronizar_arquivo(tmp_);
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
