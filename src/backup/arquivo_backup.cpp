// Writing the backup archive.
#include "backup/arquivo_backup.hpp"
#include "backup/arquivo_backup_interno.hpp"

#include "backup/zip_interno.hpp"
#include "base/arquivos.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "store/armazenamento.hpp"
#include "store/trava_pasta.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <deque>

namespace nfse_core {

namespace fs = std::filesystem;
using configuracao::Json;
using dorvalen::texto::minusculas_ascii;
using dorvalen::texto::termina_com;
using dorvalen::texto::comeca_com;

namespace {

constexpr const char* BANCO = "nfse.db";

std::string serializar(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// Absolute and lexically normal, for comparing two names of one file.
fs::path normalizado(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) a = p;
    return a.lexically_normal();
}

void exigir_legivel(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ErroBackup("Não foi possível ler o arquivo " + p.string() + ": " + dorvalen::descrever_erro_arquivo(errno));
    }
    ::close(fd);
}

struct Sqlite {
    sqlite3* db = nullptr;
    ~Sqlite() {
        if (db) sqlite3_close_v2(db);
    }
};

// A consistent copy of the database `origem` in `destino`, read in one read
// transaction, so writers of other connections or processes neither block it
// nor tear it. Returns false when the file is not a readable database (its
// raw bytes are then the best copy there is); throws for other failures.
bool copiar_banco(const fs::path& origem, const fs::path& destino) {
    std::error_code ec;
    // Made here, empty, so that the copy of every row is readable by its
    // owner only, like the archive (SQLite keeps the mode of a file it finds).
    const int fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw ErroBackup("Não foi possível criar a cópia do banco de dados " + destino.string() + ": " +
                         dorvalen::descrever_erro_arquivo(errno) + ".");
    }
    ::close(fd);
    Sqlite o, d;
    int rc = sqlite3_open_v2(origem.c_str(), &o.db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(o.db, 30000);
    if (rc == SQLITE_OK) rc = sqlite3_open_v2(destino.c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr);
    // The copy keeps its rollback journal in memory: a copy cut short is
    // thrown away whole, and no journal file is left beside it.
    if (rc == SQLITE_OK) rc = sqlite3_exec(d.db, "PRAGMA journal_mode=MEMORY", nullptr, nullptr, nullptr);
    sqlite3_backup* b = nullptr;
    if (rc == SQLITE_OK) {
        b = sqlite3_backup_init(d.db, "main", o.db, "main");
        if (!b) rc = sqlite3_extended_errcode(d.db);
    }
    if (b) {
        rc = sqlite3_backup_step(b, -1);
        const int fim = sqlite3_backup_finish(b);
        if (rc == SQLITE_DONE) rc = fim;
    }
    if (rc == SQLITE_OK || rc == SQLITE_DONE) {
        const int fechou = sqlite3_close_v2(d.db);
        d.db = nullptr;
        if (fechou == SQLITE_OK) return true;
        rc = fechou;
    }
    fs::remove(destino, ec);
    const int primario = rc & 0xFF;
    if (primario == SQLITE_NOTADB || primario == SQLITE_CORRUPT) return false;
    const char* texto = sqlite3_errstr(rc);
    throw ErroBackup("Não foi possível copiar o banco de dados " + origem.string() + " (" +
                     std::string(texto ? texto : "?") + ").");
}

// The archive being written: its entries in order, the bytes of those
// written from memory kept alive until the archive is closed.
class Escritor {
public:
    explicit Escritor(const fs::path& tmp) : tmp_(tmp) {
        int erro = 0;
        arq_.reset(zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro));
        if (!arq_) {
            zip_error_t e;
            zip_error_init_with_code(&e, erro);
            const std::string m = zipi::mensagem(&e);
            zip_error_fini(&e);
            throw ErroBackup("Não foi possível criar o backup " + tmp.string() + ": " + m);
        }
    }

    void arquivo(const std::string& nome, const fs::path& origem, std::time_t mtime) {
        zip_source_t* s = zip_source_file(arq_.get(), origem.c_str(), 0, -1);
        adicionar(nome, s, mtime);
    }

    void memoria(const std::string& nome, std::string bytes) {
        memoria_.push_back(std::move(bytes));
        const std::string& b = memoria_.back();
        zip_source_t* s = zip_source_buffer(arq_.get(), b.data(), b.size(), 0);
        adicionar(nome, s, std::chrono::system_clock::to_time_t(dorvalen::relogio::agora()));
    }

