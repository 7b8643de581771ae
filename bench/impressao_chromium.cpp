// A print batch as the user prints it: the --docs documents (default: 300
// and 1,000; the print benchmark's mix) as the window writes them (one page,
// or parts of a page each when the batch is longer than a browser prints at
// once), printed to PDF one page after another in one headless Chromium kept
// open for the whole job, as the user's browser is; timed from the browser's
// start to the last PDF written, with the peak memory of Chromium's processes
// (the sum of their proportional set sizes, sampled every 100 ms near the
// peak) and the machine's load beside the figures. Every sheet must come out
// as a PDF page.
// Goals: 300 documents in 30 s, 1,000 in 120 s and 1.5 GB. One run each.
//
//   impressao_chromium [--docs=N] [--navegador=/usr/bin/chromium] [--guardar=arquivo.html (só grava as páginas)]
#include "print/lote.hpp"

#include "lote_impressao.hpp"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string carga() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The process and all its descendants.
std::vector<pid_t> arvore(pid_t raiz) {
    std::map<pid_t, std::vector<pid_t>> filhos;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string nome = e.path().filename().string();
        if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream st(e.path() / "stat");
        std::string linha;
        if (!std::getline(st, linha)) continue;
        const auto fecha = linha.rfind(')');
        if (fecha == std::string::npos) continue;
        std::istringstream resto(linha.substr(fecha + 2));
        char estado = 0;
        pid_t pai = 0;
        resto >> estado >> pai;
        filhos[pai].push_back(static_cast<pid_t>(std::stol(nome)));
    }
    std::vector<pid_t> r;
    std::vector<pid_t> fila{raiz};
    std::set<pid_t> vistos;
    while (!fila.empty()) {
        const pid_t p = fila.back();
        fila.pop_back();
        if (!vistos.insert(p).second) continue;
        r.push_back(p);
        for (const pid_t f : filhos[p]) fila.push_back(f);
    }
    return r;
}

