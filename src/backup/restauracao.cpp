// Putting a backup archive back onto disk.
#include "backup/arquivo_backup.hpp"

#include "backup/zip_interno.hpp"
#include "base/arquivos.hpp"
#include "base/texto.hpp"
#include "config/arquivo_config.hpp"
#include "config/config_backup.hpp"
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

    std::string ler_inteira(std::size_t i) {
        std::string s;
        copiar(i, [&](const char* b, std::size_t n) {
            if (s.size() + n > LIMITE_JSON) throw ErroBackup("O item " + nomes_[i] + " do backup é grande demais.");
            s.append(b, n);
        });
        return s;
    }

    // Streams the entry's bytes to `saida`.
    template <class F>
    void copiar(std::size_t i, F&& saida) {
        zipi::Entrada f(zip_fopen_index(arq_.get(), i, 0));
        if (!f) falhar(i, zip_get_error(arq_.get()));
        std::vector<char> buf(1 << 16);
        while (true) {
            const zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
            if (n < 0) falhar(i, zip_file_get_error(f.get()));
            if (n == 0) break;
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

// Writes entry `i` to `alvo` through a temporary name in the same folder, so
// the file never holds half of its new bytes; the database is synced first.
void extrair(Leitor& zip, std::size_t i, const fs::path& alvo, mode_t modo, bool sincronizar) {
    const fs::path tmp = alvo.parent_path() / (alvo.filename().string() + ".restaurando.tmp");
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
    if (fd < 0) falha_arquivo("criar o arquivo", tmp, errno);
    try {
        zip.copiar(i, [&](const char* b, std::size_t n) {
            if (!dorvalen::gravar_tudo(fd, std::string_view(b, n))) falha_arquivo("gravar o arquivo", alvo, errno);
        });
        if (sincronizar && ::fsync(fd) != 0) falha_arquivo("gravar o arquivo", alvo, errno);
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
    if (::rename(tmp.c_str(), alvo.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        falha_arquivo("gravar o arquivo", alvo, e);
    }
}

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
    const fs::path tmp = fs::path(caminho.string() + ".restaurando.tmp");
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) falha_arquivo("gravar a configuração", caminho, errno);
    const bool ok = dorvalen::gravar_tudo(fd, configuracao::formatar(cfg)) && ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), caminho.c_str()) != 0) {
        const int e2 = ok ? errno : e;
        ::unlink(tmp.c_str());
        falha_arquivo("gravar a configuração", caminho, e2);
    }
}

}  // namespace

std::optional<Json> restaurar_backup(const std::string& zip_path, const std::string& pasta_dados_destino,
                                     const std::string& config_path, const dorvalen::FuncaoLog& log) {
    const fs::path destino(pasta_dados_destino);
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

    Leitor zip(zip_path);
    const std::vector<std::string>& nomes = zip.nomes();

    Json manifesto = Json::object();
    if (auto i = zip.indice(BACKUP_MANIFEST)) {
        manifesto = Json::parse(zip.ler_inteira(*i), nullptr, false);
        if (manifesto.is_discarded()) throw ErroBackup("O manifesto do backup (backup_nfse.json) está danificado.");
    }

    // A restored database must not meet the log of the one it replaces.
    if (zip.indice(std::string("dados/") + ARQ_BANCO)) {
        for (const char* s : {"-wal", "-shm"}) {
            const fs::path p = destino / (std::string(ARQ_BANCO) + s);
            if (::unlink(p.c_str()) != 0 && errno != ENOENT) falha_arquivo("apagar o arquivo", p, errno);
        }
    }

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
        extrair(zip, i, alvo, 0644, alvo == destino / ARQ_BANCO);
        ++dados;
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
        extrair(zip, i, alvo, 0600, false);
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

    std::optional<Json> resultado;
    if (auto i = zip.indice("config.json")) {
        Json cfg = Json::parse(zip.ler_inteira(*i), nullptr, false);
        if (cfg.is_discarded() || !cfg.is_object())
            throw ErroBackup("A configuração do backup (config.json) está danificada.");
        if (!manifesto.is_object()) throw ErroBackup("O manifesto do backup (backup_nfse.json) está danificado.");
        // The manifest names each company's certificate by its CNPJ/CPF digits.
        std::map<std::string, std::string> pfx_por_documento;
        if (auto c = manifesto.find("certs"); c != manifesto.end()) {
            if (!c->is_object()) throw ErroBackup("O manifesto do backup (backup_nfse.json) está danificado.");
            for (const auto& [doc, nome] : c->items()) {
                if (!nome.is_string()) continue;
                if (auto ext = certs_extraidos.find(nome.get<std::string>()); ext != certs_extraidos.end())
                    pfx_por_documento.emplace(doc, ext->second);
            }
        }
        if (!configuracao::apontar_config_restaurada(cfg, pasta_dados_destino, pfx_por_documento))
            throw ErroBackup("A configuração do backup (config.json) está danificada.");
        if (!config_path.empty()) gravar_config(config_path, cfg);
        resultado = std::move(cfg);
    }
    dorvalen::emitir(log, "Restauração concluída.");
    return resultado;
}

}  // namespace nfse_core
