#include "base/arquivos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

namespace dorvalen {

std::string descrever_erro_arquivo(int erro) {
    switch (erro) {
        case ENOSPC:
        case EDQUOT: return "disco cheio";
        case EACCES:
        case EPERM: return "acesso negado";
        case EROFS: return "disco somente leitura";
        case ENOTDIR: return "um arquivo ocupa o lugar de uma pasta";
        case EISDIR: return "uma pasta ocupa o lugar do arquivo";
        case ENOENT: return "arquivo ou pasta não encontrado";
        case EEXIST: return "já existe um arquivo com esse nome";
        case ENAMETOOLONG: return "nome de arquivo longo demais";
        case ELOOP: return "links simbólicos em excesso no caminho";
        case EMFILE:
        case ENFILE: return "arquivos abertos em excesso";
        case EIO: return "falha de leitura ou gravação no disco";
        case EBUSY: return "arquivo ou pasta em uso";
        case EXDEV: return "os caminhos estão em discos diferentes";
        case ENOTEMPTY: return "a pasta não está vazia";
        case EFBIG: return "arquivo grande demais";
        case ENOMEM: return "memória insuficiente";
        case 0: return "falha desconhecida";
        default: return "falha do sistema de arquivos (código " + std::to_string(erro) + ")";
    }
}

std::string descrever_erro_arquivo(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return descrever_erro_arquivo(ec.value());
    }
    return descrever_erro_arquivo(EIO);
}

bool gravar_tudo(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void comecar_escrita(int fd) noexcept {
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    static_cast<void>(fd);
#endif
}

std::optional<std::string> ler_arquivo_inteiro(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return std::nullopt;
    return s;
}

namespace {

// Past a few threads, more only queue on the same disk.
constexpr std::size_t MAX_THREADS = 8;

// Helper threads kept between calls: a download flushes each page's files
// together, and starting the threads anew for every page cost more than
// the flushes. One call uses them at a time; a call that finds them busy
// (another thread's store) starts threads of its own as before.
class Ajudantes {
public:
    static Ajudantes& unica() {
        static Ajudantes a;
        return a;
    }
    ~Ajudantes() {
        if (::getpid() != dono_) {
            // A forked child has none of these threads: nothing to wait for.
            for (std::thread& t : threads_) t.detach();
            return;
        }
        {
            const std::lock_guard trava(m_);
            fim_ = true;
        }
        cv_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Ajudantes(const Ajudantes&) = delete;
    Ajudantes& operator=(const Ajudantes&) = delete;

    // Runs `trabalhar` on up to `n` helpers and on the caller; returns once
    // every one of them returned. False (nothing run) when busy.
    bool rodar(std::size_t n, const std::function<void()>& trabalhar) {
        // In a child forked from the process that started them the helpers do
        // not exist (fork copies only the calling thread): its caller's own
        // threads do the work.
        if (::getpid() != dono_) return false;
        std::unique_lock uso(uso_, std::try_to_lock);
        if (!uso) return false;
        std::unique_lock trava(m_);
        while (threads_.size() < n) {
            try {
                threads_.emplace_back([this, antes = rodada_] { esperar(antes); });
            } catch (const std::system_error&) {
                break;  // no thread to spare: fewer helpers
            }
        }
        trabalho_ = &trabalhar;
        convidados_ = std::min(n, threads_.size());
        ativos_ = convidados_;
        ++rodada_;
        trava.unlock();
        cv_.notify_all();
        trabalhar();
        trava.lock();
        cv_fim_.wait(trava, [&] { return ativos_ == 0; });
        trabalho_ = nullptr;
        return true;
    }

private:
    Ajudantes() = default;

    // `vista`: the last round this thread is not to take (a thread started
    // for a round takes part in it).
    void esperar(unsigned long vista) noexcept {
        std::unique_lock trava(m_);
        for (;;) {
            cv_.wait(trava, [&] { return fim_ || (rodada_ != vista && convidados_ > 0); });
            if (fim_) return;
            vista = rodada_;
            --convidados_;
            const std::function<void()>* t = trabalho_;
            trava.unlock();
            (*t)();
            trava.lock();
            if (--ativos_ == 0) cv_fim_.notify_one();
        }
    }

    const pid_t dono_ = ::getpid();  // the process whose threads these are
    std::mutex uso_;  // one call at a time
    std::mutex m_;
    std::condition_variable cv_, cv_fim_;
    std::vector<std::thread> threads_;
    const std::function<void()>* trabalho_ = nullptr;
    std::size_t convidados_ = 0;  // helpers of this round yet to start
    std::size_t ativos_ = 0;      // helpers of this round yet to finish
    unsigned long rodada_ = 0;
    bool fim_ = false;
};

}  // namespace

int em_paralelo(std::size_t n, const std::function<int(std::size_t)>& tarefa) {
    std::atomic<std::size_t> proxima{0};
    std::atomic<int> falha{0};
    const std::function<void()> trabalhar = [&] {
        for (std::size_t i; (i = proxima.fetch_add(1)) < n;) {
            if (const int erro = tarefa(i)) {
                int nenhuma = 0;
                falha.compare_exchange_strong(nenhuma, erro);
            }
        }
    };
    const std::size_t ajudantes_precisos = n == 0 ? 0 : std::min(n, MAX_THREADS) - 1;
    if (ajudantes_precisos == 0) {
        trabalhar();
        return falha.load();
    }
    if (Ajudantes::unica().rodar(ajudantes_precisos, trabalhar)) return falha.load();
    std::vector<std::thread> ajudantes;
    for (std::size_t k = 0; k < ajudantes_precisos; ++k) {
        try {
            ajudantes.emplace_back(trabalhar);
        } catch (const std::system_error&) {
            break;  // no thread to spare: the caller does the rest
        }
    }
    trabalhar();
    for (std::thread& t : ajudantes) t.join();
    return falha.load();
}

}  // namespace dorvalen
