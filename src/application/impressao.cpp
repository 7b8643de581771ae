#include "application/impressao.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

#include "base/arquivos.hpp"
#include "base/pastas.hpp"
#include "base/texto.hpp"
#include "store/nome_arquivo.hpp"

namespace aplicacao {

namespace fs = std::filesystem;
using nfse_core::Nota;
using nfse_core::texto_de;

std::string ler_xml(const Nota& nota) {
    const std::string& arq = texto_de(nota.arquivo);
    if (arq.empty()) return "";
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(arq), ec)) return "";
    auto bytes = dorvalen::ler_arquivo_inteiro(arq);
    if (!bytes) return "";
    const std::string txt = dorvalen::texto::utf8_reparar(*bytes);
    std::string r;
    r.reserve(txt.size());
    for (std::size_t i = 0; i < txt.size(); ++i) {
        if (txt[i] != '\r') {
            r.push_back(txt[i]);
            continue;
        }
        r.push_back('\n');
        if (i + 1 < txt.size() && txt[i + 1] == '\n') ++i;
    }
    return r;
}

std::string nome_pagina(const std::vector<Nota>& notas, std::chrono::system_clock::time_point agora) {
    static constexpr std::string_view PREFIXO = "danfse_", SUFIXO = ".html";
    if (notas.size() == 1) {
        const Nota& n = notas.front();
        std::string base = texto_de(n.chave);
        if (base.empty()) base = texto_de(n.numero);
        if (base.empty()) base = "nota";
        return std::string(PREFIXO) +
               nfse_core::_sanitiza_nome(base, 255 - PREFIXO.size() - SUFIXO.size() - 8) + std::string(SUFIXO);
    }
    const std::time_t t = std::chrono::system_clock::to_time_t(agora);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return std::string(PREFIXO) + "lote_" + buf + std::string(SUFIXO);
}

namespace {

std::string motivo(int erro) { return dorvalen::descrever_erro_arquivo(erro); }

// A folder only this user can enter: a real directory (never a link),
// owned by us, with no rights for group or others.
bool pasta_confiavel(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// `p` made (mode 0700) or found trustworthy; false when something else
// holds the name.
bool preparar(const fs::path& p) {
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return pasta_confiavel(p);
}

std::mutex g_trava;
std::optional<fs::path> g_propria;  // the mkdtemp folder of this run, once made

}  // namespace

fs::path pasta_impressao() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/' && pasta_confiavel(run)) {
        const fs::path p = fs::path(run) / "dorvalen";
        if (preparar(p)) return p;
    }
    const fs::path tmp = plataforma::pasta_temporaria();
    const fs::path fixa = tmp / ("dorvalen-" + std::to_string(::geteuid()));
    if (preparar(fixa)) return fixa;
    // The fixed name is held by someone else: a folder of our own for this run.
    std::lock_guard<std::mutex> g(g_trava);
    if (g_propria && pasta_confiavel(*g_propria)) return *g_propria;
    std::string modelo = (tmp / "dorvalen-XXXXXX").string();
    if (!::mkdtemp(modelo.data()))
        throw ErroImpressao("não foi possível criar a pasta das páginas em " + tmp.string() + ": " + motivo(errno));
    g_propria = fs::path(modelo);
    return *g_propria;
}

fs::path gravar_pagina(const fs::path& pasta, const std::string& nome, const std::string& conteudo, bool substituir) {
    static std::atomic<unsigned> contador{0};
    const fs::path destino = fs::absolute(pasta) / nome;
    fs::path tmp;
    int fd = -1;
    for (int tentativa = 0; tentativa < 100 && fd < 0; ++tentativa) {
        tmp = fs::absolute(pasta) /
              (".pagina." + std::to_string(::getpid()) + "." + std::to_string(contador++) + ".tmp");
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw ErroImpressao("não foi possível gravar " + destino.string() + ": " + motivo(errno));
    const bool gravou = dorvalen::gravar_tudo(fd, conteudo);
    const int erro_gravar = errno;
    if (::close(fd) != 0 || !gravou) {
        const int e = gravou ? errno : erro_gravar;
        ::unlink(tmp.c_str());
        throw ErroImpressao("não foi possível gravar " + destino.string() + ": " + motivo(e));
    }
    if (substituir) {
        if (::rename(tmp.c_str(), destino.c_str()) != 0) {
            const int e = errno;
            ::unlink(tmp.c_str());
            throw ErroImpressao("não foi possível gravar " + destino.string() + ": " + motivo(e));
        }
        return destino;
    }
    // A batch never overwrites: link() refuses a name that exists.
    const std::string raiz = nome.size() > 5 && nome.ends_with(".html") ? nome.substr(0, nome.size() - 5) : nome;
    for (int n = 1; n < 1000; ++n) {
        const fs::path alvo = fs::absolute(pasta) / (n == 1 ? nome : raiz + "_" + std::to_string(n) + ".html");
        if (::link(tmp.c_str(), alvo.c_str()) == 0) {
            ::unlink(tmp.c_str());
            return alvo;
        }
        if (errno != EEXIST) {
            const int e = errno;
            ::unlink(tmp.c_str());
            throw ErroImpressao("não foi possível gravar " + alvo.string() + ": " + motivo(e));
        }
    }
    ::unlink(tmp.c_str());
    throw ErroImpressao("não foi possível gravar " + destino.string() + ": " + motivo(EEXIST));
}

}  // namespace aplicacao
