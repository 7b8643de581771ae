#pragma once
// What the backup tests share: a small data folder with real documents,
// reading an archive back, the database's rows as text, outside programs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backup/arquivo_backup.hpp"
#include "config/registros.hpp"
#include "apoio/apoio_testes.hpp"
#include "store/armazenamento.hpp"
#include "store/importacao.hpp"

namespace teste_backup {

namespace fs = std::filesystem;
using configuracao::Json;

inline std::string ler(const fs::path& p) { return teste::ler_arquivo(p); }
inline void escrever(const fs::path& p, const std::string& s) { teste::gravar_arquivo(p, s); }

// The fixture documents filed into the store of `pasta` (rows and XML files).
inline void arquivar_fixturas(const fs::path& pasta) {
    nfse_core::Armazenamento arm(pasta);
    std::vector<nfse_core::DocumentoXml> docs;
    for (const char* n : {"nfe_proc.xml", "cte_proc.xml", "nfse.xml", "res_nfe.xml"})
        docs.push_back({n, ler(fs::path(DORVALEN_FIXTURES) / "store" / n)});
    nfse_core::importar_xmls(arm, docs, {"12345678000195"}, [](const std::string&) {});
    arm.set_ultimo_nsu("12345678000195", "producao", 42);
    arm.fechar();
}

// Every row of every table of the database, as text, in a fixed order.
inline std::string linhas_do_banco(const fs::path& db) {
    sqlite3* c = nullptr;
    std::string r;
    if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(c);
        return "<não abre>";
    }
    std::vector<std::string> tabelas;
    sqlite3_exec(
        c, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name",
        [](void* v, int, char** col, char**) {
            static_cast<std::vector<std::string>*>(v)->push_back(col[0]);
            return 0;
        },
        &tabelas, nullptr);
    for (const std::string& t : tabelas) {
        r += "# " + t + "\n";
        const std::string sql = "SELECT * FROM \"" + t + "\" ORDER BY 1, 2";
        sqlite3_exec(
            c, sql.c_str(),
            [](void* v, int n, char** col, char**) {
                auto& s = *static_cast<std::string*>(v);
                for (int i = 0; i < n; ++i) s += (col[i] ? col[i] : "NULL") + std::string("|");
                s += "\n";
                return 0;
            },
            &r, nullptr);
    }
    sqlite3_close(c);
    return r;
}

inline std::string integridade(const fs::path& db) {
    sqlite3* c = nullptr;
    std::string r = "<não abre>";
    if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            c, "PRAGMA integrity_check",
            [](void* v, int, char** col, char**) {
                *static_cast<std::string*>(v) = col[0] ? col[0] : "";
                return 0;
            },
            &r, nullptr);
    }
    sqlite3_close(c);
    return r;
}

// An archive read back: names in order with their bytes and flags.
struct Entrada {
    std::string nome;
    std::string bytes;
    zip_uint16_t metodo = 0;
    std::time_t mtime = 0;
};
inline std::vector<Entrada> entradas(const fs::path& zip) {
    int erro = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_RDONLY, &erro);
    if (!z) {
        ADD_FAILURE() << "zip_open " << zip << ": " << erro;
        return {};
    }
    std::vector<Entrada> r;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        Entrada e{st.name, {}, st.comp_method, st.mtime};
        zip_file_t* f = zip_fopen_index(z, i, 0);
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) e.bytes.append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
        r.push_back(std::move(e));
    }
    zip_discard(z);
    return r;
}
inline std::vector<std::string> nomes(const std::vector<Entrada>& es) {
    std::vector<std::string> r;
    for (const auto& e : es) r.push_back(e.nome);
    return r;
}
inline const Entrada* achar(const std::vector<Entrada>& es, const std::string& nome) {
    for (const auto& e : es)
        if (e.nome == nome) return &e;
    return nullptr;
}

// An archive made by hand: (name, bytes, unix mode or 0).
struct ItemZip {
    std::string nome;
    std::string bytes;
    unsigned modo = 0;
};
inline void criar_zip(const fs::path& zip, const std::vector<ItemZip>& itens) {
    int erro = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ASSERT_NE(z, nullptr);
    for (const ItemZip& it : itens) {
        zip_source_t* s = zip_source_buffer(z, it.bytes.data(), it.bytes.size(), 0);
        const zip_int64_t i = zip_file_add(z, it.nome.c_str(), s, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0) << it.nome;
        if (it.modo) zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, it.modo << 16);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// The database of a fresh store (no rows), for archives made by hand;
// `pasta` is a scratch folder.
inline std::string banco_vazio(const fs::path& pasta) {
    { nfse_core::Armazenamento arm(pasta); }
    return ler(pasta / "nfse.db");
}

// `itens` followed by what makes an archive a backup of this program: its
// database and its manifest.
inline std::vector<ItemZip> como_backup(std::vector<ItemZip> itens, const fs::path& rascunho,
                                        const std::string& manifesto = R"({"versao":1,"certs":{}})") {
    itens.push_back({"dados/nfse.db", banco_vazio(rascunho)});
    itens.push_back({"backup_nfse.json", manifesto});
    return itens;
}

// Runs a command; its exit code and output.
inline std::pair<int, std::string> rodar(const std::string& comando) {
    std::string saida;
    FILE* p = ::popen((comando + " 2>&1").c_str(), "r");
    if (!p) return {-1, ""};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) saida.append(buf, n);
    const int st = ::pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, saida};
}


class BackupTeste : public ::testing::Test {
protected:
    teste::AmbienteTemporario amb;
    fs::path dados = amb.raiz() / "dados";
    fs::path saida = amb.raiz() / "saida";
    std::vector<std::string> linhas;
    dorvalen::FuncaoLog log = [this](const std::string& l) { linhas.push_back(l); };

    void SetUp() override { fs::create_directories(saida); }
};

}  // namespace teste_backup
