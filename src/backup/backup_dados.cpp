// The pre-update data backups and their clean-up.
#include "backup/arquivo_backup.hpp"
#include "backup/atualizador.hpp"

#include "base/arquivos.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "platform/abrir.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace atualizador {

namespace fs = std::filesystem;
using dorvalen::texto::comeca_com;
using dorvalen::texto::minusculas_ascii;
using dorvalen::texto::termina_com;

void abrir_loja() {
    if (!plataforma::abrir_no_shell("ms-windows-store://downloadsandupdates"))
        throw dorvalen::Erro("Não foi possível abrir a Microsoft Store.");
}

namespace {

std::string hora_local(const char* formato) {
    const std::time_t t = std::chrono::system_clock::to_time_t(dorvalen::relogio::agora());
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, formato, &tm);
    return buf;
}

bool eh_backup_dados(const std::string& nome) {
    return comeca_com(nome, PREFIXO_BACKUP_DADOS) && termina_com(minusculas_ascii(nome), ".zip");
}

// The "YYYYMMDDHHMMSS" written before ".zip", or "" when the name has none
// (such a name sorts as the oldest).
std::string momento_no_nome(const std::string& nome) {
    if (nome.size() < 4 + 15) return "";
    const std::string m = nome.substr(nome.size() - 4 - 15, 15);
    if (m[8] != '_') return "";
    std::string r = m.substr(0, 8) + m.substr(9);
    if (!std::all_of(r.begin(), r.end(), [](char c) { return c >= '0' && c <= '9'; })) return "";
    return r;
}

std::string gb_uma_casa(std::uint64_t bytes) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(bytes) / 1073741824.0,
                                 std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string backup_dados(const std::string& pasta_dados, const configuracao::Json& config_dict,
                         const std::vector<configuracao::Empresa>& empresas, const dorvalen::FuncaoLog& log,
                         const FazerBackup& core) {
    const fs::path pasta = fs::path(pasta_dados) / PASTA_BACKUPS;
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec) {
        throw dorvalen::Erro("Não foi possível criar a pasta " + pasta.string() + ": " +
                             dorvalen::descrever_erro_arquivo(ec));
    }
    limpar_backups_dados(pasta_dados, log);
    const std::string nome =
        std::string(PREFIXO_BACKUP_DADOS) + "v" + VERSAO + "_" + hora_local("%Y%m%d_%H%M%S") + ".zip";
    std::string destino = (pasta / nome).string();
    if (core) {
        core(pasta_dados, config_dict, destino, empresas, false, log);
    } else {
        nfse_core::fazer_backup(pasta_dados, config_dict, destino, empresas, false, log);
    }
    dorvalen::emitir(log, "[Atualização] Backup dos dados: " + destino);
    return destino;
}

std::uint64_t limpar_backups_dados(const std::string& pasta_dados, const dorvalen::FuncaoLog& log) {
    if (pasta_dados.empty()) return 0;
    const fs::path pasta = fs::path(pasta_dados) / PASTA_BACKUPS;
    std::error_code ec;
    if (!fs::is_directory(pasta, ec)) return 0;
    std::vector<std::pair<std::string, std::string>> achados;  // (moment, name)
    fs::directory_iterator it(pasta, ec), fim;
    if (ec) return 0;
    for (; it != fim; it.increment(ec)) {
        if (ec) return 0;
        const std::string nome = it->path().filename().string();
        if (eh_backup_dados(nome)) achados.emplace_back(momento_no_nome(nome), nome);
    }
    std::sort(achados.begin(), achados.end());
    const std::size_t n = achados.size();
    const std::size_t manter_desde = n > MAX_BACKUPS_DADOS ? n - MAX_BACKUPS_DADOS : 0;
    std::uint64_t liberado = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& nome = achados[i].second;
        const fs::path p = pasta / nome;
        std::error_code e1;
        const std::uintmax_t tamanho = fs::file_size(p, e1);
        if (e1) continue;
        const bool recente = i >= manter_desde;
        // The newest one may be what the update just taken needs: never removed for its size.
        const bool defeituoso = tamanho > LIMITE_BACKUP_BYTES && i + 1 < n;
        if (recente && !defeituoso) continue;
        std::error_code e2;
        if (!fs::remove(p, e2) || e2) continue;
        liberado += tamanho;
        try {
            dorvalen::emitir(log, "[Backup] Removido backup automático antigo/defeituoso: " + nome + " (" +
                                      gb_uma_casa(tamanho) + " GB)");
        } catch (const fs::filesystem_error&) {
        }
    }
    return liberado;
}

}  // namespace atualizador
