/*
 * Wraps SQLite's connection, statements and transactions, and turns failing result codes into
 * ErroBanco. Conexao owns the handle and gives it out through get(), which checks the calling
 * thread and that the connection is open. Comando keeps a plain copy of that handle for error
 * reports, so a statement should be used only while its connection is open. Its cycle is bind,
 * step, read columns, then reset before binding again. Transacao borrows the connection and must
 * not outlive it.
 */
#include "store/banco.hpp"

#include "base/afirmacao.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace nfse_core::banco {

namespace {

std::string texto_portugues(int codigo) {
    // The low byte is the primary code, so extended codes share its text: SQLITE_IOERR_READ is
    // 266, and 266 & 0xFF is 10, SQLITE_IOERR.
    switch (codigo & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "o banco de dados continua ocupado por outra operação";
        case SQLITE_NOTADB:
            return "o arquivo não é um banco de dados SQLite";
        case SQLITE_CORRUPT:
            return "o banco de dados está corrompido";
        case SQLITE_FULL:
            return "o disco está cheio";
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return "o banco de dados não pode ser alterado (somente leitura)";
        case SQLITE_CANTOPEN:
            return "não foi possível abrir o arquivo do banco de dados";
        case SQLITE_IOERR:
            return "falha de leitura ou gravação no disco";
        case SQLITE_CONSTRAINT:
            return "o registro viola uma regra do banco de dados";
        // This layer raises MISUSE itself when a connection is already closed, which is the case
        // the text describes.
        case SQLITE_MISUSE:
            return "o banco de dados já foi fechado";
        default:
            return "falha no banco de dados";
    }
}

[[noreturn]] void falhar(sqlite3* db, int rc) {
    // The code and message belong to the connection's latest call, so this must run before any
    // other SQLite call on it. Without a handle only `rc` can be described.
    const int ext = db ? sqlite3_extended_errcode(db) : rc;
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A stale extended code can belong to an earlier call; trust rc's family.
    throw ErroBanco((ext & 0xFF) == (rc & 0xFF) ? ext : rc, msg ? msg : sqlite3_errstr(rc));
}

void exigir(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) falhar(db, rc);
}

}  // namespace

ErroBanco::ErroBanco(int codigo_estendido, const std::string& mensagem_sqlite)
    // SQLite's English text is the technical detail, after the reason.
    : dorvalen::Erro("Erro no banco de dados: " + texto_portugues(codigo_estendido) + " (detalhe técnico: " +
                     mensagem_sqlite + ")."),
      codigo_(codigo_estendido),
      mensagem_sqlite_(mensagem_sqlite) {}

bool ErroBanco::operacional() const {
    switch (codigo()) {
        case SQLITE_ERROR:
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
            return true;
        default:
            return false;
    }
}

// Extended forms count too: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
bool ErroBanco::ocupado() const { return codigo() == SQLITE_BUSY || codigo() == SQLITE_LOCKED; }

// ---- Comando ----

void Comando::Finalizar::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

Comando::Comando(sqlite3* db, std::string_view sql) : db_(db) {
    if (!db) throw ErroBanco(SQLITE_MISUSE, "connection closed");
    sqlite3_stmt* s = nullptr;
    // The length is passed, so `sql` needs no terminating NUL. Only the first statement in the
    // text is compiled; scripts go through Conexao::executar.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    // Ownership is taken before the check, so the statement is released whichever way the
    // constructor ends.
    st_.reset(s);
    exigir(db, rc);
}

Comando& Comando::ligar(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `v` may be a temporary.
    exigir(db_, sqlite3_bind_text64(st_.get(), i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Comando& Comando::ligar(int i, std::int64_t v) {
    exigir(db_, sqlite3_bind_int64(st_.get(), i, v));
    return *this;
}

Comando& Comando::ligar(int i, double v) {
    exigir(db_, sqlite3_bind_double(st_.get(), i, v));
    return *this;
}

Comando& Comando::ligar(int i, std::nullopt_t) {
    exigir(db_, sqlite3_bind_null(st_.get(), i));
    return *this;
}

bool Comando::passo() {
    const int rc = sqlite3_step(st_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Keep the statement usable for a retry, then report.
    const int ext = sqlite3_extended_errcode(db_);
    // Copied before the reset, because SQLite owns the message buffer and may overwrite it in a
    // later call.
    const std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(st_.get());
    throw ErroBanco((ext & 0xFF) == (rc & 0xFF) ? ext : rc, msg);
}

void Comando::executar() {
    while (passo()) {
    }
}

void Comando::reiniciar() {
    // The result is ignored because sqlite3_reset repeats the error of the last step, which passo
    // has already raised. A reset alone keeps the old bindings; clearing them makes a parameter
    // left unbound read as NULL rather than as the previous run's value.
    sqlite3_reset(st_.get());
    sqlite3_clear_bindings(st_.get());
}

int Comando::colunas() const { return sqlite3_column_count(st_.get()); }

std::string_view Comando::nome_coluna(int i) const {
    const char* n = sqlite3_column_name(st_.get(), i);
    return n ? std::string_view(n) : std::string_view();
}

int Comando::indice(std::string_view nome) const {
    // Compares names exactly, case included, and gives the first of several equal names. The scan
    // runs on each call, so loops over many rows should look the index up once beforehand.
    for (int i = 0, n = colunas(); i < n; ++i) {
        if (nome_coluna(i) == nome) return i;
    }
    return -1;
}

bool Comando::nulo(int i) const { return sqlite3_column_type(st_.get(), i) == SQLITE_NULL; }

std::optional<std::string> Comando::texto(int i) const {
    // The type is tested before sqlite3_column_text, which may convert the value and leave its
    // type undefined. The byte count is read after it, so that it measures the UTF-8 text; the
    // null pointer of an empty blob becomes an empty string.
    if (nulo(i)) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_.get(), i));
    const int n = sqlite3_column_bytes(st_.get(), i);
    return std::string(p ? p : "", static_cast<std::size_t>(n));
}

void Comando::texto_em(int i, std::optional<std::string>& destino) const {
    // NULL gives a null pointer; an empty text a pointer to "".
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_.get(), i));
    // A null pointer has three causes: an SQL NULL, a conversion that ran out of memory, and an
    // empty blob. They are told apart so that a memory failure does not pass for an empty value.
    if (!p) {
        if (sqlite3_column_type(st_.get(), i) == SQLITE_NULL) {
            destino.reset();
        } else if (sqlite3_errcode(db_) == SQLITE_NOMEM) {
            falhar(db_, SQLITE_NOMEM);
        } else {
            destino.emplace();  // an empty blob
        }
        return;
    }
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st_.get(), i));
    if (destino)
        destino->assign(p, n);  // in the text's own storage when it is large enough
    else
        destino.emplace(p, n);
}