    // Writes the central directory and the file; the handle is spent.
    void fechar() {
        if (zip_close(arq_.get()) != 0) {
            throw ErroBackup("Não foi possível gravar o backup " + tmp_.string() + ": " +
                             zipi::mensagem(zip_get_error(arq_.get())));
        }
        (void)arq_.release();
    }

private:
    void adicionar(const std::string& nome, zip_source_t* s, std::time_t mtime) {
        if (!s) falhar(nome);
        const zip_int64_t i = zip_file_add(arq_.get(), nome.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (i < 0) {
            zip_source_free(s);
            falhar(nome);
        }
        const auto idx = static_cast<zip_uint64_t>(i);
        if (zip_set_file_compression(arq_.get(), idx, ZIP_CM_DEFLATE, 0) != 0 ||
            zip_file_set_mtime(arq_.get(), idx, mtime, 0) != 0)
            falhar(nome);
    }
    [[noreturn]] void falhar(const std::string& nome) {
        throw ErroBackup("Não foi possível incluir " + nome + " no backup: " + zipi::mensagem(zip_get_error(arq_.get())));
    }

    fs::path tmp_;
    zipi::Arquivo arq_;
    std::deque<std::string> memoria_;
};

std::time_t mtime_de(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::chrono::system_clock::to_time_t(dorvalen::relogio::agora());
    return st.st_mtime;
}

struct Percurso {
    Escritor& zip;
    fs::path destino;      // the archive being written, normalised
    fs::path copia_banco;  // the database snapshot, when one was taken
    bool incluir_certs;
    bool banco_copiado;    // false: nfse.db and its -wal / -shm go in as they lie
    std::size_t contagem = 0;

    // A folder's own files first, then its sub-folders; unreadable folders are skipped.
    void pasta(const fs::path& dir, const std::string& rel_dir) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), fim;
        if (ec) return;
        std::vector<std::pair<fs::path, std::string>> subpastas;
        for (; it != fim; it.increment(ec)) {
            if (ec) break;
            const fs::directory_entry& e = *it;
            const std::string nome = e.path().filename().string();
            const std::string rel = rel_dir.empty() ? nome : rel_dir + "/" + nome;
            std::error_code ec2;
            const fs::file_status st = e.symlink_status(ec2);
            if (ec2) continue;
            if (fs::is_directory(st)) {
                if (!_fora_do_backup(rel, true, incluir_certs)) subpastas.emplace_back(e.path(), rel);
                continue;
            }
            // Links, sockets and pipes are not files of the folder.
            if (!fs::is_regular_file(st)) continue;
            if (_fora_do_backup(rel, false, incluir_certs)) continue;
            if (normalizado(e.path()) == destino) continue;
            if (banco_copiado && rel_dir.empty()) {
                if (nome == std::string(BANCO) + "-wal" || nome == std::string(BANCO) + "-shm") continue;
                if (nome == BANCO) {
                    zip.arquivo("dados/" + rel, copia_banco, mtime_de(e.path()));
                    ++contagem;
                    continue;
                }
            }
            exigir_legivel(e.path());
            zip.arquivo("dados/" + rel, e.path(), mtime_de(e.path()));
            ++contagem;
        }
        for (const auto& [p, r] : subpastas) pasta(p, r);
    }
};

}  // namespace

bool _fora_do_backup(std::string_view rel, bool pasta, bool incluir_certs) {
    const std::size_t barra = rel.rfind('/');
    const bool no_topo = barra == std::string_view::npos;
    const std::string nome = minusculas_ascii(no_topo ? rel : rel.substr(barra + 1));
    if (pasta) {
        if (!no_topo) return false;
        // The staging of a restore at work is not data until it is switched in.
        return nome == "backups" || nome == "backup" || (!incluir_certs && nome == "certificados") ||
               nome == dorvalen::PASTA_TROCA;
    }
    if (termina_com(nome, ".tmp")) return true;
    if (termina_com(nome, ".zip") && (comeca_com(nome, "backup_nfse_") || comeca_com(nome, "antes_atualizacao_")))
        return true;
    return no_topo && nome == ARQ_TRAVA_PASTA;
}

std::string NomesCertificados::escolher(std::string_view base) {
    std::string nome(base);
    if (usados_.count(nome)) {
        const std::size_t ponto = nome.rfind('.');
        const bool tem_ext = ponto != std::string::npos && ponto > 0;
        const std::string tronco = tem_ext ? nome.substr(0, ponto) : nome;
        const std::string ext = tem_ext ? nome.substr(ponto) : "";
        for (int n = 2;; ++n) {
            std::string c = tronco + "_" + std::to_string(n) + ext;
            if (!usados_.count(c)) {
                nome = std::move(c);
                break;
            }
        }
    }
    usados_[nome] = true;
    return nome;
}

