/*
 * Reads notes' XML and writes the pages to be viewed or printed into a private folder. A single
 * page or a batch page goes through `gravar_pagina`; a batch split in parts takes a free root from
 * `raiz_livre`, names each part with `nome_parte` and is written as a whole by `gravar_partes`.
 * File errors in the writing steps become `ErroImpressao`, while an XML that cannot be read just
 * yields empty text. The only state kept between calls is the fallback folder, guarded by a mutex.
 */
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
#include "base/gravacao_atomica.hpp"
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
    // With an `error_code` this check does not throw on a system error; a directory or a missing
    // path ends as empty text.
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
        // Skips the LF of a CR LF pair, whose line break was just written: "a\r\nb\rc" becomes
        // "a\nb\nc".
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
        // The limit is 255 less 7 for the prefix, 5 for the suffix and 8 more, so the base gets at
        // most 235.
        return std::string(PREFIXO) +
               nfse_core::_sanitiza_nome(base, 255 - PREFIXO.size() - SUFIXO.size() - 8) + std::string(SUFIXO);
    }
    // The name has a resolution of one second, so two batches may get the same one; batch writing
    // therefore has to look for a free name.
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
    // `lstat` does not follow a link, so a link to a good directory still fails the `S_ISDIR`
    // test. The mask 077 covers every right of group and others: mode 0700 passes, 0750 does not.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// `p` made (mode 0700) or found trustworthy; false when something else
// holds the name.
bool preparar(const fs::path& p) {
    // An existing name is no failure yet: it may be the folder from an earlier run, and the check
    // below decides.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return pasta_confiavel(p);
}

std::mutex g_trava;
// Read and set only while `g_trava` is held.
std::optional<fs::path> g_propria;  // the mkdtemp folder of this run, once made

}  // namespace

fs::path pasta_impressao() {
    // The program never changes its own environment, so reading it from any
    // thread is safe.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/' && pasta_confiavel(run)) {
        // The runtime directory itself was checked first, since whoever can write to the parent
        // could swap the folder inside it.
        fs::path p = fs::path(run) / "dorvalen";
        if (preparar(p)) return p;
    }
    const fs::path tmp = plataforma::pasta_temporaria();
    fs::path fixa = tmp / ("dorvalen-" + std::to_string(::geteuid()));
    if (preparar(fixa)) return fixa;
    // The fixed name is held by someone else: a folder of our own for this run.
    std::lock_guard<std::mutex> g(g_trava);
    // Checked again on each use: if the folder was removed or its rights changed since, a new one
    // is made.
    if (g_propria && pasta_confiavel(*g_propria)) return *g_propria;
    // `mkdtemp` replaces the six X's in place, so it needs a writable string, which afterwards
    // holds the real path.
    std::string modelo = (tmp / "dorvalen-XXXXXX").string();
    if (!::mkdtemp(modelo.data()))
        throw ErroImpressao("não foi possível criar a pasta das páginas em " + tmp.string() + ": " + motivo(errno));
    g_propria = fs::path(modelo);
    return *g_propria;
}

fs::path gravar_pagina(const fs::path& pasta, const std::string& nome, const std::string& conteudo, bool substituir) {
    fs::path destino = fs::absolute(pasta) / nome;
    try {
        // A page about to be shown: no flush, and only its owner reads it.
        dorvalen::GravacaoAtomica g(destino, dorvalen::OpcoesGravacao::sem_sincronizar(0600));
        g.escrever(conteudo);
        if (substituir) {
            g.publicar();
            return destino;
        }
        // A batch never overwrites: the next free name.
        const std::string raiz = nome.size() > 5 && nome.ends_with(".html") ? nome.substr(0, nome.size() - 5) : nome;
        // Publishing itself tells whether a name is free, so no file can appear between a check
        // and the write. With "lote.html" taken, the next tries are "lote_2.html", "lote_3.html"
        // and so on to "lote_999.html".
        for (int n = 1; n < 1000; ++n) {
            fs::path alvo = fs::absolute(pasta) / (n == 1 ? nome : raiz + "_" + std::to_string(n) + ".html");
            if (g.publicar_sem_substituir(alvo)) return alvo;
        }
    } catch (const dorvalen::ErroArquivo& e) {
        throw ErroImpressao("não foi possível gravar " + e.caminho().string() + ": " + motivo(e.erro()));
    }
    // Reached only when all 999 names were taken.
    throw ErroImpressao("não foi possível gravar " + destino.string() + ": " + motivo(EEXIST));
}

std::string nome_parte(const std::string& raiz, std::size_t k, std::size_t total) {
    return raiz + "_parte_" + std::to_string(k) + "_de_" + std::to_string(total) + ".html";
}

// The root found is not reserved. Another writer may take a name before the parts are written, in
// which case `gravar_partes` refuses to overwrite it.
std::string raiz_livre(const fs::path& pasta, const std::string& nome) {
    const std::string base = nome.size() > 5 && nome.ends_with(".html") ? nome.substr(0, nome.size() - 5) : nome;
    std::error_code ec;
    std::vector<std::string> existentes;
    // Both the opening and `increment` report through `ec`, which ends the loop; the test after it
    // keeps a partial listing from passing for a complete one.
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        existentes.push_back(it->path().filename().string());
    if (ec) throw ErroImpressao("não foi possível ler a pasta " + pasta.string() + ": " + motivo(ec.value()));
    for (int n = 1; n < 1000; ++n) {
        std::string raiz = n == 1 ? base : base + "_" + std::to_string(n);
        const std::string pagina = raiz + ".html", prefixo = raiz + "_parte_";
        bool tomada = false;
        // Any part counts, whatever its total: "lote_parte_1_de_3.html" makes "lote" taken even
        // for a batch of five parts.
        for (const auto& e : existentes) tomada = tomada || e == pagina || e.starts_with(prefixo);
        if (!tomada) return raiz;
    }
    throw ErroImpressao("não foi possível gravar " + (pasta / nome).string() + ": " + motivo(EEXIST));
}

std::vector<fs::path> gravar_partes(const fs::path& pasta, const std::vector<std::pair<std::string, std::string>>& partes) {
    std::vector<fs::path> gravadas;
    gravadas.reserve(partes.size());
    // Removal errors are ignored, so the caller gets the reason the writing failed.
    const auto desfazer = [&gravadas] {
        std::error_code ec;
        for (const auto& p : gravadas) fs::remove(p, ec);
    };
    for (const auto& [nome, conteudo] : partes) {
        const fs::path alvo = fs::absolute(pasta) / nome;
        try {
            dorvalen::GravacaoAtomica g(alvo, dorvalen::OpcoesGravacao::sem_sincronizar(0600));
            g.escrever(conteudo);
            if (!g.publicar_sem_substituir(alvo)) {
                desfazer();
                // Not caught by the handler below, which takes only `ErroArquivo`, so the undo
                // runs once.
                throw ErroImpressao("não foi possível gravar " + alvo.string() + ": " + motivo(EEXIST));
            }
        } catch (const dorvalen::ErroArquivo& e) {
            desfazer();
            throw ErroImpressao("não foi possível gravar " + e.caminho().string() + ": " + motivo(e.erro()));
        }
        // Recorded only after publishing, so the undo never removes a file that already held the
        // name.
        gravadas.push_back(alvo);
    }
    return gravadas;
}

}  // namespace aplicacao
