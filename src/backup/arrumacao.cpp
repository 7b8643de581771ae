// A start's clean-up: restores cut short, and what killed runs left.
#include "backup/arrumacao.hpp"
#include "backup/arquivo_backup_interno.hpp"

#include "base/arquivos.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/troca_pasta.hpp"
#include "config/arquivo_config.hpp"
#include "store/trava_pasta.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <vector>

namespace nfse_core {

namespace fs = std::filesystem;

namespace {

// The temporary name earlier versions restored the database under.
constexpr const char* ARQ_BANCO_RESTAURADO_ANTIGO = "nfse.db.restaurando.tmp";

// Names of the notes of backups in progress (with the writer's PID).
constexpr const char* NOTA_BACKUP = "backup_em_curso";

std::string prefixo_temporarios(const fs::path& arquivo) { return "." + arquivo.filename().string() + "."; }

// Reads only as far as the top-level "pasta_dados" of a configuration (the
// key comes early, and a configuration may be megabytes long).
class PastaDaConfig : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> pasta;

    bool null() override { return valor(); }
    bool boolean(bool) override { return valor(); }
    bool number_integer(number_integer_t) override { return valor(); }
    bool number_unsigned(number_unsigned_t) override { return valor(); }
    bool number_float(number_float_t, const string_t&) override { return valor(); }
    bool string(string_t& s) override {
        if (profundidade_ == 1 && chave_) {
            pasta = s;
            return false;  // found: no need to read on
        }
        return valor();
    }
    bool binary(binary_t&) override { return valor(); }
    bool start_object(std::size_t) override { return entrar(); }
    bool end_object() override { return sair(); }
    bool start_array(std::size_t) override { return entrar(); }
    bool end_array() override { return sair(); }
    bool key(string_t& k) override {
        chave_ = profundidade_ == 1 && k == "pasta_dados";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool valor() {
        chave_ = false;
        return true;
    }
    bool entrar() {
        ++profundidade_;
        chave_ = false;
        return true;
    }
    bool sair() {
        --profundidade_;
        chave_ = false;
        return true;
    }
    int profundidade_ = 0;
    bool chave_ = false;
};

// The data folder a configuration file names, or none.
std::optional<fs::path> pasta_da_config(const fs::path& arquivo) {
    // Only a file: whatever else stands there (a pipe) is the loader's to read.
    std::error_code ec;
    if (!fs::is_regular_file(arquivo, ec)) return std::nullopt;
    const auto texto = dorvalen::ler_arquivo_inteiro(arquivo);
    if (!texto) return std::nullopt;
    PastaDaConfig sax;
    (void)nlohmann::json::sax_parse(*texto, &sax);
    if (!sax.pasta || sax.pasta->empty()) return std::nullopt;
    return fs::path(*sax.pasta);
}

// The orphan temporaries beside `arquivo` (its saves and what a restore
// staged for it), each with the data folder it names when it is a whole
// configuration.
std::vector<std::pair<fs::path, std::optional<fs::path>>> configs_orfas(const fs::path& arquivo) {
    std::vector<std::pair<fs::path, std::optional<fs::path>>> r;
    const std::string prefixo = prefixo_temporarios(arquivo);
    std::error_code ec;
    for (fs::directory_iterator it(arquivo.parent_path(), ec), fim; !ec && it != fim; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(prefixo) || !dorvalen::temporario_orfao(it->path())) continue;
        r.emplace_back(it->path(), pasta_da_config(it->path()));
    }
    return r;
}

// Recovers `pasta` when a restore was left there; false when the folder
// still holds one (in use, or its last steps failed again).
bool recuperar(const fs::path& pasta, const dorvalen::FuncaoLog& log) {
    try {
        const dorvalen::Recuperacao r = concluir_troca_pendente(pasta);
        if (r != dorvalen::Recuperacao::nenhuma) dorvalen::emitir(log, _linha_recuperacao(r, pasta));
        return true;
    } catch (const ErroPastaEmUso&) {
        // Its holder (the restore itself) finishes it.
    } catch (const std::exception& e) {
        dorvalen::emitir(log, std::string("[Backup] ") + e.what());
    }
    return !dorvalen::troca_pendente(pasta);
}

// The temporaries that the backup a dead process noted left beside its
// archive: the archive being written, the file the ZIP writer renames over
// it, the database copy and its journal.
void limpar_backups_mortos(const fs::path& pasta_programa, const dorvalen::FuncaoLog& log) {
    const std::string prefixo = "." + std::string(NOTA_BACKUP) + ".";
    std::error_code ec;
    std::vector<fs::path> notas;
    for (fs::directory_iterator it(pasta_programa, ec), fim; !ec && it != fim; it.increment(ec)) {
        std::error_code e1;
        if (it->path().filename().string().starts_with(prefixo) && it->is_regular_file(e1) &&
            dorvalen::temporario_orfao(it->path()))
            notas.push_back(it->path());
    }
    for (const fs::path& nota : notas) {
        if (const auto destino = dorvalen::ler_arquivo_inteiro(nota); destino && !destino->empty()) {
            const fs::path zip(*destino);
            const std::size_t n = dorvalen::remover_orfaos(zip.parent_path(), prefixo_temporarios(zip));
            if (n > 0) {
                dorvalen::emitir(log, "[Backup] " + std::to_string(n) +
                                          " arquivo(s) temporário(s) de um backup interrompido apagado(s) em " +
                                          zip.parent_path().string() + ".");
            }
        }
        std::error_code e2;
        fs::remove(nota, e2);
    }
}

// What killed runs left at the top of a data folder: saves of its state
// files cut short (the seen list, the months already mailed), and the
// database an earlier version restored under a fixed name, which only a
// restore holding the folder alone may have open.
void limpar_pasta_de_dados(const fs::path& pasta, const fs::path& pasta_config, const dorvalen::FuncaoLog& log) {
    // A data folder kept in the configuration's own: its temporaries are
    // judged with the configuration's.
    std::size_t n = pasta.lexically_normal() == pasta_config.lexically_normal() ? 0 : dorvalen::remover_orfaos(pasta);
    const fs::path antigo = pasta / (std::string(ARQ_BANCO_RESTAURADO_ANTIGO));
    std::error_code ec;
    if (fs::exists(fs::symlink_status(antigo, ec))) {
        try {
            if (const auto trava = TravaPasta::tentar(pasta, TravaPasta::Modo::exclusiva)) {
                for (const char* s : {"", "-wal", "-shm"})
                    if (fs::remove(antigo.string() + s, ec)) ++n;
            }
        } catch (const std::exception&) {
            // The lock file cannot be opened: the file stays for a later start.
        }
    }
    if (n > 0) {
        dorvalen::emitir(log, "[Limpeza] " + std::to_string(n) +
                                  " arquivo(s) temporário(s) de gravações interrompidas apagado(s) em " +
                                  pasta.string() + ".");
    }
}

}  // namespace

