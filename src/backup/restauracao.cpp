// Putting a backup archive back onto disk.
#include "backup/arquivo_backup.hpp"

#include "backup/restauracao_costura.hpp"
#include "backup/zip_interno.hpp"
#include "base/arquivos.hpp"
#include "base/gravacao_atomica.hpp"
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

#include <cerrno>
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

class Leitor {
public:
    explicit Leitor(const std::string& caminho) : caminho_(caminho) {
        int erro = 0;
        arq_.reset(zip_open(caminho.c_str(), ZIP_RDONLY, &erro));
        if (!arq_) {
            zip_error_t e;
            zip_error_init_with_code(&e, erro);
            const std::string m = zipi::mensagem(&e);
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

[[noreturn]] void falha_arquivo(const std::string& o_que, const fs::path& p, int erro) {
    throw ErroBackup("Não foi possível " + o_que + " " + p.string() + ": " + dorvalen::descrever_erro_arquivo(erro));
}

// The restored database and its log, written whole and synced under a fixed
// temporary name ("<name>.restaurando.tmp" and its "-wal"), since SQLite
// opens the pair there to point the rows at this folder before the database
// takes its place; nothing of it remains when that fails. Every other file
// goes through extrair.
void gravar_temporario(Leitor& zip, std::size_t i, const fs::path& tmp, const fs::path& alvo, mode_t modo) {
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
    if (fd < 0) falha_arquivo("criar o arquivo", tmp, errno);
    try {
        zip.copiar(i, [&](const char* b, std::size_t n) {
            if (!dorvalen::gravar_tudo(fd, std::string_view(b, n))) falha_arquivo("gravar o arquivo", alvo, errno);
        });
        if (::fsync(fd) != 0) falha_arquivo("gravar o arquivo", alvo, errno);
        if (::close(fd) != 0) {
            const int e = errno;
            ::unlink(tmp.c_str());
            falha_arquivo("gravar o arquivo", alvo, e);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
}

void colocar(const fs::path& tmp, const fs::path& alvo) {
    if (::rename(tmp.c_str(), alvo.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        falha_arquivo("gravar o arquivo", alvo, e);
    }
    dorvalen::sincronizar_pasta(alvo.parent_path());
}

fs::path temporario_de(const fs::path& alvo) {
    return alvo.parent_path() / (alvo.filename().string() + ".restaurando.tmp");
}

// Writes entry `i` to `alvo` through a temporary name in the same folder, so
// the file never holds half of its new bytes. Not flushed one by one: a
// restore writes thousands of documents, and the database that points at
// them is synced and put in place last.
void extrair(Leitor& zip, std::size_t i, const fs::path& alvo, mode_t modo) {
    try {
        dorvalen::GravacaoAtomica g(alvo, dorvalen::OpcoesGravacao::sem_sincronizar(modo));
        zip.copiar(i, [&](const char* b, std::size_t n) { g.escrever(std::string_view(b, n)); });
        g.publicar();
    } catch (const dorvalen::ErroArquivo& e) {
        falha_arquivo(e.etapa() == dorvalen::EtapaGravacao::criar ? "criar o arquivo" : "gravar o arquivo", alvo,
                      e.erro());
    }
}

// The restored database under its temporary name, with the log the archive
// may carry beside it; removed unless it was put in place.
struct BancoRestaurado {
    fs::path tmp;
    bool colocado = false;
    ~BancoRestaurado() {
        if (colocado || tmp.empty()) return;
        for (const char* s : {"", "-wal", "-shm"}) ::unlink((tmp.string() + s).c_str());
    }
};

void sincronizar_arquivo(const fs::path& p, const fs::path& alvo) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) falha_arquivo("gravar o arquivo", alvo, errno);
    const int r = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    if (r != 0) falha_arquivo("gravar o arquivo", alvo, e);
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

// The folder `dir` (made when missing) when it lies, links resolved, inside `raiz`.
std::optional<fs::path> pasta_segura(const fs::path& dir, const fs::path& raiz_real) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw ErroBackup("Não foi possível criar a pasta " + dir.string() + ": " + dorvalen::descrever_erro_arquivo(ec));
    const fs::path real = fs::canonical(dir, ec);
    if (ec || !dentro_de(real, raiz_real)) return std::nullopt;
    return dir;
}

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

void gravar_config(const fs::path& caminho, const Json& cfg) {
    std::error_code ec;
    const fs::path pasta = caminho.parent_path();
    if (!pasta.empty() && !fs::is_directory(pasta, ec)) {
        fs::create_directories(pasta, ec);
        if (ec) {
            throw ErroBackup("Não foi possível criar a pasta " + pasta.string() + ": " +
                             dorvalen::descrever_erro_arquivo(ec));
        }
        fs::permissions(pasta, fs::perms::owner_all, ec);
    }
    try {
        dorvalen::gravar_arquivo_atomico(caminho, configuracao::formatar(cfg), dorvalen::OpcoesGravacao::privado());
    } catch (const dorvalen::ErroArquivo& e) {
        falha_arquivo("gravar a configuração", caminho, e.erro());
    }
}

}  // namespace

std::optional<Json> restaurar_backup(const std::string& zip_path, const std::string& pasta_dados_destino,
                                     const std::string& config_path, const dorvalen::FuncaoLog& log) {
    const fs::path destino(pasta_dados_destino);
    const std::string banco_no_zip = std::string("dados/") + ARQ_BANCO;

    // Everything that can refuse the archive is decided before anything is
    // written, the target folder included.
    Leitor zip(zip_path);
    const std::vector<std::string>& nomes = zip.nomes();
    const auto i_manifesto = zip.indice(BACKUP_MANIFEST);
    const auto i_banco = zip.indice(banco_no_zip);
    // Every archive this program writes ends with its manifest (an archive of
    // a folder that had no database yet has no "dados/nfse.db").
    if (!i_manifesto) {
        throw ErroBackup("O arquivo " + zip_path + " não é um backup do Dorvalen: " +
                         (i_banco ? "falta o manifesto " + std::string(BACKUP_MANIFEST)
                                  : "faltam o manifesto " + std::string(BACKUP_MANIFEST) + " e o banco " + banco_no_zip) +
                         ". Nada foi restaurado.");
    }
    const Json manifesto = ler_json(zip, *i_manifesto, ERRO_MANIFESTO);
    std::optional<Json> cfg;
    if (auto i = zip.indice("config.json")) cfg = ler_json(zip, *i, ERRO_CONFIG);
    if (auto c = manifesto.find("certs"); c != manifesto.end() && !c->is_object()) throw ErroBackup(ERRO_MANIFESTO);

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
    const fs::path raiz_real = fs::canonical(destino, ec);
    if (ec) {
        throw ErroBackup("Não foi possível abrir a pasta de dados " + pasta_dados_destino + ": " +
                         dorvalen::descrever_erro_arquivo(ec));
    }

    // The database is written whole under a temporary name, with the log the
    // archive may hold beside it; it takes the place of the folder's own
    // database and log only after every other file is in place.
    const fs::path alvo_banco = destino / ARQ_BANCO;
    BancoRestaurado banco{temporario_de(alvo_banco)};
    for (const char* s : {"-wal", "-shm"}) ::unlink((banco.tmp.string() + s).c_str());

    std::size_t dados = 0, recusadas = 0;
    for (std::size_t i = 0; i < nomes.size(); ++i) {
        const std::string& nome = nomes[i];
        if (!comeca_com(nome, "dados/") || termina_com(nome, "/")) continue;
        const std::string rel = nome.substr(6);
        // The lock and the shared-memory index belong to the running folder, not to the backup.
        if (rel == ARQ_TRAVA_PASTA || rel == std::string(ARQ_BANCO) + "-shm") continue;
        auto partes = partes_seguras(rel);
        if (!partes || zip.link(i)) {
            ++recusadas;
            continue;
        }
        fs::path alvo = destino;
        for (const std::string& p : *partes) alvo /= p;
        auto pasta = pasta_segura(alvo.parent_path(), raiz_real);
        if (!pasta) {
            ++recusadas;
            continue;
        }
        if (alvo == alvo_banco) {
            gravar_temporario(zip, i, banco.tmp, alvo, 0644);
        } else if (alvo == destino / (std::string(ARQ_BANCO) + "-wal")) {
            gravar_temporario(zip, i, banco.tmp.string() + "-wal", alvo, 0644);
        } else {
            extrair(zip, i, alvo, 0644);
        }
        ++dados;
    }
    if (fs::exists(banco.tmp, ec)) {
        // The rows still name the files where the backup was made; they are
        // pointed at this folder's, and the log is folded in on closing.
        try {
            banco::Conexao conn(banco.tmp);
            conn.tempo_espera(30000);
            const std::int64_t n = reapontar_arquivos(conn, destino);
            conn.fechar();
            if (n > 0) {
                dorvalen::emitir(log, "  " + std::to_string(n) + " documento(s) com o XML apontado para " +
                                          (destino / "xml").string() + ".");
            }
        } catch (const dorvalen::Erro& e) {
            dorvalen::emitir(log, std::string("  Aviso: os caminhos dos XMLs no banco restaurado não puderam ser "
                                              "atualizados: ") +
                                      e.what());
        }
        sincronizar_arquivo(banco.tmp, alvo_banco);
        // A restored database must not meet the log of the one it replaces.
        for (const char* s : {"-wal", "-shm"}) {
            const fs::path p = destino / (std::string(ARQ_BANCO) + s);
            if (::unlink(p.c_str()) != 0 && errno != ENOENT) falha_arquivo("apagar o arquivo", p, errno);
        }
        colocar(banco.tmp, alvo_banco);
        banco.colocado = true;
    }
    dorvalen::emitir(log, "  " + std::to_string(dados) + " arquivo(s) de dados restaurados.");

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
        if (!pasta_segura(cert_dir, raiz_real)) {
            ++recusadas;
            continue;
        }
        const fs::path alvo = cert_dir / base;
        // A certificate file is a secret: readable by its owner only.
        extrair(zip, i, alvo, 0600);
        certs_extraidos[base] = alvo.string();
    }
    if (!certs_extraidos.empty()) {
        dorvalen::emitir(log, "  " + std::to_string(certs_extraidos.size()) + " certificado(s) restaurados em " +
                                  cert_dir.string() + ".");
    }
    if (recusadas > 0) {
        dorvalen::emitir(log, "  " + std::to_string(recusadas) +
                                  " item(ns) do backup ignorado(s): o caminho sairia da pasta de dados.");
    }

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
        if (!config_path.empty()) gravar_config(config_path, *cfg);
    }
    dorvalen::emitir(log, "Restauração concluída.");
    return cfg;
}

void _medir_espaco_livre(std::function<std::uintmax_t(const fs::path&)> f) { medidor_espaco() = std::move(f); }

}  // namespace nfse_core
