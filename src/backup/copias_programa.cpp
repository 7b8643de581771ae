#include "backup/copias_programa.hpp"

#include "backup/atualizador.hpp"
#include "base/arquivos.hpp"
#include "base/pastas.hpp"
#include "base/relogio.hpp"
#include "platform/processo.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace atualizador {

namespace fs = std::filesystem;

namespace {

std::string carimbo() {
    const std::time_t t = std::chrono::system_clock::to_time_t(dorvalen::relogio::agora());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

bool eh_temporario(const std::string& nome) { return nome.size() > 4 && nome.compare(nome.size() - 4, 4, ".tmp") == 0; }

}  // namespace

fs::path pasta_backups_programa() {
    fs::path base = plataforma::local_appdata_variavel();
    if (base.empty()) base = plataforma::pasta_usuario();
    return base / "Dorvalen_backup";
}

std::string backup_programa(const dorvalen::FuncaoLog& log, const fs::path& origem_dada) {
    const fs::path origem = origem_dada.empty() ? pasta_programa() : origem_dada;
    const fs::path pasta = pasta_backups_programa();
    const std::string nome = std::string("v") + VERSAO + "_" + carimbo();
    const fs::path destino = pasta / nome;
    const fs::path tmp = pasta / ("." + nome + ".tmp");
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec) {
        throw dorvalen::Erro("Não foi possível criar a pasta " + pasta.string() + ": " +
                             dorvalen::descrever_erro_arquivo(ec));
    }
    if (fs::exists(destino, ec)) throw dorvalen::Erro("A cópia " + destino.string() + " já existe.");
    fs::remove_all(tmp, ec);
    fs::copy(origem, tmp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    // Each file keeps its modification time.
    if (!ec) {
        for (auto it = fs::recursive_directory_iterator(origem, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code e;
            if (it->is_regular_file(e))
                fs::last_write_time(tmp / fs::relative(it->path(), origem, e), it->last_write_time(e), e);
        }
    }
    if (!ec) fs::rename(tmp, destino, ec);
    if (ec) {
        std::error_code ec2;
        fs::remove_all(tmp, ec2);
        throw dorvalen::Erro("Não foi possível copiar o programa para " + destino.string() + ": " +
                             dorvalen::descrever_erro_arquivo(ec));
    }
    dorvalen::emitir(log, std::string("[Atualização] Cópia do programa v") + VERSAO + " guardada em " + destino.string());
    const auto copias = listar_backups_programa();
    for (std::size_t i = MAX_BACKUPS_PROGRAMA; i < copias.size(); ++i) {
        std::error_code e;
        fs::remove_all(copias[i].pasta, e);
    }
    return destino.string();
}

std::vector<CopiaPrograma> listar_backups_programa() {
    const fs::path pasta = pasta_backups_programa();
    std::error_code ec;
    if (!fs::is_directory(pasta, ec)) return {};
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
    std::sort(nomes.rbegin(), nomes.rend());
    std::vector<CopiaPrograma> r;
    for (const std::string& nome : nomes) {
        if (eh_temporario(nome) || !fs::is_regular_file(pasta / nome / NOME_EXECUTAVEL, ec)) continue;
        const std::string resto = nome.substr(1);
        const std::size_t sep = resto.find('_');
        CopiaPrograma c{(pasta / nome).string(), resto.substr(0, sep), sep == std::string::npos ? "" : resto.substr(sep + 1),
                        nome};
        r.push_back(std::move(c));
    }
    std::stable_sort(r.begin(), r.end(), [](const CopiaPrograma& a, const CopiaPrograma& b) {
        if (a.quando.empty() != b.quando.empty()) return !a.quando.empty();
        return a.quando > b.quando;
    });
    return r;
}

void restaurar(const CopiaPrograma& copia, const dorvalen::FuncaoLog& log, const fs::path& programa_dado) {
    const fs::path programa = programa_dado.empty() ? pasta_programa() : programa_dado;
    const fs::path ajudante = pasta_programa() / NOME_AJUDANTE_VOLTAR;
    std::string falha;
    const std::vector<std::string> argv = {ajudante.string(),          std::to_string(::getpid()), copia.pasta,
                                           programa.string(), (programa / NOME_EXECUTAVEL).string()};
    if (!plataforma::iniciar_destacado(argv, &falha))
        throw dorvalen::Erro("Não foi possível iniciar a volta de versão: " + falha);
    dorvalen::emitir(log, "[Atualização] Voltando para a v" + copia.versao + " — o programa vai fechar e reabrir.");
}

int voltar_versao(long pid, const fs::path& copia, const fs::path& programa, const fs::path& executavel) {
    while (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
        dorvalen::relogio::dormir(std::chrono::seconds(1));
    int falhas = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(copia, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path rel = fs::relative(it->path(), copia, ec);
        const fs::path alvo = programa / rel;
        if (it->is_directory(ec)) {
            fs::create_directories(alvo, ec);
            continue;
        }
        bool ok = false;
        for (int tentativa = 0; tentativa < 3 && !ok; ++tentativa) {
            if (tentativa > 0) dorvalen::relogio::dormir(std::chrono::seconds(1));
            std::error_code e;
            fs::create_directories(alvo.parent_path(), e);
            ok = fs::copy_file(it->path(), alvo, fs::copy_options::overwrite_existing, e) && !e;
        }
        if (!ok) ++falhas;
    }
    plataforma::iniciar_destacado({executavel.string()});
    return falhas == 0 && !ec ? 0 : 1;
}

}  // namespace atualizador
