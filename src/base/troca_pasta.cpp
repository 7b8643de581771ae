#include "base/troca_pasta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include "base/afirmacao.hpp"
#include "base/arquivos.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/troca_pasta_costura.hpp"

namespace fs = std::filesystem;

namespace dorvalen {

namespace {

constexpr const char* ARVORE = "arvore";
constexpr const char* DIARIO = "diario";
constexpr std::string_view CABECALHO = "dorvalen-troca 1";

struct Costuras {
    std::mutex m;
    std::function<void()> passo;
    std::optional<std::uintmax_t> restam;
};

Costuras& costuras() {
    static Costuras c;
    return c;
}

void passo() {
    std::function<void()> f;
    {
        std::lock_guard<std::mutex> l(costuras().m);
        f = costuras().passo;
    }
    if (f) f();
}

// How many of `n` bytes the disk still takes (all of them without a limit).
std::size_t cabem(std::size_t n) {
    std::lock_guard<std::mutex> l(costuras().m);
    auto& restam = costuras().restam;
    if (!restam) return n;
    const std::size_t c = *restam < n ? static_cast<std::size_t>(*restam) : n;
    *restam -= c;
    return c;
}

bool existe(const fs::path& p, struct stat* st = nullptr) {
    struct stat s {};
    const bool r = ::lstat(p.c_str(), &s) == 0;
    if (st) *st = s;
    return r;
}

// Up to this many staged files are flushed one by one, side by side; a
// flush of the whole disk would also wait for whatever other programs wrote.
constexpr std::size_t SINCRONIZAR_UM_A_UM = 20000;

// Flushes the whole file system of `pasta`, for more files than that.
int sincronizar_disco(const fs::path& pasta) {
    const int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int erro = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (erro == ENOSYS) {
        ::sync();
        erro = 0;
    }
    return erro;
}

// Folders whose entries changed; flushed before the step that relies on them.
using Tocadas = std::set<fs::path>;

void sincronizar_pastas(const Tocadas& pastas) {
    const std::vector<fs::path> v(pastas.begin(), pastas.end());
    em_paralelo(v.size(), [&](std::size_t i) {
        sincronizar_pasta(v[i]);
        return 0;
    });
}

void renomear(const fs::path& de, const fs::path& para, Tocadas& tocadas) {
    if (::rename(de.c_str(), para.c_str()) != 0) throw ErroArquivo(EtapaGravacao::substituir, para, errno);
    tocadas.insert(para.parent_path());
    passo();
}

// Moves what the staged folder `de` holds into `para`: a name `para` lacks
// moves whole (a folder with everything under it in one rename), a file
// replaces the file or link of its name, a folder is merged into the folder
// of its name. A crash between two renames leaves the rest in `de` for the
// next run to move.
void mesclar(const fs::path& de, const fs::path& para, const std::set<std::string>& pular, Tocadas& tocadas) {
    std::vector<std::string> nomes;
    std::error_code ec;
    for (fs::directory_iterator it(de, ec), fim; !ec && it != fim; it.increment(ec))
        nomes.push_back(it->path().filename().string());
    if (ec) throw ErroArquivo(EtapaGravacao::substituir, para, ec.value());
    for (const std::string& nome : nomes) {
        if (pular.count(nome)) continue;
        const fs::path e = de / nome, t = para / nome;
        struct stat se {}, st{};
        if (!existe(e, &se)) continue;
        const bool tem_alvo = existe(t, &st);
        const bool pasta_e = S_ISDIR(se.st_mode), pasta_t = tem_alvo && S_ISDIR(st.st_mode);
        if (pasta_e && pasta_t) {
            mesclar(e, t, {}, tocadas);
            ::rmdir(e.c_str());
            continue;
        }
        if (tem_alvo && pasta_e != pasta_t) throw ErroArquivo(EtapaGravacao::substituir, t, pasta_t ? EISDIR : ENOTDIR);
        renomear(e, t, tocadas);
    }
}

// ---- the journal: NUL-separated records, so any path fits ----

std::string escrever_diario(const DiarioTroca& d) {
    std::string s;
    const auto campo = [&s](std::string_view v) {
        s.append(v);
        s.push_back('\0');
    };
    campo(CABECALHO);
    for (const std::string& r : d.remover) {
        campo("R");
        campo(r);
    }
    for (const std::string& u : d.por_ultimo) {
        campo("U");
        campo(u);
    }
    for (const DiarioTroca::Externo& e : d.externos) {
        campo("E");
        campo(e.de.string());
        campo(e.para.string());
    }
    campo("fim");
    return s;
}

// A name of the target's own top level: never a path that leaves it.
bool nome_simples(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

DiarioTroca ler_diario(const fs::path& arquivo, const fs::path& alvo) {
    const auto bytes = ler_arquivo_inteiro(arquivo);
    if (!bytes) throw ErroArquivo(EtapaGravacao::substituir, alvo, errno ? errno : EIO);
    std::vector<std::string_view> campos;
    std::string_view resto(*bytes);
    while (!resto.empty()) {
        const std::size_t z = resto.find('\0');
        if (z == std::string_view::npos) break;
        campos.push_back(resto.substr(0, z));
        resto.remove_prefix(z + 1);
    }
    DiarioTroca d;
    bool ok = !campos.empty() && campos.front() == CABECALHO && resto.empty() && campos.back() == "fim";
    for (std::size_t i = 1; ok && i + 1 < campos.size();) {
        const std::string_view tipo = campos[i];
        if ((tipo == "R" || tipo == "U") && i + 2 < campos.size() && nome_simples(campos[i + 1])) {
            (tipo == "R" ? d.remover : d.por_ultimo).emplace_back(campos[i + 1]);
            i += 2;
        } else if (tipo == "E" && i + 3 < campos.size() && !campos[i + 1].empty() && !campos[i + 2].empty()) {
            d.externos.push_back({fs::path(campos[i + 1]), fs::path(campos[i + 2])});
            i += 3;
        } else {
            ok = false;
        }
    }
    if (!ok) throw ErroArquivo(EtapaGravacao::substituir, alvo, EBADMSG);
    return d;
}

// Every step after the point of no return; each can run again.
void aplicar(const fs::path& alvo) {
    const fs::path troca = alvo / PASTA_TROCA, arvore = troca / ARVORE, diario_arq = troca / DIARIO;
    const DiarioTroca d = ler_diario(diario_arq, alvo);
    const std::set<std::string> ultimos(d.por_ultimo.begin(), d.por_ultimo.end());
    Tocadas tocadas{alvo};
    if (existe(arvore)) mesclar(arvore, alvo, ultimos, tocadas);
    for (const std::string& r : d.remover) {
        const fs::path p = alvo / r;
        if (::unlink(p.c_str()) != 0) {
            if (errno != ENOENT) throw ErroArquivo(EtapaGravacao::substituir, p, errno);
        } else {
            passo();
        }
    }
    for (const std::string& u : d.por_ultimo) {
        const fs::path e = arvore / u;
        if (existe(e)) renomear(e, alvo / u, tocadas);
    }
    // The target's new names are on the disk before anything outside it
    // follows them, and before the journal that would redo them goes.
    sincronizar_pastas(tocadas);
    for (const DiarioTroca::Externo& e : d.externos) {
        if (!existe(e.de)) continue;
        Tocadas fora;
        renomear(e.de, e.para, fora);
        sincronizar_pastas(fora);
    }
    if (::unlink(diario_arq.c_str()) != 0 && errno != ENOENT)
        throw ErroArquivo(EtapaGravacao::substituir, diario_arq, errno);
    sincronizar_pasta(troca);
    passo();
    std::error_code ec;
    fs::remove_all(troca, ec);
    sincronizar_pasta(alvo);
}

}  // namespace

void _a_cada_passo_da_troca(std::function<void()> f) {
    std::lock_guard<std::mutex> l(costuras().m);
    costuras().passo = std::move(f);
}

void _limitar_gravacao_da_troca(std::optional<std::uintmax_t> bytes) {
    std::lock_guard<std::mutex> l(costuras().m);
    costuras().restam = bytes;
}

TrocaPasta::TrocaPasta(fs::path alvo) : alvo_(std::move(alvo)), troca_(alvo_ / PASTA_TROCA) {
    // Only its owner looks inside; the folders under the tree take the
    // usual mode, since they become the target's own.
    if (::mkdir(troca_.c_str(), 0700) != 0) throw ErroArquivo(EtapaGravacao::criar, troca_, errno);
    std::error_code ec;
    if (!fs::create_directory(troca_ / ARVORE, ec) || ec) {
        const int erro = ec ? ec.value() : EEXIST;
        fs::remove_all(troca_, ec);
        throw ErroArquivo(EtapaGravacao::criar, troca_, erro);
    }
}

TrocaPasta::~TrocaPasta() {
    if (confirmada_) return;
    std::error_code ec;
    fs::remove_all(troca_, ec);
}

fs::path TrocaPasta::preparado(const fs::path& rel) const { return troca_ / ARVORE / rel; }

TrocaPasta::Arquivo TrocaPasta::criar(const fs::path& rel, unsigned modo) {
    DORVALEN_ASSERT(!confirmada_ && "criar after the change was confirmed");
    const fs::path p = preparado(rel), nome = alvo_ / rel;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw ErroArquivo(EtapaGravacao::criar, nome, ec.value());
    if (!muitos_ && arquivos_.size() < SINCRONIZAR_UM_A_UM) {
        arquivos_.push_back(p);
        for (fs::path d = p.parent_path(); pastas_.insert(d).second && d != troca_; d = d.parent_path()) {
        }
    } else if (!muitos_) {
        muitos_ = true;
        arquivos_.clear();
        pastas_.clear();
    }
    // A second entry of the same name starts afresh, with its own mode.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) throw ErroArquivo(EtapaGravacao::criar, nome, errno);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(modo));
    if (fd < 0) throw ErroArquivo(EtapaGravacao::criar, nome, errno);
    return Arquivo(fd, nome);
}

TrocaPasta::Arquivo::~Arquivo() {
    if (fd_ >= 0) ::close(fd_);
}

void TrocaPasta::Arquivo::escrever(std::string_view bytes) {
    DORVALEN_ASSERT(fd_ >= 0 && "escrever after fechar");
    const std::size_t n = cabem(bytes.size());
    if (!gravar_tudo(fd_, bytes.substr(0, n))) throw ErroArquivo(EtapaGravacao::gravar, caminho_, errno ? errno : EIO);
    if (n < bytes.size()) throw ErroArquivo(EtapaGravacao::gravar, caminho_, ENOSPC);
}

void TrocaPasta::Arquivo::fechar() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    // Its bytes start for the disk now; the flush before the journal then
    // mostly finds them there.
    comecar_escrita(fd);
    if (::close(fd) != 0) throw ErroArquivo(EtapaGravacao::gravar, caminho_, errno);
    passo();
}

void TrocaPasta::confirmar(const DiarioTroca& diario) {
    DORVALEN_ASSERT(!confirmada_);
    int erro = 0;
    if (muitos_) {
        erro = sincronizar_disco(troca_);
    } else {
        const std::vector<fs::path> pastas(pastas_.begin(), pastas_.end());
        erro = em_paralelo(arquivos_.size() + pastas.size(), [&](std::size_t i) {
            if (i < arquivos_.size()) return sincronizar_arquivo(arquivos_[i]);
            sincronizar_pasta(pastas[i - arquivos_.size()]);
            return 0;
        });
    }
    if (erro != 0) throw ErroArquivo(EtapaGravacao::gravar, alvo_, erro);
    passo();
    // The journal reaches the disk under its name in one rename: the point
    // of no return.
    gravar_arquivo_atomico(troca_ / DIARIO, escrever_diario(diario), OpcoesGravacao::privado());
    confirmada_ = true;
    passo();
}

void TrocaPasta::concluir() {
    DORVALEN_ASSERT(confirmada_ && "concluir before confirmar");
    aplicar(alvo_);
}

bool troca_pendente(const fs::path& alvo) { return existe(alvo / PASTA_TROCA); }

Recuperacao recuperar_troca(const fs::path& alvo) {
    const fs::path troca = alvo / PASTA_TROCA;
    if (!existe(troca)) return Recuperacao::nenhuma;
    if (existe(troca / DIARIO)) {
        aplicar(alvo);
        return Recuperacao::concluida;
    }
    std::error_code ec;
    fs::remove_all(troca, ec);
    sincronizar_pasta(alvo);
    return Recuperacao::desfeita;
}

}  // namespace dorvalen
