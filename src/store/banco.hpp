#pragma once
// A thin RAII layer over the SQLite C API: one owner for the connection, one
// for each prepared statement, one for a write transaction. Every value
// travels as a bound parameter; columns are read by their names.
#include "base/erros.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace nfse_core::banco {

// A failure reported by SQLite. what() is the Portuguese text for the user,
// followed by SQLite's own message in parentheses.
class ErroBanco : public dorvalen::Erro {
public:
    ErroBanco(int codigo_estendido, const std::string& mensagem_sqlite);

    int codigo() const { return codigo_ & 0xFF; }  // primary result code
    int codigo_estendido() const { return codigo_; }
    const std::string& mensagem_sqlite() const { return mensagem_sqlite_; }
    // Errors of the running database that a caller may choose to ignore:
    // busy or locked, I/O, disk full, read-only, cannot open, interrupted,
    // and SQLite's generic error. Not: a file that is not a database, a
    // corrupt file, a constraint, misuse of the API.
    bool operacional() const;
    // The database was locked by another connection beyond the busy time-out.
    bool ocupado() const;

private:
    int codigo_;
    std::string mensagem_sqlite_;
};

class Conexao;

// One prepared statement. Parameters are numbered from 1.
class Comando {
public:
    Comando(sqlite3* db, std::string_view sql);
    Comando(Comando&&) noexcept = default;
    Comando& operator=(Comando&&) noexcept = default;

    Comando& ligar(int i, std::string_view v);
    Comando& ligar(int i, const char* v) { return ligar(i, std::string_view(v)); }
    Comando& ligar(int i, const std::string& v) { return ligar(i, std::string_view(v)); }
    Comando& ligar(int i, std::int64_t v);
    Comando& ligar(int i, int v) { return ligar(i, static_cast<std::int64_t>(v)); }
    Comando& ligar(int i, double v);
    Comando& ligar(int i, std::nullopt_t);
    template <class T>
    Comando& ligar(int i, const std::optional<T>& v) {
        return v ? ligar(i, *v) : ligar(i, std::nullopt);
    }
    // Binds the values to parameters 1, 2, … in order.
    template <class... A>
    Comando& ligar_todos(const A&... v) {
        int i = 0;
        (ligar(++i, v), ...);
        return *this;
    }

    // Advances to the next row: true when a row is ready, false at the end.
    bool passo();
    // Runs the statement to its end (rows are discarded).
    void executar();
    // Ready to run again with new parameters.
    void reiniciar();

    int colunas() const;
    std::string_view nome_coluna(int i) const;
    // Index of the result column named `nome`, or -1.
    int indice(std::string_view nome) const;
    bool nulo(int i) const;
    std::optional<std::string> texto(int i) const;
    // The same into `destino`, reusing its storage: one call into SQLite
    // instead of three, for loops over many rows.
    void texto_em(int i, std::optional<std::string>& destino) const;
    std::optional<std::int64_t> inteiro(int i) const;
    std::optional<double> real(int i) const;

    sqlite3_stmt* get() const { return st_.get(); }

private:
    struct Finalizar {
        void operator()(sqlite3_stmt* s) const;
    };
    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizar> st_;
};

class Conexao {
public:
    // Opens (creating when missing, unless read-only) the database file.
    explicit Conexao(const std::filesystem::path& caminho, bool somente_leitura = false);
    ~Conexao() { fechar(); }
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    // Runs a script of statements without parameters.
    void executar(std::string_view sql);
    Comando preparar(std::string_view sql);
    void tempo_espera(int milissegundos);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t mudancas() const;
    // The whole number `PRAGMA nome` reads as, or `padrao` when it gives no
    // row or no number (SQLite answers an unknown pragma with no row). `nome`
    // is a bare pragma name of lower-case letters and underscores; anything
    // else (an argument, a second statement) raises std::invalid_argument
    // and reaches no SQL.
    std::int64_t pragma_inteiro(std::string_view nome, std::int64_t padrao);

    bool aberta() const { return db_ != nullptr; }
    // Closes the connection; never raises. Further use raises ErroBanco.
    void fechar() noexcept;
    sqlite3* get() const;

private:
    sqlite3* db_ = nullptr;
    // Opened without SQLite's own mutex: only this thread may use it.
    std::thread::id dono_ = std::this_thread::get_id();
};

// A write transaction, begun IMMEDIATE so that the write lock is taken (and
// waited for, within the busy time-out) up front. Rolled back on destruction
// unless confirmar() committed it.
class Transacao {
public:
    explicit Transacao(Conexao& c);
    ~Transacao();
    Transacao(const Transacao&) = delete;
    Transacao& operator=(const Transacao&) = delete;
    void confirmar();

private:
    Conexao& c_;
    bool aberta_ = true;
};

}  // namespace nfse_core::banco
