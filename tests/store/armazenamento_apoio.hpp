/*
 * Gives the store tests a temporary data folder, ready-made records and a second SQLite connection
 * that goes around the store. A test derives from or aliases the fixture, opens a store on its
 * folder, then uses the raw connection to plant rows or read back what was written. The record
 * builders default to the same two CNPJs as the constants, so company filters match without extra
 * setup.
 */
#pragma once
// Shared pieces of the store tests: a private data folder per test, raw
// SQLite access to look behind the store, and record builders.
#include "apoio/apoio_testes.hpp"
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace teste {

namespace fs = std::filesystem;

// Raw connection for building old layouts and reading what the store wrote.
class Sqlite {
public:
    explicit Sqlite(const fs::path& p) {
        if (sqlite3_open(p.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
        // Waits up to 30 seconds for a lock the store holds on the same file, instead of failing
        // at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 30000);
    }
    ~Sqlite() { sqlite3_close_v2(db_); }
    // A copy would close the same handle twice.
    Sqlite(const Sqlite&) = delete;
    Sqlite& operator=(const Sqlite&) = delete;

    // Runs several statements separated by semicolons and stops at the first that fails; earlier
    // ones stay in effect unless the SQL opened a transaction.
    void exec(const std::string& sql) {
        char* erro = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &erro) != SQLITE_OK) {
            std::string m = erro ? erro : "?";
            // SQLite allocated the message, so it is copied and then freed before the throw.
            sqlite3_free(erro);
            throw std::runtime_error(m + " in " + sql);
        }
    }
    // Every row as texts ("NULL" for null), columns joined by "|".
    std::vector<std::string> linhas(const std::string& sql) {
        std::vector<std::string> r;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string l;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) l += "|";
                const auto* t = sqlite3_column_text(st, i);
                // A row ('x', null, 3) gives "x|NULL|3"; a stored text 'NULL' reads the same as a
                // null.
                l += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            r.push_back(l);
        }
        sqlite3_finalize(st);
        return r;
    }
    // First row only, with its columns still joined; no row gives "", while a null value gives
    // "NULL".
    std::string um(const std::string& sql) {
        auto l = linhas(sql);
        return l.empty() ? "" : l.front();
    }
    sqlite3* get() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

inline nfse_core::MetaDocumento meta_nfe(const std::string& chave, const std::string& papel = "RECEBIDA") {
    nfse_core::MetaDocumento m;
    m.modelo = "NFE";
    m.tipo = "NFe";
    m.chave = chave;
    m.numero = "123";
    m.data_emissao = "2024-05-17T10:00:00-03:00";
    m.valor = "1500.50";
    m.cnpj_prestador = "11222333000181";
    m.nome_prestador = "Fornecedor Ltda";
    m.cnpj_tomador = "12345678000195";
    m.papel = nfse_core::papel_do_texto(papel);
    return m;
}

inline nfse_core::MetaDocumento meta_nfse(const std::string& numero, const std::string& data, const std::string& valor,
                                          const std::string& prest = "11222333000181",
                                          const std::string& toma = "12345678000195") {
    // The model and the key stay unset here, unlike in the NF-e builder.
    nfse_core::MetaDocumento m;
    m.tipo = "NFSe";
    m.numero = numero;
    m.data_emissao = data;
    m.valor = valor;
    m.cnpj_prestador = prest;
    m.nome_prestador = "Prestador";
    m.cnpj_tomador = toma;
    m.papel = nfse_core::Papel::recebida;
    return m;
}

inline const std::string CNPJ_A = "12345678000195";
inline const std::string CNPJ_B = "11222333000181";
// Carries CNPJ_B as issuer, 2405 as year and month and 123 as number, in agreement with meta_nfe.
inline const std::string CHAVE_NFE = "35240511222333000181550010000001231000001234";

// The text as the tree holds it: a CR before every line feed.
inline std::string crlf(const std::string& s) {
    std::string r;
    for (const char c : s) {
        // "a\nb" becomes "a\r\nb"; text that already has CRLF would get a second CR.
        if (c == '\n') r += '\r';
        r += c;
    }
    return r;
}

// A file of tests/fixtures/store, bytes unchanged.
inline std::string fixture(const std::string& nome) { return ler_fixture("store/" + nome); }

class PastaDados : public ::testing::Test {
protected:
    // Declared before the path, whose initializer reads it.
    AmbienteTemporario amb;
    fs::path pasta = amb.raiz() / "dados";
};

}  // namespace teste