std::optional<std::int64_t> Comando::inteiro(int i) const {
    if (nulo(i)) return std::nullopt;
    // SQLite converts other types here: a text that does not start with a number reads as 0, and
    // only NULL gives nothing.
    return sqlite3_column_int64(st_.get(), i);
}

std::optional<double> Comando::real(int i) const {
    if (nulo(i)) return std::nullopt;
    return sqlite3_column_double(st_.get(), i);
}

// ---- Conexao ----

Conexao::Conexao(const std::filesystem::path& caminho, bool somente_leitura) {
    const int flags = somente_leitura ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(caminho.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The message is copied from it
        // first, and then it must be closed here, since the destructor does not run when the
        // constructor raises.
        const int ext = db ? sqlite3_extended_errcode(db) : rc;
        const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw ErroBanco(ext, msg);
    }
    // From here on result codes arrive in extended form, which is why comparisons elsewhere mask
    // them with 0xFF.
    sqlite3_extended_result_codes(db, 1);
    db_ = db;
}

sqlite3* Conexao::get() const {
    DORVALEN_ASSERT(std::this_thread::get_id() == dono_ && "a connection is used only by the thread that opened it");
    if (!db_) throw ErroBanco(SQLITE_MISUSE, "connection closed");
    return db_;
}

void Conexao::executar(std::string_view sql) {
    sqlite3* db = get();
    // sqlite3_exec needs NUL-terminated text, which a view does not promise. It stops at the first
    // failing statement; earlier ones stay in effect unless a transaction surrounds them.
    const std::string s(sql);
    char* erro = nullptr;
    const int rc = sqlite3_exec(db, s.c_str(), nullptr, nullptr, &erro);
    if (rc != SQLITE_OK) {
        const std::string msg = erro ? erro : sqlite3_errstr(rc);
        sqlite3_free(erro);
        const int ext = sqlite3_extended_errcode(db);
        throw ErroBanco((ext & 0xFF) == (rc & 0xFF) ? ext : rc, msg);
    }
}

Comando Conexao::preparar(std::string_view sql) { return Comando(get(), sql); }

void Conexao::tempo_espera(int milissegundos) { exigir(get(), sqlite3_busy_timeout(get(), milissegundos)); }

std::int64_t Conexao::mudancas() const { return sqlite3_changes64(get()); }

std::int64_t Conexao::pragma_inteiro(std::string_view nome, std::int64_t padrao) {
    const bool nome_simples = !nome.empty() && std::all_of(nome.begin(), nome.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || c == '_';
    });
    if (!nome_simples) throw std::invalid_argument("not a bare pragma name: " + std::string(nome));
    Comando q = preparar("PRAGMA " + std::string(nome));
    return q.passo() ? q.inteiro(0).value_or(padrao) : padrao;
}

void Conexao::fechar() noexcept {
    // The null test makes a second call harmless, as when the destructor follows an explicit
    // close.
    if (db_) {
        DORVALEN_ASSERT(std::this_thread::get_id() == dono_ && "a connection is closed by the thread that opened it");
        // close_v2 defers the close until every statement is finalised, so a
        // statement still alive somewhere can never touch freed memory.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

// ---- Transacao ----

Transacao::Transacao(Conexao& c) : c_(c) { c_.executar("BEGIN IMMEDIATE"); }

Transacao::~Transacao() {
    // Skips a closed connection, for which get() would raise. The rollback calls SQLite directly
    // and ignores its result, because Conexao::executar could raise out of a destructor.
    if (aberta_ && c_.aberta()) {
        sqlite3_exec(c_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transacao::confirmar() {
    c_.executar("COMMIT");
    // Reached only when COMMIT succeeded; if it raises, the flag stays true and the destructor
    // rolls back.
    aberta_ = false;
}

}  // namespace nfse_core::banco
