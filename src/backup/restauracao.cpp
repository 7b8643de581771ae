// Putting a backup archive back onto disk.
//
// THE STEPS OF A RESTORE (PassosRestauracao)
//
//   conferindo  The archive is read and judged: it opens, its manifest and
//               configuration read, the room it needs is there. Nothing is
//               written: a refusal leaves the target as it was, not even made.
//   travada     The folder exists and this process holds it alone: no other
//               one has its store open.
//   recuperada  What a restore cut short before left in it was finished or
//               undone: the folder is whole and its staging free.
//   preparando  The new files go into the staging, laid out as the folder's
//               real tree, each inside the folder and outside the staging;
//               the staged database is pointed at this folder, and the
//               configuration is staged beside its file. The folder itself
//               is untouched: a failure throws the staging away.
//   confirmada  The switch's journal is written: the change is finished from
//               here on, now or by whoever opens the folder next.
//   concluida   The new files are in place and the staging is gone; the
//               restore's lines are written.
//
//   conferindo -> travada -> recuperada -> preparando -> confirmada -> concluida
//
// Each step asserts the one it follows; a file is staged only while
// preparing, and the staged configuration is handed over only once the
// switch is confirmed.
#include "backup/arquivo_backup.hpp"

#include "backup/restauracao_costura.hpp"
#include "backup/zip_interno.hpp"
#include "base/arquivos.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/troca_pasta.hpp"
#include "backup/arquivo_backup_interno.hpp"
#include "base/afirmacao.hpp"
#include "base/json_limitado.hpp"
#include "base/texto.hpp"
#include "config/arquivo_config.hpp"
#include "config/config_backup.hpp"
#include "store/arvore_xml.hpp"
#include "store/banco.hpp"
#include "store/trava_pasta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <cstring>

