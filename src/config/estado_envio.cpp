/*
 * Keeps the last month sent per company in one JSON file that several processes may update. The
 * two readers differ only in how they take JSON that is not an object; registrar_envios uses the
 * lenient one, after taking a lock and before replacing the file, so it merges into the newest
 * saved months.
 */
#include "config/estado_envio.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/arquivos.hpp"
#include "base/erros.hpp"
#include "base/gravacao_atomica.hpp"
#include "config/arquivo_config.hpp"
#include "base/texto.hpp"

namespace configuracao {

namespace fs = std::filesystem;

namespace {

// Exclusive lock held for the object's lifetime. The kernel drops it when the process dies, so a
// lock file left on disk blocks nobody.
struct Trava {
    int fd = -1;
    explicit Trava(const fs::path& arq) {
        fd = ::open(arq.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw dorvalen::Erro("Não foi possível travar " + arq.string() + ": " +
                                 dorvalen::descrever_erro_arquivo(errno));
        // A signal can interrupt the wait (EINTR); that is no failure, so it is tried again.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                // close may overwrite errno, and the destructor does not run when the constructor
                // throws, so the error is kept and the descriptor closed by hand.
                const int erro = errno;
                ::close(fd);
                throw dorvalen::Erro("Não foi possível travar " + arq.string() + ": " +
                                     dorvalen::descrever_erro_arquivo(erro));
            }
        }
    }
    ~Trava() {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
};

}  // namespace

Json ler_estado_envio(const fs::path& pasta_dados) {
    std::optional<Json> j = ler_json(pasta_dados / ARQ_ESTADO_ENVIO).valor;
    if (!j || !j->is_object()) return Json::object();
    return std::move(*j);
}

Json ler_estado_envio_exigindo_objeto(const fs::path& pasta_dados) {
    std::optional<Json> j = ler_json(pasta_dados / ARQ_ESTADO_ENVIO).valor;
    if (!j) return Json::object();
    if (!j->is_object()) throw dorvalen::Erro(std::string(ARQ_ESTADO_ENVIO) + " não contém um objeto JSON.");
    return std::move(*j);
}

std::string mes_enviado(const Json& estado, const std::string& digitos) {
    const Json& v = valor(estado, digitos);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return v.dump();
}

std::string texto_estado_envio(const Json& estado) {
    if (estado.empty()) return "{}";
    // Invalid UTF-8 becomes the replacement character; the default handler would throw.
    return estado.dump(1, ' ', false, Json::error_handler_t::replace);
}

void registrar_envios(const fs::path& pasta_dados, const std::vector<std::pair<std::string, std::string>>& enviados) {
    if (enviados.empty()) return;
    std::error_code ec;
    fs::create_directories(pasta_dados, ec);
    if (ec)
        throw dorvalen::Erro("Não foi possível criar a pasta " + pasta_dados.string() + ": " +
                             dorvalen::descrever_erro_arquivo(ec));
    const fs::path destino = pasta_dados / ARQ_ESTADO_ENVIO;
    // The lock sits on a separate file because the write renames a new file over
    // envio_estado.json, and a lock on that one would stay with the replaced file. It comes before
    // the read, or two writers could start from the same old state.
    const Trava trava(pasta_dados / (std::string(ARQ_ESTADO_ENVIO) + ".lock"));
    Json estado = ler_estado_envio(pasta_dados);
    for (const auto& [digitos, mes] : enviados) {
        // The later month of a key wins: a writer that recorded a newer one
        // meanwhile keeps it.
        const std::string atual = mes_enviado(estado, digitos);
        // Text order is time order for YYYY-MM: "2024-09" < "2024-10".
        if (atual.empty() || atual < mes) estado[digitos] = mes;
    }
    dorvalen::gravar_arquivo_atomico(destino, texto_estado_envio(estado));
}

}  // namespace configuracao
