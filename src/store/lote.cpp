// The batch's durability: a group of filings in one transaction, its files
// flushed to disk before the commit that makes their rows visible, and what
// a failed or lost group leaves behind cleaned up. The filing itself is in
// arquivamento.cpp.
#include "store/armazenamento.hpp"
#include "store/lote_interno.hpp"
#include "base/afirmacao.hpp"
#include "base/arquivos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace nfse_core {

namespace fs = std::filesystem;
using dorvalen::descrever_erro_arquivo;

Armazenamento::ErroLote::ErroLote(std::size_t documentos, const std::string& motivo)
    : dorvalen::Erro(std::to_string(documentos) + " documento(s) não foram gravados no banco: " + motivo),
      documentos_(documentos) {}

// Asks the kernel to start writing each file of the group to disk as soon as
// it is written (on a thread of its own: starting the writes costs the
// kernel about as much as writing the file), so the group's one flush before
// its commit finds little left to wait for. It only hastens the disk: the
// flush alone decides what is safe.
class Armazenamento::Lote::Escoamento {
public:
    Escoamento() : t_([this] { rodar(); }) {}
    ~Escoamento() {
        {
            const std::lock_guard trava(m_);
            fim_ = true;
        }
        cv_.notify_one();
        t_.join();
    }
    Escoamento(const Escoamento&) = delete;
    Escoamento& operator=(const Escoamento&) = delete;

    // Takes a copy of the descriptor of a file just written (closed here).
    // While the disk lags far behind, files are left to the flush, so the
    // copies held never eat into the process's share of descriptors.
    void entregar(int fd) {
        const std::lock_guard trava(m_);
        if (fila_.size() >= MAX_FILA) return;
        const int copia = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copia < 0) return;
        fila_.push_back(copia);
        // Woken for a few files at a time: one wake-up per file would cost
        // the filing thread more than the writes it hands over.
        if (ocioso_ && fila_.size() == POR_VEZ) cv_.notify_one();
    }