namespace nfse_core {

namespace fs = std::filesystem;
using configuracao::Json;
using dorvalen::texto::comeca_com;
using dorvalen::texto::termina_com;

namespace {

constexpr const char* ARQ_BANCO = "nfse.db";
// What the manifest and the configuration may take when read whole.
constexpr zip_uint64_t LIMITE_JSON = 64ull << 20;
// Room kept free beyond the entries' own size (folders, the database's log
// while its rows are pointed at the new folder).
constexpr std::uintmax_t FOLGA_ESPACO = 16ull << 20;

std::function<std::uintmax_t(const fs::path&)>& medidor_espaco() {
    static std::function<std::uintmax_t(const fs::path&)> f;
    return f;
}

// Free bytes for the user on the file system of `pasta` (its nearest
// existing folder); the largest number when that cannot be told.
std::uintmax_t espaco_livre(fs::path pasta) {
    std::error_code ec;
    while (!pasta.empty() && !fs::exists(pasta, ec) && pasta.has_parent_path() && pasta.parent_path() != pasta)
        pasta = pasta.parent_path();
    if (medidor_espaco()) return medidor_espaco()(pasta);
    const fs::space_info i = fs::space(pasta, ec);
    if (ec) return UINTMAX_MAX;
    return i.available;
}

std::string em_mb(std::uintmax_t bytes) {
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

bool letra_de_unidade(std::string_view parte) {
    return parte.size() >= 2 && parte[1] == ':' &&
           ((parte[0] >= 'A' && parte[0] <= 'Z') || (parte[0] >= 'a' && parte[0] <= 'z'));
}

// `filho` lies inside `pai` (both canonical), component by component.
bool dentro_de(const fs::path& filho, const fs::path& pai) {
    auto f = filho.begin();
    for (auto p = pai.begin(); p != pai.end(); ++p, ++f) {
        if (f == filho.end() || *f != *p) return false;
    }
    return true;
}

// The file begins with a ZIP entry's local header.
bool comeca_como_zip(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    char c[4] = {};
    return f.read(c, 4) && c[0] == 'P' && c[1] == 'K' && c[2] == '\x03' && c[3] == '\x04';
}

class Leitor {
public:
    explicit Leitor(const std::string& caminho) : caminho_(caminho) {
        int erro = 0;
        arq_.reset(zip_open(caminho.c_str(), ZIP_RDONLY, &erro));
        if (!arq_) {
            zip_error_t e;
            zip_error_init_with_code(&e, erro);
            // A ZIP cut short has lost its central directory at the end, so
            // the library finds no ZIP in it; it still starts as one.
            const std::string m = erro == ZIP_ER_NOZIP && comeca_como_zip(caminho)
                                      ? std::string("o arquivo ZIP está danificado (incompleto, sem o índice do fim)")
                                      : zipi::mensagem(&e);
            zip_error_fini(&e);
            throw ErroBackup("Não foi possível abrir o backup " + caminho + ": " + m + ".");
        }
        const zip_int64_t n = zip_get_num_entries(arq_.get(), 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* nome = zip_get_name(arq_.get(), static_cast<zip_uint64_t>(i), 0);
            nomes_.push_back(nome ? nome : "");
        }
    }

    const std::vector<std::string>& nomes() const { return nomes_; }

    std::optional<std::size_t> indice(std::string_view nome) const {
        for (std::size_t i = 0; i < nomes_.size(); ++i)
            if (nomes_[i] == nome) return i;
        return std::nullopt;
    }

    // A symbolic link stored by a Unix archiver.
    bool link(std::size_t i) const {
        zip_uint8_t so = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(arq_.get(), i, 0, &so, &attr) != 0) return false;
        return so == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK;
    }

    // The uncompressed size the archive declares for entry `i`.
    zip_uint64_t tamanho(std::size_t i) const {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(arq_.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
        return st.size;
    }

    std::string ler_inteira(std::size_t i) {
        std::string s;
        copiar(i, [&](const char* b, std::size_t n) {
            if (s.size() + n > LIMITE_JSON) throw ErroBackup("O item " + nomes_[i] + " do backup é grande demais.");
            s.append(b, n);
        });
        return s;
    }

    // Streams the entry's bytes to `saida`, never more than the archive
    // declares for it: an entry that inflates beyond its size is damaged.
    template <class F>
    void copiar(std::size_t i, F&& saida) {
        zipi::Entrada f(zip_fopen_index(arq_.get(), i, 0));
        if (!f) falhar(i, zip_get_error(arq_.get()));
        const zip_uint64_t declarado = tamanho(i);
        zip_uint64_t lidos = 0;
        std::vector<char> buf(1 << 16);
        while (true) {
            const zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
            if (n < 0) falhar(i, zip_file_get_error(f.get()));
            if (n == 0) break;
            lidos += static_cast<zip_uint64_t>(n);
            if (lidos > declarado) {
                throw ErroBackup("O item " + nomes_[i] + " do backup está danificado (tem mais dados do que declara).");
            }
            saida(buf.data(), static_cast<std::size_t>(n));
        }
        // Closing checks the entry's CRC.
        const int r = zip_fclose(f.release());
        if (r != 0) throw ErroBackup("O item " + nomes_[i] + " do backup está danificado (" + zipi::mensagem(r, 0) + ").");
    }

private:
    [[noreturn]] void falhar(std::size_t i, const zip_error_t* e) {
        throw ErroBackup("Não foi possível ler o item " + nomes_[i] + " do backup: " + zipi::mensagem(e) + ".");
    }
    std::string caminho_;
    zipi::Arquivo arq_;
    std::vector<std::string> nomes_;
};

class PassosRestauracao {
public:
    enum class Passo { conferindo, travada, recuperada, preparando, confirmada, concluida };

    bool em(Passo p) const { return passo_ == p; }
    // To the step that follows the present one.
    void avancar(Passo para) {
        DORVALEN_ASSERT(static_cast<int>(para) == static_cast<int>(passo_) + 1 && "the restore's steps, in their order");
        passo_ = para;
    }

private:
    Passo passo_ = Passo::conferindo;
};
using Passo = PassosRestauracao::Passo;

// A place of the staging, relative to the folder: inside it, and not in the
// staging itself.
bool lugar_da_pasta(const fs::path& rel) {
    if (rel.empty() || !rel.is_relative() || rel.begin()->native() == dorvalen::PASTA_TROCA) return false;
    return std::none_of(rel.begin(), rel.end(), [](const fs::path& parte) { return parte == ".."; });
}

constexpr const char* NADA_RESTAURADO = ". Nada foi restaurado; a pasta de dados ficou como estava.";

// A file-system failure while the new files are staged: the folder itself
// was not touched.
[[noreturn]] void falha_preparo(const std::string& o_que, const fs::path& p, int erro) {
    throw ErroBackup("Não foi possível " + o_que + " " + p.string() + ": " + dorvalen::descrever_erro_arquivo(erro) +
                     NADA_RESTAURADO);
}

// JSON of an archive entry, through the depth-limited reader: a hostile
// archive cannot run the stack out in the parse or in a later dump.
Json ler_json(Leitor& zip, std::size_t i, const std::string& erro) {
    Json j = dorvalen::json::ler<Json>(zip.ler_inteira(i));
    if (j.is_discarded() || !j.is_object()) throw ErroBackup(erro);
    return j;
}

constexpr const char* ERRO_MANIFESTO = "O manifesto do backup (backup_nfse.json) está danificado.";
constexpr const char* ERRO_CONFIG = "A configuração do backup (config.json) está danificada.";

// The parts of a data entry's path, or none when it would leave the folder.
std::optional<std::vector<std::string>> partes_seguras(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return std::nullopt;
    std::vector<std::string> partes;
    std::size_t ini = 0;
    while (ini <= rel.size()) {
        std::size_t fim = rel.find('/', ini);
        if (fim == std::string_view::npos) fim = rel.size();
        const std::string_view p = rel.substr(ini, fim - ini);
        ini = fim + 1;
        if (p.empty() || p == ".") continue;
        // A backslash is a separator where archives are usually made.
        for (std::size_t a = 0, b; a <= p.size(); a = b + 1) {
            b = p.find('\\', a);
            if (b == std::string_view::npos) b = p.size();
            if (p.substr(a, b - a) == "..") return std::nullopt;
        }
        if (p == ".." || letra_de_unidade(p) || p.find('\0') != std::string_view::npos) return std::nullopt;
        partes.emplace_back(p);
    }
    if (partes.empty()) return std::nullopt;
    return partes;
}

// The folder's real tree, as the staging mirrors it: where each file of the
// archive lands, its folders' links resolved, relative to the folder.
class LugarReal {
public:
    LugarReal(const fs::path& destino, const fs::path& raiz_real) : destino_(destino), raiz_real_(raiz_real) {}

    // Where `alvo` (a path under the folder, as the archive names it) lies:
    // the part of its folders that exists resolved, the rest as named. None
    // when that leads out of the folder or into the staging. Throws when
    // what exists cannot take the file: a file where a folder must be, a
    // folder where the file goes.
    std::optional<fs::path> de(const fs::path& alvo) {
        const auto pasta = pasta_real(alvo.parent_path());
        if (!pasta) return std::nullopt;
        fs::path rel = *pasta / alvo.filename();
        if (const std::string topo = rel.begin()->string(); topo == dorvalen::PASTA_TROCA) return std::nullopt;
        struct stat st {};
        if (::lstat((raiz_real_ / rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) falha_preparo("gravar o arquivo", alvo, EISDIR);
        return rel;
    }

private:
    // `dir` relative to the real folder, "" for the folder itself.
    std::optional<fs::path> pasta_real(const fs::path& dir) {
        if (auto it = cache_.find(dir); it != cache_.end()) return it->second;
        std::optional<fs::path> r;
        std::error_code ec;
        struct stat st {};
        if (dir == destino_ || ::lstat(dir.c_str(), &st) == 0) {
            const fs::path real = fs::canonical(dir, ec);
            if (!ec && dentro_de(real, raiz_real_)) {
                if (!fs::is_directory(real, ec)) falha_preparo("criar a pasta", dir, ENOTDIR);
                r = real.lexically_relative(raiz_real_);
                if (*r == ".") r = fs::path();
            }
        } else if (dir.has_parent_path() && dir.parent_path() != dir) {
            // Missing: made by the staging, under its parent's real place.
            if (auto pai = pasta_real(dir.parent_path())) r = *pai / dir.filename();
        }
        cache_.emplace(dir, r);
        return r;
    }

    fs::path destino_, raiz_real_;
    std::map<fs::path, std::optional<fs::path>> cache_;
};

// Entry `i` written into the staging at `rel`; failures name `alvo`, the
// file the user knows.
void preparar(const PassosRestauracao& passos, Leitor& zip, std::size_t i, dorvalen::TrocaPasta& troca,
              const fs::path& rel, const fs::path& alvo, unsigned modo) {
    DORVALEN_ASSERT(passos.em(Passo::preparando) && "files are staged only while preparing");
    // The archive's names were judged (partes_seguras) and their folders
    // resolved inside the folder (LugarReal) before they get here.
    DORVALEN_ASSERT(lugar_da_pasta(rel) && "a staged file lies inside the folder, outside the staging");
    try {
        dorvalen::TrocaPasta::Arquivo f = troca.criar(rel, modo);
        zip.copiar(i, [&](const char* b, std::size_t n) { f.escrever(std::string_view(b, n)); });
        f.fechar();
    } catch (const dorvalen::ErroArquivo& e) {
        falha_preparo(e.etapa() == dorvalen::EtapaGravacao::criar ? "criar o arquivo" : "gravar o arquivo", alvo,
                      e.erro());
    }
}

// Rows whose file lies under `prefixo` (bytes compared, as paths are bytes).
std::int64_t linhas_sob(banco::Conexao& conn, const std::string& prefixo) {
    auto c = conn.preparar("SELECT COUNT(*) FROM notas WHERE substr(CAST(arquivo AS BLOB), 1, ?) = CAST(? AS BLOB)");
    c.ligar_todos(static_cast<std::int64_t>(prefixo.size()), prefixo);
    return c.passo() ? c.inteiro(0).value_or(0) : 0;
}

// Points the staged database's rows at the files of this restore. A row is
// pointed at its file only where the archive brought it (looked up in the
// staging, then named where it will lie), never at a file the folder kept
// from before. Returns how many rows now name this folder that did not.
std::int64_t reapontar_preparado(banco::Conexao& conn, const fs::path& arvore, const fs::path& destino) {
    const std::string na_pasta = (destino / "xml").string() + "/", no_preparo = (arvore / "xml").string() + "/";
    const std::int64_t antes = linhas_sob(conn, na_pasta);
    if (reapontar_arquivos(conn, arvore) > 0) {
        banco::Transacao tx(conn);
        auto u = conn.preparar(
            "UPDATE notas SET arquivo = ?1 || CAST(substr(CAST(arquivo AS BLOB), ?2) AS TEXT) "
            "WHERE substr(CAST(arquivo AS BLOB), 1, ?3) = CAST(?4 AS BLOB)");
        u.ligar_todos(na_pasta, static_cast<std::int64_t>(no_preparo.size()) + 1,
                      static_cast<std::int64_t>(no_preparo.size()), no_preparo);
        u.executar();
        tx.confirmar();
    }
    return linhas_sob(conn, na_pasta) - antes;
}

// The configuration staged beside its file, flushed, under a temporary name
// that tells the process it came from; removed unless the change was confirmed.
class ConfigPreparada {
public:
    ConfigPreparada(const fs::path& caminho, const Json& cfg) : tmp_(dorvalen::nome_temporario(caminho)) {
        std::error_code ec;
        const fs::path pasta = caminho.parent_path();
        if (!pasta.empty() && !fs::is_directory(pasta, ec)) {
            fs::create_directories(pasta, ec);
            if (ec) falha_preparo("criar a pasta", pasta, ec.value());
            fs::permissions(pasta, fs::perms::owner_all, ec);
        }
        const int fd = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) falha_preparo("gravar a configuração", caminho, errno);
        const bool ok = dorvalen::gravar_tudo(fd, configuracao::formatar(cfg)) && ::fsync(fd) == 0;
        int erro = ok ? 0 : errno;
        if (::close(fd) != 0 && erro == 0) erro = errno;
        if (erro != 0) {
            // No destructor runs for an object whose constructor throws.
            ::unlink(tmp_.c_str());
            falha_preparo("gravar a configuração", caminho, erro);
        }
        criado_ = true;
        dorvalen::sincronizar_pasta(pasta.empty() ? fs::path(".") : pasta);
    }
    ~ConfigPreparada() {
        if (criado_ && !entregue_) ::unlink(tmp_.c_str());
    }
    ConfigPreparada(const ConfigPreparada&) = delete;
    ConfigPreparada& operator=(const ConfigPreparada&) = delete;
    const fs::path& caminho() const { return tmp_; }
    void entregar() { entregue_ = true; }

private:
    fs::path tmp_;
    bool criado_ = false, entregue_ = false;
};

}  // namespace

namespace {

// What decides whether an archive is one of our backups: its manifest and
// its configuration, read whole.
struct Conteudo {
    Json manifesto;
    std::optional<Json> cfg;
};

Conteudo ler_conteudo(Leitor& zip, const std::string& zip_path) {
    const std::string banco_no_zip = std::string("dados/") + ARQ_BANCO;
    const auto i_manifesto = zip.indice(BACKUP_MANIFEST);
    // Every archive this program writes ends with its manifest (an archive of
    // a folder that had no database yet has no "dados/nfse.db").
    if (!i_manifesto) {
        throw ErroBackup("O arquivo " + zip_path + " não é um backup do Dorvalen: " +
                         (zip.indice(banco_no_zip)
                              ? "falta o manifesto " + std::string(BACKUP_MANIFEST)
                              : "faltam o manifesto " + std::string(BACKUP_MANIFEST) + " e o banco " + banco_no_zip) +
                         ". Nada foi restaurado.");
    }
    Conteudo c{ler_json(zip, *i_manifesto, ERRO_MANIFESTO), std::nullopt};
    if (auto i = zip.indice("config.json")) c.cfg = ler_json(zip, *i, ERRO_CONFIG);
    if (auto k = c.manifesto.find("certs"); k != c.manifesto.end() && !k->is_object()) throw ErroBackup(ERRO_MANIFESTO);
    return c;
}

}  // namespace

void verificar_backup(const std::string& zip_path) {
    Leitor zip(zip_path);
    ler_conteudo(zip, zip_path);
}

std::optional<Json> restaurar_backup(const std::string& zip_path, const std::string& pasta_dados_destino,
                                     const std::string& config_path, const dorvalen::FuncaoLog& log) {
    const fs::path destino(pasta_dados_destino);
    const std::string banco_no_zip = std::string("dados/") + ARQ_BANCO;

    // Everything that can refuse the archive is decided before anything is
    // written, the target folder included.
    PassosRestauracao passos;
    Leitor zip(zip_path);
    const std::vector<std::string>& nomes = zip.nomes();
    const auto i_banco = zip.indice(banco_no_zip);
    Conteudo conteudo = ler_conteudo(zip, zip_path);
    const Json& manifesto = conteudo.manifesto;
    std::optional<Json>& cfg = conteudo.cfg;

    // Every entry is staged on the target's disk before the old files give
    // way to it, so the whole of it must fit beside them.
    std::uintmax_t necessario = FOLGA_ESPACO;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        const std::string& nome = nomes[i];
        if ((comeca_com(nome, "dados/") || comeca_com(nome, "certificados/")) && !termina_com(nome, "/"))
            necessario += zip.tamanho(i);
    }
    if (i_banco) necessario += zip.tamanho(*i_banco);  // its log while its rows are pointed at the new folder
    if (const std::uintmax_t livre = espaco_livre(destino); livre < necessario) {
        throw ErroBackup("Não há espaço livre suficiente para restaurar o backup em " + pasta_dados_destino +
                         ": são necessários " + em_mb(necessario) + " e há " + em_mb(livre) +
                         " livres. Libere espaço ou escolha outra pasta; nada foi restaurado.");
    }

    std::error_code ec;
    fs::create_directories(destino, ec);
    if (ec) {
        throw ErroBackup("Não foi possível criar a pasta de dados " + pasta_dados_destino + ": " +
                         dorvalen::descrever_erro_arquivo(ec));
    }
    // Nothing is written under a store that another process has open.
    const auto trava = TravaPasta::tentar(destino, TravaPasta::Modo::exclusiva);
    if (!trava) {
        throw ErroPastaEmUso("A pasta de dados " + pasta_dados_destino +
                             " está em uso agora (uma busca automática ou outra janela do Dorvalen). "
                             "Espere terminar e tente restaurar de novo.");
    }
    passos.avancar(Passo::travada);
    const fs::path raiz_real = fs::canonical(destino, ec);
    if (ec) {
        throw ErroBackup("Não foi possível abrir a pasta de dados " + pasta_dados_destino + ": " +
                         dorvalen::descrever_erro_arquivo(ec));
    }
    // A restore cut short here before is finished or undone first: the
    // folder is whole again and its staging free.
    try {
        if (const auto r = dorvalen::recuperar_troca(destino); r != dorvalen::Recuperacao::nenhuma)
            dorvalen::emitir(log, _linha_recuperacao(r, destino));
    } catch (const dorvalen::ErroArquivo& e) {
        throw ErroBackup(_texto_recuperacao_falhou(destino, e));
    }
    passos.avancar(Passo::recuperada);

    // The new files go into the staging, laid out as the folder's real tree.
    passos.avancar(Passo::preparando);
    std::optional<dorvalen::TrocaPasta> troca;
    try {
        troca.emplace(destino);
    } catch (const dorvalen::ErroArquivo& e) {
        falha_preparo("criar a pasta", e.caminho(), e.erro());
    }
    LugarReal lugar(destino, raiz_real);
    const fs::path rel_banco = ARQ_BANCO, rel_wal = std::string(ARQ_BANCO) + "-wal",
                   rel_shm = std::string(ARQ_BANCO) + "-shm", rel_vistos = ARQ_VISTOS_EMAIL;
    bool tem_banco = false, tem_vistos = false;
    std::size_t dados = 0, recusadas = 0;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        const std::string& nome = nomes[i];
        if (!comeca_com(nome, "dados/") || termina_com(nome, "/")) continue;
        const std::string rel = nome.substr(6);
        // The lock and the shared-memory index belong to the running folder, not to the backup.
        if (rel == ARQ_TRAVA_PASTA || rel == rel_shm.string()) continue;
        auto partes = partes_seguras(rel);
        if (!partes || zip.link(i)) {
            ++recusadas;
            continue;
        }
        fs::path alvo = destino;
        for (const std::string& p : *partes) alvo /= p;
        const auto real = lugar.de(alvo);
        if (!real) {
            ++recusadas;
            continue;
        }
        if (*real == fs::path(ARQ_TRAVA_PASTA) || *real == rel_shm) continue;
        tem_banco = tem_banco || *real == rel_banco;
        tem_vistos = tem_vistos || *real == rel_vistos;
        preparar(passos, zip, i, *troca, *real, alvo, 0644);
        ++dados;
    }
    std::vector<std::string> linhas;
    dorvalen::DiarioTroca diario;
    if (tem_banco) {
        // The rows still name the files where the backup was made; they are
        // pointed at this folder's, and the log is folded into the database,
        // which then stands alone (no log of its own to put in place).
        try {
            banco::Conexao conn(troca->preparado(rel_banco));
            conn.tempo_espera(30000);
            const std::int64_t n = reapontar_preparado(conn, troca->preparado(""), destino);
            conn.executar("PRAGMA journal_mode=DELETE");
            conn.fechar();
            if (n > 0) {
                linhas.push_back("  " + std::to_string(n) + " documento(s) com o XML apontado para " +
                                 (destino / "xml").string() + ".");
            }
        } catch (const dorvalen::Erro& e) {
            linhas.push_back(std::string("  Aviso: os caminhos dos XMLs no banco restaurado não puderam ser "
                                         "atualizados: ") +
                             e.what());
        }
        ::unlink(troca->preparado(rel_shm).c_str());
        // A restored database never meets the log of the one it replaces:
        // the old log goes, or the archive's own takes its place.
        diario.remover.push_back(rel_shm.string());
        std::error_code ec2;
        if (fs::exists(fs::symlink_status(troca->preparado(rel_wal), ec2))) {
            diario.por_ultimo.push_back(rel_wal.string());
        } else {
            diario.remover.push_back(rel_wal.string());
        }
        diario.por_ultimo.push_back(rel_banco.string());
    }
    // The mailbox's list of messages already read belongs to the documents
    // it brought: a backup without one reads the mailbox again (the store
    // keeps each document once).
    if (!tem_vistos) diario.remover.push_back(rel_vistos.string());
    linhas.push_back("  " + std::to_string(dados) + " arquivo(s) de dados restaurados.");