std::string fazer_backup(const std::string& pasta_dados, const Json& config_dict, const std::string& destino_zip,
                         const std::vector<configuracao::Empresa>& empresas, bool incluir_certs,
                         const dorvalen::FuncaoLog& log) {
    const fs::path destino(destino_zip);
    // A start after a crash finds by this note what the backup left beside
    // the archive: the partial archive and the database copy, both named
    // with this process's PID (hidden, and removed only once it is gone).
    const NotaBackupEmCurso nota(destino);
    const fs::path copia_banco = dorvalen::nome_temporario(fs::path(destino_zip + ".nfse.db"));
    const auto limpar = [&] {
        for (const char* s : {"", "-journal"}) ::unlink((copia_banco.string() + s).c_str());
    };
    // A folder that cannot be written is told as such before any other work
    // (the database copy would report it as a database that cannot be opened).
    // Mode 0600: an archive may hold the certificates.
    std::optional<dorvalen::GravacaoAtomica> saida;
    try {
        saida.emplace(destino, dorvalen::OpcoesGravacao::privado());
    } catch (const dorvalen::ErroArquivo& erro) {
        const int e = erro.erro();
        std::string pasta = destino.parent_path().string();
        if (pasta.empty()) pasta = ".";
        std::string m = "Não foi possível criar o backup " + destino_zip + ": " + dorvalen::descrever_erro_arquivo(e);
        if (e == EACCES || e == EPERM || e == EROFS) m += ". A pasta " + pasta + " não pode ser gravada; escolha outra.";
        throw ErroBackup(m);
    }
    // libzip writes a file of its own and renames it over the temporary.
    const fs::path tmp = saida->entregar_por_nome();
    try {
        Escritor zip(tmp);
        const fs::path raiz = normalizado(pasta_dados);
        std::error_code ec;
        const bool tem_pasta = !pasta_dados.empty() && fs::is_directory(raiz, ec);
        bool banco_copiado = false;
        if (tem_pasta && fs::is_regular_file(raiz / BANCO, ec)) {
            banco_copiado = copiar_banco(raiz / BANCO, copia_banco);
            if (!banco_copiado) dorvalen::emitir(log, "  Aviso: o banco nfse.db não pôde ser lido; foi copiado como está.");
        }
        Percurso p{zip, normalizado(destino), copia_banco, incluir_certs, banco_copiado};
        if (tem_pasta) p.pasta(raiz, "");
        dorvalen::emitir(log, "  " + std::to_string(p.contagem) + " arquivo(s) de dados incluídos.");

        zip.memoria("config.json", serializar(config_dict));

        Json certs = Json::object();
        if (incluir_certs) {
            NomesCertificados nomes;
            for (const configuracao::Empresa& e : empresas) {
                if (e.pfx.empty()) continue;
                const fs::path pfx(e.pfx);
                std::error_code ec2;
                if (!fs::is_regular_file(pfx, ec2)) continue;
                std::string base = e.pfx;
                if (const std::size_t b = base.find_last_of("/\\"); b != std::string::npos) base = base.substr(b + 1);
                if (base.empty()) continue;
                exigir_legivel(pfx);
                const std::string nome = nomes.escolher(base);
                zip.arquivo("certificados/" + nome, pfx, mtime_de(pfx));
                // Under the company's key, the CNPJ with its letters or the
                // CPF: what the restore looks the company up by.
                certs[e.cnpj_num()] = nome;
            }
            dorvalen::emitir(log, "  " + std::to_string(certs.size()) + " certificado(s) incluídos.");
        }

        Json manifesto = Json::object();
        manifesto["versao"] = 1;
        manifesto["incluir_certs"] = incluir_certs;
        manifesto["certs"] = certs;
        manifesto["criado_em"] = agora_iso_local();
        zip.memoria(BACKUP_MANIFEST, serializar(manifesto));

        zip.fechar();
        // The archive reaches the disk before it takes its final name.
        try {
            saida->publicar();
        } catch (const dorvalen::ErroArquivo& e) {
            throw ErroBackup("Não foi possível gravar o backup " + destino_zip + ": " +
                             dorvalen::descrever_erro_arquivo(e.erro()));
        }
        limpar();
    } catch (...) {
        limpar();
        throw;
    }
    dorvalen::emitir(log, "Backup criado: " + destino_zip);
    return destino_zip;
}

}  // namespace nfse_core