// Resident set size in kB (the kernel keeps it counted: cheap to read).
long rss_kb(pid_t p) {
    std::ifstream f("/proc/" + std::to_string(p) + "/statm");
    long total = 0, residentes = 0;
    if (!(f >> total >> residentes)) return 0;
    return residentes * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Proportional set size in kB (the kernel walks every page of the process
// to work it out).
long pss_kb(pid_t p) {
    std::ifstream sm("/proc/" + std::to_string(p) + "/smaps_rollup");
    for (std::string l; std::getline(sm, l);) {
        if (l.rfind("Pss:", 0) == 0) return std::strtol(l.c_str() + 4, nullptr, 10);
    }
    return 0;
}

// The peak of the browser's memory: the sum of its processes' proportional
// set sizes. Working it out walks every page of the processes: done at every
// sample (every 100 ms) it took the browser a quarter of a core. So it is
// worked out when their resident total reaches a new high, and otherwise at
// most once a second while that total is within a tenth of its high.
class PicoMemoria {
public:
    void amostrar(pid_t raiz) {
        const std::vector<pid_t> ps = arvore(raiz);
        long rss = 0;
        for (const pid_t p : ps) rss += rss_kb(p);
        const auto agora = std::chrono::steady_clock::now();
        const bool alta = rss >= maior_rss_;
        const bool perto = rss * 10 >= maior_rss_ * 9 && agora - ultima_ >= std::chrono::seconds(1);
        maior_rss_ = std::max(maior_rss_, rss);
        if (!alta && !perto) return;
        ultima_ = agora;
        long pss = 0;
        for (const pid_t p : ps) pss += pss_kb(p);
        pico_ = std::max(pico_, pss);
    }
    long pico_kb() const { return pico_; }

private:
    long maior_rss_ = 0;
    long pico_ = 0;
    std::chrono::steady_clock::time_point ultima_{};
};

struct Impresso {
    bool ok = false;
    double segundos = 0;
    long pico_kb = 0;
    std::uintmax_t bytes_pdf = 0;
    std::size_t paginas_pdf = 0;
    std::string erro;
};

std::string base64_decodificado(const std::string& s) {
    // A table, not a search of the alphabet per character: the PDF of a part
    // is tens of megabytes of base64, and the bench's own decoding must not
    // weigh in the time it reports.
    static const auto VALOR = [] {
        std::array<signed char, 256> v{};
        v.fill(-1);
        const char* alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alfabeto[i])] = static_cast<signed char>(i);
        return v;
    }();
    std::string r;
    r.reserve(s.size() / 4 * 3);
    unsigned acc = 0;
    int bits = 0;
    for (const char c : s) {
        const int v = VALOR[static_cast<unsigned char>(c)];
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            r += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return r;
}

// Pages in a PDF as Chromium writes it (one uncompressed page object each).
std::size_t paginas_do_pdf(const std::string& pdf) {
    std::size_t n = 0;
    for (auto p = pdf.find("/Type /Page"); p != std::string::npos; p = pdf.find("/Type /Page", p + 1))
        if (p + 11 >= pdf.size() || pdf[p + 11] != 's') ++n;
    return n;
}

// A headless Chromium driven over its DevTools pipe (fd 3 in, fd 4 out,
// messages ended by NUL): the browser stays open for the whole print job,
// as the user's does, and each part is opened in a tab, printed to PDF as
// the print dialog's "save as PDF" does (the page's own paper size, no
// header and footer, the browser's default tagging) and closed.
class Navegador {
public:
    Navegador(const std::string& executavel, const fs::path& pasta) {
        int para_ele[2], dele[2];
        if (::pipe(para_ele) != 0 || ::pipe(dele) != 0) return;
        const fs::path perfil = pasta / "perfil";
        fs::remove_all(perfil);
        std::vector<std::string> args = {executavel,        "--headless",           "--disable-gpu",
                                         "--no-first-run", "--disable-background-networking",
                                         "--disable-component-update", "--disable-sync",
                                         "--remote-debugging-pipe", "--user-data-dir=" + perfil.string()};
        if (::geteuid() == 0) args.push_back("--no-sandbox");
        args.emplace_back("about:blank");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::setenv("HOME", pasta.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (pasta / "config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (pasta / "cache").c_str(), 1);
            ::dup2(para_ele[0], 3);
            ::dup2(dele[1], 4);
            for (int fd = 5; fd < 1024; ++fd) ::close(fd);
            if (std::FILE* nada = std::fopen("/dev/null", "w")) {
                ::dup2(::fileno(nada), 1);
                ::dup2(::fileno(nada), 2);
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(para_ele[0]);
        ::close(dele[1]);
        escrita_ = para_ele[1];
        leitura_ = dele[0];
    }
    ~Navegador() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (escrita_ >= 0) ::close(escrita_);
        if (leitura_ >= 0) ::close(leitura_);
    }
    Navegador(const Navegador&) = delete;
    Navegador& operator=(const Navegador&) = delete;

    pid_t pid() const { return pid_; }

    // Sends a command and waits for its answer ("result"); std::nullopt when
    // the browser answered with an error or went away.
    std::optional<nlohmann::json> comando(const std::string& metodo, nlohmann::json params = nlohmann::json::object(),
                                          const std::string& sessao = "") {
        const int id = ++ultimo_id_;
        nlohmann::json m = {{"id", id}, {"method", metodo}, {"params", std::move(params)}};
        if (!sessao.empty()) m["sessionId"] = sessao;
        const std::string texto = m.dump() + '\0';
        for (std::size_t feito = 0; feito < texto.size();) {
            const ssize_t n = ::write(escrita_, texto.data() + feito, texto.size() - feito);
            if (n <= 0) return std::nullopt;
            feito += static_cast<std::size_t>(n);
        }
        for (;;) {
            auto r = mensagem();
            if (!r) return std::nullopt;
            if (r->contains("id") && (*r)["id"] == id) {
                if (r->contains("error")) return std::nullopt;
                return (*r)["result"];
            }
            eventos_.push_back(std::move(*r));
        }
    }

    // Waits for the event `metodo` of `sessao`.
    bool esperar_evento(const std::string& metodo, const std::string& sessao) {
        for (;;) {
            for (auto it = eventos_.begin(); it != eventos_.end(); ++it) {
                if (it->value("method", "") == metodo && it->value("sessionId", "") == sessao) {
                    eventos_.erase(it);
                    return true;
                }
            }
            auto r = mensagem();
            if (!r) return false;
            eventos_.push_back(std::move(*r));
        }
    }

private:
    // The next message. The end is looked for only in what has arrived since
    // the last look, so a reply of tens of megabytes is read in one pass.
    std::optional<nlohmann::json> mensagem() {
        std::size_t visto = 0;
        for (;;) {
            if (const auto fim = buffer_.find('\0', visto); fim != std::string::npos) {
                auto j = nlohmann::json::parse(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(fim),
                                               nullptr, false);
                buffer_.erase(0, fim + 1);
                if (j.is_discarded()) return std::nullopt;
                return j;
            }
            visto = buffer_.size();
            buffer_.resize(visto + BLOCO);
            const ssize_t n = ::read(leitura_, buffer_.data() + visto, BLOCO);
            buffer_.resize(visto + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n <= 0) return std::nullopt;
        }
    }

    static constexpr std::size_t BLOCO = 1 << 20;

    pid_t pid_ = -1;
    int escrita_ = -1, leitura_ = -1;
    int ultimo_id_ = 0;
    std::string buffer_;
    std::vector<nlohmann::json> eventos_;
};

// Prints every page of `paginas` in turn in one browser, as the user prints
// a batch's parts one after another, timed from the browser's start to the
// last PDF written, with the peak memory of the browser's processes.
Impresso imprimir(const std::string& executavel, const fs::path& pasta, const std::vector<fs::path>& paginas,
                  double limite_s) {
    Impresso r;
    const auto inicio = std::chrono::steady_clock::now();
    Navegador nav(executavel, pasta);
    if (nav.pid() <= 0) {
        r.erro = "o navegador não abriu";
        return r;
    }
    std::atomic<bool> fim{false};
    PicoMemoria pico;
    std::thread amostras([&] {
        while (!fim) {
            pico.amostrar(nav.pid());
            const double passados = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
            if (passados > limite_s) {
                ::kill(-nav.pid(), SIGKILL);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    r.ok = true;
    for (std::size_t i = 0; i < paginas.size() && r.ok; ++i) {
        const auto alvo = nav.comando("Target.createTarget", {{"url", "about:blank"}});
        const auto ligado = alvo ? nav.comando("Target.attachToTarget",
                                               {{"targetId", (*alvo)["targetId"]}, {"flatten", true}})
                                 : std::nullopt;
        const std::string sessao = ligado ? (*ligado)["sessionId"].get<std::string>() : "";
        if (sessao.empty() || !nav.comando("Page.enable", nlohmann::json::object(), sessao) ||
            !nav.comando("Page.navigate", {{"url", "file://" + paginas[i].string()}}, sessao) ||
            !nav.esperar_evento("Page.loadEventFired", sessao)) {
            r.ok = false;
            r.erro = "a parte " + std::to_string(i + 1) + " não abriu";
            break;
        }
        const auto pdf = nav.comando("Page.printToPDF", {{"preferCSSPageSize", true}, {"displayHeaderFooter", false}},
                                     sessao);
        if (!pdf || !pdf->contains("data")) {
            r.ok = false;
            r.erro = "a parte " + std::to_string(i + 1) + " não foi impressa";
            break;
        }
        const std::string bytes = base64_decodificado((*pdf)["data"].get<std::string>());
        std::ofstream(pasta / ("parte" + std::to_string(i + 1) + ".pdf"), std::ios::binary) << bytes;
        r.bytes_pdf += bytes.size();
        r.paginas_pdf += paginas_do_pdf(bytes);
        nav.comando("Target.closeTarget", {{"targetId", (*alvo)["targetId"]}});
    }
    r.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    fim = true;
    amostras.join();
    r.pico_kb = pico.pico_kb();
    if (r.segundos > limite_s) {
        r.ok = false;
        r.erro = "tempo esgotado";
    }
    return r;
}

long opcao(int& argc, char** argv, const std::string& nome, long padrao) {
    const std::string prefixo = "--" + nome + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefixo.c_str(), prefixo.size()) == 0) return std::strtol(argv[i] + prefixo.size(), nullptr, 10);
    return padrao;
}

std::string texto_opcao(int argc, char** argv, const std::string& nome, const std::string& padrao) {
    const std::string prefixo = "--" + nome + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefixo.c_str(), prefixo.size()) == 0) return argv[i] + prefixo.size();
    return padrao;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string navegador = texto_opcao(argc, argv, "navegador", "/usr/bin/chromium");
    if (::access(navegador.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "impressao_chromium: %s não encontrado\n", navegador.c_str());
        return 1;
    }
    std::vector<long> quantos;
    if (const long n = opcao(argc, argv, "docs", 0); n > 0) {
        quantos.push_back(n);
    } else {
        quantos = {300, 1000};
    }
    std::string modelo = (fs::temp_directory_path() / "dorvalen-bench-chromium-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) return 1;
    const fs::path pasta = modelo;
    int falhas = 0;
    for (const long n : quantos) {
        const auto itens = bench::documentos_impressao(static_cast<int>(n));
        const std::string raiz = "lote" + std::to_string(n);
        const auto partes = nfse_core::gerar_partes_lote(
            itens, false, [&](std::size_t k, std::size_t total) {
                return raiz + "_parte_" + std::to_string(k) + "_de_" + std::to_string(total) + ".html";
            });
        if (const std::string guardar = texto_opcao(argc, argv, "guardar", ""); !guardar.empty()) {
            for (std::size_t k = 1; k <= partes.size(); ++k)
                std::ofstream(partes.size() == 1 ? guardar : guardar + "." + std::to_string(k), std::ios::binary)
                    << partes[k - 1].html;
            continue;
        }
        std::size_t folhas = 0, bytes_html = 0;
        std::vector<fs::path> paginas;
        for (std::size_t k = 1; k <= partes.size(); ++k) {
            folhas += partes[k - 1].folhas;
            bytes_html += partes[k - 1].html.size();
            paginas.push_back(pasta / (partes.size() == 1 ? raiz + ".html" : partes[k - 1].nome));
            std::ofstream(paginas.back(), std::ios::binary) << partes[k - 1].html;
        }
        const double meta_s = n <= 300 ? 30.0 : 120.0;
        const std::string carga_antes = carga();
        const Impresso r = imprimir(navegador, pasta, paginas, meta_s * 5);
        const bool inteiro = r.ok && r.paginas_pdf == folhas;
        std::printf("lote de %ld documentos (%zu folhas em %zu parte(s), %.1f MB de HTML): %s em %.1f s, pico de "
                    "memória do Chromium %.0f MB, PDF de %.1f MB com %zu páginas (carga antes: %s; depois: %s)\n",
                    n, folhas, partes.size(), static_cast<double>(bytes_html) / 1e6,
                    inteiro ? "impresso" : ("NÃO IMPRESSO: " + (r.erro.empty() ? "páginas a menos" : r.erro)).c_str(),
                    r.segundos, static_cast<double>(r.pico_kb) / 1024.0, static_cast<double>(r.bytes_pdf) / 1e6,
                    r.paginas_pdf, carga_antes.c_str(), carga().c_str());
        std::printf("razão tempo / meta (%ld documentos): %.2f (meta: até 1,00; %.0f s) %s\n", n, r.segundos / meta_s,
                    meta_s, inteiro && r.segundos <= meta_s ? "OK" : "ACIMA DA META");
        if (n > 300) {
            const double mb = static_cast<double>(r.pico_kb) / 1024.0;
            std::printf("razão memória / meta (%ld documentos): %.2f (meta: até 1,00; 1.536 MB) %s\n", n, mb / 1536.0,
                        inteiro && mb <= 1536.0 ? "OK" : "ACIMA DA META");
        }
        if (!inteiro) ++falhas;
        for (std::size_t k = 1; k <= partes.size(); ++k) fs::remove(pasta / ("parte" + std::to_string(k) + ".pdf"));
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(pasta, ec);
    return falhas == 0 ? 0 : 2;
}
