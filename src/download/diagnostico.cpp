// The status file of the data folder.
#include "download/diagnostico.hpp"
#include "download/diagnostico_interno.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/farol_global.hpp"
#include "store/armazenamento.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/texto.hpp"
#include "base/json_limitado.hpp"

namespace diagnostico {

namespace {

constexpr std::size_t MAX_MSG = 300;

std::string cortar(std::string_view s, std::size_t max_pontos) {
    const std::string valido = dorvalen::texto::utf8_reparar(s);
    std::size_t i = 0;
    for (std::size_t n = 0; n < max_pontos && i < valido.size(); ++n) dorvalen::texto::utf8_proximo(valido, i);
    return valido.substr(0, i);
}

// What identifies one version of the status file: a write by anyone else
// (another process, a test, the user) changes at least one of these.
struct Versao {
    dev_t dispositivo = 0;
    ino_t inode = 0;
    off_t tamanho = -1;
    std::int64_t mudado = 0;  // ns
    bool operator==(const Versao&) const = default;
};

std::optional<Versao> versao_de(const std::filesystem::path& arq) {
    struct stat st {};
    if (::stat(arq.c_str(), &st) != 0) return std::nullopt;
    return Versao{st.st_dev, st.st_ino, st.st_size,
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// No flush: the file only shows the services' last state; after a crash a
// torn file reads as empty (`ler`) and the next record writes it whole again.
// The temporary name is this writer's own, so two writers never interleave
// bytes in one file and the rename publishes one writer's whole map.
bool gravar(const std::filesystem::path& pasta_dados, const nlohmann::ordered_json& mapa) {
    try {
        dorvalen::gravar_arquivo_atomico(_arq(pasta_dados), _serializar(mapa),
                                         dorvalen::OpcoesGravacao::sem_sincronizar(0666));
        return true;
    } catch (const dorvalen::ErroArquivo&) {
        return false;
    }
}

// A download records the same state after nearly every request ("ok",
// "Respondendo"). Such a record is only remembered: the file is rewritten
// when a service's state or message changes, when someone else wrote the
// file meanwhile, and at the end of each company's pass (gravar_pendentes),
// so its time stays true to the last answer that matters.
struct Registro {
    std::string estado, msg;
    bool pendente = false;  // seen again since it was written
};
struct Memoria {
    std::optional<Versao> versao;  // of the file as this process last wrote it
    std::map<std::string, Registro> servicos;
};

std::mutex g_memoria_m;
std::map<std::filesystem::path, Memoria> g_memoria;

// Rewrites the file with `servico`'s record as now; remembers what was written.
void escrever_registro(const std::filesystem::path& pasta_dados, const std::string& servico, const std::string& estado,
                       const std::string& msg) {
    nlohmann::ordered_json mapa = ler(pasta_dados);
    nlohmann::ordered_json registro = nlohmann::ordered_json::object();
    registro["estado"] = estado;
    registro["msg"] = msg;
    registro["quando"] = nfse_core::agora_iso_local();
    mapa[servico] = std::move(registro);
    Memoria& m = g_memoria[pasta_dados];
    if (!gravar(pasta_dados, mapa)) {
        m = Memoria{};
        return;
    }
    m.versao = versao_de(_arq(pasta_dados));
    m.servicos[servico] = Registro{estado, msg, false};
}

}  // namespace

std::filesystem::path _arq(const std::filesystem::path& pasta_dados) { return pasta_dados / "status_servicos.json"; }

std::string _serializar(const nlohmann::ordered_json& mapa) {
    const std::string texto = mapa.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string saida;
    saida.reserve(texto.size() + texto.size() / 16);
    for (char c : texto) {
        if (c == '\n') saida += '\r';
        saida += c;
    }
    return saida;
}

nlohmann::ordered_json ler(const std::filesystem::path& pasta_dados) noexcept {
    try {
        std::ifstream f(_arq(pasta_dados), std::ios::binary);
        if (!f) return nlohmann::ordered_json::object();
        const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
        if (f.bad()) return nlohmann::ordered_json::object();
        // A byte-order mark is not JSON (the parser would skip it silently).
        if (dorvalen::texto::comeca_com(bytes, "\xEF\xBB\xBF") || !dorvalen::texto::utf8_valido(bytes))
            return nlohmann::ordered_json::object();
        auto mapa = dorvalen::json::ler(bytes);
        if (!mapa.is_object()) return nlohmann::ordered_json::object();
        return mapa;
    } catch (...) {
        return nlohmann::ordered_json::object();
    }
}

void registrar(const std::filesystem::path& pasta_dados, const std::string& servico, const std::string& estado,
               const std::string& msg, bool relatar) noexcept {
    try {
        const std::string cortada = cortar(msg, MAX_MSG);
        const std::lock_guard trava(g_memoria_m);
        Memoria& m = g_memoria[pasta_dados];
        const auto r = m.servicos.find(servico);
        if (m.versao && r != m.servicos.end() && r->second.estado == estado && r->second.msg == cortada &&
            versao_de(_arq(pasta_dados)) == m.versao) {
            r->second.pendente = true;
        } else {
            escrever_registro(pasta_dados, servico, estado, cortada);
        }
    } catch (...) {
        // Best effort: the earlier file stays.
    }
    if (relatar && (estado == VERDE || estado == AMARELO || estado == VERMELHO)) {
        try {
            farol_global::relatar(servico, estado);
        } catch (...) {
        }
    }
}

void gravar_pendentes(const std::filesystem::path& pasta_dados) noexcept {
    try {
        const std::lock_guard trava(g_memoria_m);
        const auto m = g_memoria.find(pasta_dados);
        if (m == g_memoria.end()) return;
        // Copied: a failed write forgets what was remembered.
        const std::map<std::string, Registro> servicos = m->second.servicos;
        for (const auto& [servico, r] : servicos) {
            if (r.pendente) escrever_registro(pasta_dados, servico, r.estado, r.msg);
        }
    } catch (...) {
    }
}

}  // namespace diagnostico