    const fs::path cert_dir = destino / "certificados";
    std::map<std::string, std::string> certs_extraidos;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        const std::string& nome = nomes[i];
        if (!comeca_com(nome, "certificados/") || termina_com(nome, "/")) continue;
        std::string base = nome;
        if (const std::size_t b = base.find_last_of("/\\"); b != std::string::npos) base = base.substr(b + 1);
        if (base.empty() || base == "." || base == ".." || letra_de_unidade(base) || zip.link(i)) {
            ++recusadas;
            continue;
        }
        const fs::path alvo = cert_dir / base;
        const auto real = lugar.de(alvo);
        if (!real) {
            ++recusadas;
            continue;
        }
        // A certificate file is a secret: readable by its owner only.
        preparar(passos, zip, i, *troca, *real, alvo, 0600);
        certs_extraidos[base] = alvo.string();
    }
    if (!certs_extraidos.empty()) {
        linhas.push_back("  " + std::to_string(certs_extraidos.size()) + " certificado(s) restaurados em " +
                         cert_dir.string() + ".");
    }
    if (recusadas > 0) {
        linhas.push_back("  " + std::to_string(recusadas) +
                         " item(ns) do backup ignorado(s): o caminho sairia da pasta de dados.");
    }

    std::optional<ConfigPreparada> config_nova;
    if (cfg) {
        // The manifest names each company's certificate by its CNPJ/CPF digits.
        std::map<std::string, std::string> pfx_por_documento;
        if (auto c = manifesto.find("certs"); c != manifesto.end()) {
            for (const auto& [doc, nome] : c->items()) {
                if (!nome.is_string()) continue;
                if (auto ext = certs_extraidos.find(nome.get<std::string>()); ext != certs_extraidos.end())
                    pfx_por_documento.emplace(doc, ext->second);
            }
        }
        if (!configuracao::apontar_config_restaurada(*cfg, pasta_dados_destino, pfx_por_documento))
            throw ErroBackup(ERRO_CONFIG);
        // Taken only once the data are in place, by the same switch.
        if (!config_path.empty()) {
            DORVALEN_ASSERT(passos.em(Passo::preparando));
            config_nova.emplace(fs::path(config_path), *cfg);
            diario.externos.push_back({config_nova->caminho(), fs::path(config_path)});
        }
    }

    try {
        troca->confirmar(diario);
    } catch (const dorvalen::ErroArquivo& e) {
        falha_preparo("gravar o arquivo", e.caminho(), e.erro());
    }
    passos.avancar(Passo::confirmada);
    // The journal names the staged configuration: from now on the switch,
    // not this restore, takes it into place (or the next opening does).
    if (config_nova) config_nova->entregar();
    try {
        troca->concluir();
    } catch (const dorvalen::ErroArquivo& e) {
        throw ErroBackup(_texto_recuperacao_falhou(destino, e));
    }
    passos.avancar(Passo::concluida);
    for (const std::string& l : linhas) dorvalen::emitir(log, l);
    dorvalen::emitir(log, "Restauração concluída.");
    return cfg;
}

void _medir_espaco_livre(std::function<std::uintmax_t(const fs::path&)> f) { medidor_espaco() = std::move(f); }

}  // namespace nfse_core