private:
    static constexpr std::size_t POR_VEZ = 16;
    static constexpr std::size_t MAX_FILA = 128;

    void rodar() noexcept {
        std::vector<int> vez;
        for (;;) {
            {
                std::unique_lock trava(m_);
                ocioso_ = true;
                cv_.wait(trava, [&] { return fim_ || fila_.size() >= POR_VEZ; });
                ocioso_ = false;
                if (fila_.empty()) return;
                vez.swap(fila_);
            }
            for (const int fd : vez) {
                dorvalen::comecar_escrita(fd);
                ::close(fd);
            }
            vez.clear();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> fila_;
    bool ocioso_ = false;
    bool fim_ = false;
    std::thread t_;  // last: starts once the rest is ready
};

namespace {

// Pages the write-ahead log may hold before a commit copies them into the
// database while a group is open. A group rewrites many of the same index
// pages as the one before it: with room for several groups each page is
// copied once for them all, not once per group.
constexpr int PAGINAS_LOG_LOTE = 8192;

int paginas_log(banco::Conexao& c) { return static_cast<int>(c.pragma_inteiro("wal_autocheckpoint", 1000)); }

bool em_wal(banco::Conexao& c) {
    auto q = c.preparar("PRAGMA journal_mode");
    return q.passo() && q.texto(0).value_or("") == "wal";
}

// NORMAL in WAL mode: a commit does not wait for the log to reach the disk
// (it does at each checkpoint). A power failure may undo the last commits
// whole, never part of one, and never the database's integrity; a killed
// process loses nothing committed. Returns the level it replaced, -1 when
// the connection is left as it was (not in WAL mode, or already lower).
int sem_esperar_o_disco(banco::Conexao& c) {
    if (!em_wal(c)) return -1;
    const int antes = static_cast<int>(c.pragma_inteiro("synchronous", 2));
    if (antes <= 1) return -1;
    c.executar("PRAGMA synchronous=NORMAL");
    return antes;
}

// Gives back the level sem_esperar_o_disco replaced (nothing for -1).
void restaurar_espera(banco::Conexao& c, int nivel) noexcept {
    if (nivel < 0) return;
    try {
        c.executar("PRAGMA synchronous=" + std::to_string(nivel));
    } catch (...) {
    }
}

}  // namespace

Armazenamento::Lote::Lote(Armazenamento& arm, Perda perda) : arm_(arm) {
    if (arm_.lote_) throw ErroValor("Já existe um lote aberto neste armazenamento.");
    paginas_log_ = paginas_log(arm_.conn_);
    if (paginas_log_ > 0 && paginas_log_ < PAGINAS_LOG_LOTE) {
        arm_.conn_.executar("PRAGMA wal_autocheckpoint=" + std::to_string(PAGINAS_LOG_LOTE));
    }
    if (perda == Perda::refeita) sincronia_ = sem_esperar_o_disco(arm_.conn_);
    // Each filing's upsert (it may run the triggers of an update) keeps a
    // statement journal, so that a filing the database refuses (a full disk)
    // undoes itself alone and the group goes on. By default that journal
    // goes to a temporary file once it outgrows 64 KiB, and every filing then
    // writes the old image of each page it touches there: some ten pages,
    // several times the document itself. Kept in memory it holds one
    // statement's pages at a time. Only faster: where it cannot be set the
    // batch goes on without it.
    try {
        if (const int antes = static_cast<int>(arm_.conn_.pragma_inteiro("temp_store", 0)); antes != 2) {
            arm_.conn_.executar("PRAGMA temp_store=MEMORY");
            temporarios_ = antes;
        }
    } catch (const banco::ErroBanco&) {
    }
    arm_.lote_ = this;
    DORVALEN_ASSERT(coerente());
}

Armazenamento::Lote::~Lote() {
    DORVALEN_ASSERT(coerente());
    if (tx_) {
        tx_.reset();
        arm_._apos_desfazer();
    }
    arm_.lote_ = nullptr;
    restaurar_espera(arm_.conn_, sincronia_);
    if (paginas_log_ > 0 && paginas_log_ < PAGINAS_LOG_LOTE) {
        try {
            arm_.conn_.executar("PRAGMA wal_autocheckpoint=" + std::to_string(paginas_log_));
        } catch (...) {
        }
    }
    if (temporarios_ >= 0) {
        try {
            arm_.conn_.executar("PRAGMA temp_store=" + std::to_string(temporarios_));
        } catch (...) {
        }
    }
}

bool Armazenamento::_lote_aberto() const noexcept { return lote_ && lote_->estado_ == Lote::Estado::aberto; }

bool Armazenamento::Lote::coerente() const noexcept {
    if (arm_.lote_ != this) return false;
    switch (estado_) {
        case Estado::fechado:
            return !tx_ && pendentes_ == 0 && perdidos_ == 0 && arm_.escritos_.empty();
        case Estado::aberto:
            return tx_.has_value() && arm_.escritos_.size() == pendentes_;
        case Estado::perdido:
            return !tx_ && pendentes_ == 0 && perdidos_ > 0 && arm_.escritos_.empty();
    }
    return false;
}

void Armazenamento::Lote::abrir() {
    DORVALEN_ASSERT(coerente());
    if (estado_ == Estado::aberto) return;
    tx_.emplace(arm_.conn_);
    estado_ = Estado::aberto;
}

// Commits the open group, with the checkpoint when one is given. Any
// failure closes the group for good: SQLite may keep a transaction open after
// a failed COMMIT, and a later commit would then store what was reported lost.
void Armazenamento::Lote::concluir(const std::function<void()>& antes) {
    DORVALEN_ASSERT(estado_ == Estado::aberto && coerente());
    try {
        if (antes) antes();
        arm_._sincronizar();
        tx_->confirmar();
    } catch (const std::exception& e) {
        const std::size_t n = pendentes_ + perdidos_;
        tx_.reset();
        pendentes_ = 0;
        perdidos_ = 0;
        arm_._apos_desfazer();
        estado_ = Estado::fechado;
        throw ErroLote(n, e.what());
    }
    tx_.reset();
    pendentes_ = 0;
    arm_._apos_confirmar();
    estado_ = perdidos_ > 0 ? Estado::perdido : Estado::fechado;
    atualizar_derivadas();
}

// The totals and the text index brought up to the group's rows, in
// transactions of their own whose commits do not wait for the disk: they
// only move tables derived from the rows along, and the log keeps commits in
// order, so the next group's commit (which waits) takes them to the disk
// with it. A power failure before that undoes them whole, marks included,
// and the rows above the marks are read by totals and searches as always;
// the group itself was already on disk.
void Armazenamento::Lote::atualizar_derivadas() noexcept {
    int antes = -1;
    try {
        if (sincronia_ < 0) antes = sem_esperar_o_disco(arm_.conn_);
    } catch (...) {
    }
    arm_.indexar_novas();
    restaurar_espera(arm_.conn_, antes);
}

// SQLite rolled the open group back by itself (a full disk, an I/O error):
// what it held is lost, its files no row refers to go, and the next filing
// opens a new group. The loss is raised by the next confirmar.
void Armazenamento::Lote::perder(const std::string& motivo) noexcept {
    // The filing that met the rollback has its file in escritos_ already,
    // and is not counted: it raises its own error.
    DORVALEN_ASSERT(estado_ == Estado::aberto && arm_.lote_ == this && arm_.escritos_.size() == pendentes_ + 1);
    perdidos_ += pendentes_;
    pendentes_ = 0;
    motivo_perda_ = motivo;
    tx_.reset();
    arm_._apos_desfazer();
    estado_ = perdidos_ > 0 ? Estado::perdido : Estado::fechado;
}

void Armazenamento::Lote::relatar_perda() {
    DORVALEN_ASSERT(estado_ != Estado::aberto && coerente());
    if (estado_ == Estado::fechado) return;
    const std::size_t n = perdidos_;
    perdidos_ = 0;
    estado_ = Estado::fechado;
    throw ErroLote(n, motivo_perda_);
}

void Armazenamento::Lote::confirmar() {
    DORVALEN_ASSERT(coerente());
    if (estado_ == Estado::aberto) concluir({});
    relatar_perda();
}

void Armazenamento::Lote::confirmar(std::string_view cnpj, std::string_view ambiente, std::int64_t nsu) {
    DORVALEN_ASSERT(coerente());
    if (perdidos_ > 0) {
        // Part of the page is gone: its checkpoint must not move past it.
        perdidos_ += pendentes_;
        pendentes_ = 0;
        tx_.reset();
        arm_._apos_desfazer();
        estado_ = Estado::perdido;
        relatar_perda();
    }
    abrir();
    concluir([&] { arm_._gravar_nsu(cnpj, ambiente, nsu); });
}

namespace {

// Up to this many files a group syncs each file and folder on its own
// (a download page); a larger group flushes the file system.
constexpr std::size_t SINCRONIZAR_UM_A_UM = 64;

[[noreturn]] void falha_sincronizar(int erro) {
    throw ErroArmazenamento("Não foi possível gravar os arquivos em disco: " + descrever_erro_arquivo(erro) + ".");
}

}  // namespace

// Flushes the file system again and again, on a thread of its own, while a
// large group is being filed: a flush that began after a file was written
// holds it on disk. So the commit of a group whose files were written a
// while before (ahead of their rows) seldom waits for the disk; it waits
// only until a flush that began after the group's last file has ended.
class Armazenamento::Lote::Descarga {
public:
    explicit Descarga(const fs::path& pasta) : pasta_(pasta), t_([this] { rodar(); }) {}
    ~Descarga() {
        {
            const std::lock_guard trava(m_);
            fim_ = true;
        }
        cv_.notify_all();
        t_.join();
    }
    Descarga(const Descarga&) = delete;
    Descarga& operator=(const Descarga&) = delete;

    // Something was written: another flush is due.
    void sujou() {
        const std::lock_guard trava(m_);
        if (sujo_) return;
        sujo_ = true;
        cv_.notify_all();
    }

    // Waits until a flush that began after `escrito` has ended; raises when
    // a flush failed since the last call.
    void esperar(Relogio::time_point escrito) {
        std::unique_lock trava(m_);
        if (!erro_ && coberto_ <= escrito) {
            sujo_ = true;
            cv_.notify_all();
            cv_.wait(trava, [&] { return erro_ != 0 || coberto_ > escrito; });
        }
        if (const int erro = erro_) {
            erro_ = 0;
            falha_sincronizar(erro);
        }
    }

private:
    void rodar() noexcept {
        const int d = ::open(pasta_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::unique_lock trava(m_);
        for (;;) {
            cv_.wait(trava, [&] { return fim_ || sujo_; });
            if (fim_) break;
            sujo_ = false;
            const Relogio::time_point inicio = Relogio::now();
            trava.unlock();
            const int erro = d < 0 ? EBADF : ::syncfs(d) != 0 ? errno : 0;
            trava.lock();
            if (erro != 0) {
                erro_ = erro;
            } else {
                coberto_ = inicio;
            }
            cv_.notify_all();
        }
        if (d >= 0) ::close(d);
    }

    const fs::path pasta_;
    std::mutex m_;
    std::condition_variable cv_;
    bool sujo_ = false;
    bool fim_ = false;
    int erro_ = 0;
    Relogio::time_point coberto_{};  // when the last flush that ended began
    std::thread t_;                  // last: starts once the rest is ready
};

void Armazenamento::Lote::escoar(int fd) {
    if (!escoamento_) escoamento_ = std::make_unique<Escoamento>();
    escoamento_->entregar(fd);
}

void Armazenamento::Lote::descarregar() {
    DORVALEN_ASSERT(coerente());
    if (!descarga_) descarga_ = std::make_unique<Descarga>(arm_.pasta_xml_);
    descarga_->sujou();
}

void Armazenamento::_sincronizar() {
    if (!sincronizar_) return;
    // Every file (and its name in its folder, and the folders made for it)
    // reaches the disk before the rows that point at it are committed. A few
    // files are synced one by one: a flush of the whole file system would
    // also wait for whatever other programs have written.
    if (escritos_.size() <= SINCRONIZAR_UM_A_UM) {
        std::set<fs::path> pastas;
        std::vector<std::pair<fs::path, bool>> itens;  // (path, is a folder)
        for (const auto& a : escritos_) {
            itens.emplace_back(a, false);
            for (fs::path p = fs::path(a).parent_path(); dentro_de(p, pasta_xml_); p = p.parent_path()) {
                if (!pastas.insert(p).second || p == pasta_xml_) break;
            }
        }
        for (const auto& p : pastas) itens.emplace_back(p, true);
        // Together: one after the other, each flush may wait for a journal
        // commit of its own.
        const int erro = dorvalen::em_paralelo(
            itens.size(), [&](std::size_t i) { return sincronizar_caminho(itens[i].first, itens[i].second); });
        if (erro) falha_sincronizar(erro);
    } else if (lote_) {
        if (!lote_->descarga_) lote_->descarga_ = std::make_unique<Lote::Descarga>(pasta_xml_);
        lote_->descarga_->esperar(ultima_escrita_);
    } else {
        const int d = ::open(pasta_xml_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0) falha_sincronizar(errno);
        const int rc = ::syncfs(d);
        const int erro = errno;
        ::close(d);
        if (rc != 0) falha_sincronizar(erro);
    }
    sincronizar_ = false;
}

bool Armazenamento::_referenciado(const std::string& arquivo) {
    auto c = conn_.preparar("SELECT 1 FROM notas WHERE arquivo=? LIMIT 1");
    c.ligar(1, arquivo);
    return c.passo();
}

void Armazenamento::_apos_confirmar() noexcept {
    if (!remover_.empty() && lote_ && lote_->sincronia_ >= 0) {
        // The commit that superseded these files must not be undone by a
        // power failure once they are gone: its log reaches the disk first.
        fs::path wal = db_path_;
        wal += "-wal";
        if (sincronizar_caminho(wal, false) != 0) remover_.clear();  // they stay, unreferenced
    }
    remover_soltos(remover_, [this](const std::string& a) { return _referenciado(a); });
    escritos_.clear();
    sincronizar_ = false;
    ultima_escrita_ = {};
}

void Armazenamento::_apos_desfazer() noexcept {
    remover_soltos(escritos_, [this](const std::string& a) { return _referenciado(a); });
    remover_.clear();
    sincronizar_ = false;
    ultima_escrita_ = {};
}

}  // namespace nfse_core