std::string _linha_recuperacao(dorvalen::Recuperacao r, const fs::path& pasta) {
    if (r == dorvalen::Recuperacao::concluida) {
        return "[Backup] Uma restauração de backup interrompida em " + pasta.string() +
               " foi concluída: a pasta está com os dados do backup.";
    }
    return "[Backup] Uma restauração de backup interrompida em " + pasta.string() +
           " foi desfeita: a pasta ficou com os dados de antes.";
}

std::string _texto_recuperacao_falhou(const fs::path& pasta, const dorvalen::ErroArquivo& e) {
    return "A restauração em " + pasta.string() + " não terminou: " + e.what() +
           " Ela será concluída na próxima vez que a pasta de dados for aberta.";
}

NotaBackupEmCurso::NotaBackupEmCurso(const fs::path& destino_zip) {
    // Only the clean-up of a later start needs the note: a note that
    // cannot be written costs only that.
    const fs::path pasta = configuracao::PASTA_CONFIG();
    std::error_code ec;
    if (!fs::is_directory(pasta, ec)) {
        fs::create_directories(pasta, ec);
        fs::permissions(pasta, fs::perms::owner_all, ec);
    }
    const fs::path nota = dorvalen::nome_temporario(pasta / NOTA_BACKUP);
    const int fd = ::open(nota.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    nota_ = nota;
    const fs::path absoluto = fs::absolute(destino_zip, ec);
    (void)dorvalen::gravar_tudo(fd, (ec ? destino_zip : absoluto).string());
    ::close(fd);
}

NotaBackupEmCurso::~NotaBackupEmCurso() {
    if (!nota_.empty()) ::unlink(nota_.c_str());
}

void arrumar_ao_iniciar(const fs::path& config_path, const fs::path& pasta, const dorvalen::FuncaoLog& log) {
    try {
        // The folders first: a configuration a restore staged is taken by
        // the restore's last steps, or is litter once its folder is whole.
        const auto orfas = configs_orfas(config_path);
        std::vector<fs::path> pastas;
        for (const auto& [arquivo, p] : orfas)
            if (p && dorvalen::troca_pendente(*p)) pastas.push_back(*p);
        if (auto p = pasta_da_config(config_path)) pastas.push_back(*p);
        if (!pasta.empty()) pastas.push_back(pasta);
        std::set<fs::path> vistas, pendentes;
        for (const fs::path& p : pastas) {
            const fs::path chave = p.lexically_normal();
            if (!vistas.insert(chave).second) continue;
            if (!recuperar(p, log)) {
                pendentes.insert(chave);
                continue;
            }
            limpar_pasta_de_dados(p, config_path.parent_path(), log);
        }

        std::size_t apagados = 0;
        for (const auto& [arquivo, p] : orfas) {
            if (p && pendentes.count(p->lexically_normal())) continue;
            if (dorvalen::remover_se_orfao(arquivo)) ++apagados;
        }
        if (apagados > 0) {
            dorvalen::emitir(log, "[Limpeza] " + std::to_string(apagados) +
                                      " arquivo(s) temporário(s) de gravações interrompidas da configuração "
                                      "apagado(s) em " +
                                      config_path.parent_path().string() + ".");
        }
        limpar_backups_mortos(configuracao::PASTA_CONFIG(), log);
    } catch (const std::exception& e) {
        try {
            dorvalen::emitir(log, std::string("[Backup] Falha na limpeza do início: ") + e.what());
        } catch (const std::exception&) {
        }
    }
}

}  // namespace nfse_core
