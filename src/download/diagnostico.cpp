// The status file of the data folder.
#include "download/diagnostico.hpp"
#include "download/diagnostico_interno.hpp"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "download/farol_global.hpp"
#include "store/armazenamento.hpp"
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

bool gravar_tudo(int fd, const std::string& dados) {
    std::size_t feito = 0;
    while (feito < dados.size()) {
        const ssize_t n = ::write(fd, dados.data() + feito, dados.size() - feito);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        feito += static_cast<std::size_t>(n);
    }
    return true;
}

// A temporary name no other writer uses at the same moment (another process
// or another thread of this one): two writers never interleave bytes in one
// file, and the rename publishes one writer's whole map.
std::filesystem::path nome_temporario(const std::filesystem::path& arq) {
    static std::atomic<unsigned long> seq{0};
    return arq.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(++seq) + ".tmp";
}

void gravar(const std::filesystem::path& pasta_dados, const nlohmann::ordered_json& mapa) {
    const std::filesystem::path arq = _arq(pasta_dados);
    const std::filesystem::path tmp = nome_temporario(arq);
    const std::string dados = _serializar(mapa);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // No fsync: the file is rewritten at every request of a download and
    // only shows the services' last state; after a crash a torn file reads
    // as empty (`ler`) and the next request writes it whole again.
    bool ok = gravar_tudo(fd, dados);
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), arq.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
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
        nlohmann::ordered_json mapa = ler(pasta_dados);
        nlohmann::ordered_json registro = nlohmann::ordered_json::object();
        registro["estado"] = estado;
        registro["msg"] = cortar(msg, MAX_MSG);
        registro["quando"] = nfse_core::agora_iso_local();
        mapa[servico] = std::move(registro);
        gravar(pasta_dados, mapa);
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

}  // namespace diagnostico
