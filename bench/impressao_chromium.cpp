// A print batch as the user prints it: the page of --docs documents
// (default: 300 and 1,000; the print benchmark's mix) printed to PDF by
// headless Chromium, timed from start to the PDF written, with the peak
// memory of Chromium's processes (the sum of their proportional set sizes,
// sampled every 100 ms) and the machine's load beside the figures. Goals: 300
// documents in 30 s, 1,000 in 120 s and 1.5 GB. One run each.
//
//   impressao_chromium [--docs=N] [--navegador=/usr/bin/chromium] [--guardar=arquivo.html (só grava a página)]
#include "print/lote.hpp"

#include "lote_impressao.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// Proportional set size in kB of the process and of all its descendants.
long pss_arvore(pid_t raiz) {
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
    long total = 0;
    std::vector<pid_t> fila{raiz};
    std::set<pid_t> vistos;
    while (!fila.empty()) {
        const pid_t p = fila.back();
        fila.pop_back();
        if (!vistos.insert(p).second) continue;
        std::ifstream sm("/proc/" + std::to_string(p) + "/smaps_rollup");
        for (std::string l; std::getline(sm, l);) {
            if (l.rfind("Pss:", 0) == 0) {
                total += std::strtol(l.c_str() + 4, nullptr, 10);
                break;
            }
        }
        for (const pid_t f : filhos[p]) fila.push_back(f);
    }
    return total;
}

struct Impresso {
    bool ok = false;
    double segundos = 0;
    long pico_kb = 0;
    std::uintmax_t bytes_pdf = 0;
};

Impresso imprimir(const std::string& navegador, const fs::path& pasta, const fs::path& pagina, int limite_s) {
    const fs::path pdf = pasta / "lote.pdf";
    const fs::path perfil = pasta / "perfil";
    fs::remove_all(perfil);
    fs::remove(pdf);
    const std::string arg_perfil = "--user-data-dir=" + perfil.string();
    const std::string arg_pdf = "--print-to-pdf=" + pdf.string();
    const std::string url = "file://" + pagina.string();
    std::vector<std::string> args = {navegador,        "--headless",           "--disable-gpu",
                                     "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync", "--no-pdf-header-footer",
                                     arg_perfil,       arg_pdf};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(url);
    const auto inicio = std::chrono::steady_clock::now();
    const pid_t filho = ::fork();
    if (filho == 0) {
        ::setpgid(0, 0);
        ::setenv("HOME", pasta.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (pasta / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (pasta / "cache").c_str(), 1);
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
    Impresso r;
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(filho, &status, WNOHANG);
        if (w == filho) break;
        r.pico_kb = std::max(r.pico_kb, pss_arvore(filho));
        const double passados = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        if (passados > limite_s) {
            ::kill(-filho, SIGKILL);
            ::waitpid(filho, &status, 0);
            r.segundos = passados;
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    r.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    std::error_code ec;
    r.bytes_pdf = fs::file_size(pdf, ec);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !ec && r.bytes_pdf > 0;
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
        std::string html = nfse_core::gerar_html_lote(itens);
        if (const std::string guardar = texto_opcao(argc, argv, "guardar", ""); !guardar.empty()) {
            std::ofstream(guardar, std::ios::binary) << html;
            continue;
        }
        std::size_t folhas = 0;
        for (auto p = html.find("<section class=\"pg\">"); p != std::string::npos; p = html.find("<section class=\"pg\">", p + 1))
            ++folhas;
        const fs::path pagina = pasta / ("lote" + std::to_string(n) + ".html");
        std::ofstream(pagina, std::ios::binary) << html;
        const double meta_s = n <= 300 ? 30.0 : 120.0;
        const std::string carga_antes = carga();
        const Impresso r = imprimir(navegador, pasta, pagina, static_cast<int>(meta_s * 5));
        std::printf("lote de %ld documentos (%zu folhas, %.1f MB de HTML): %s em %.1f s, pico de memória do Chromium "
                    "%.0f MB, PDF de %.1f MB (carga antes: %s; depois: %s)\n",
                    n, folhas, static_cast<double>(html.size()) / 1e6, r.ok ? "impresso" : "NÃO IMPRESSO", r.segundos,
                    static_cast<double>(r.pico_kb) / 1024.0, static_cast<double>(r.bytes_pdf) / 1e6,
                    carga_antes.c_str(), carga().c_str());
        std::printf("razão tempo / meta (%ld documentos): %.2f (meta: até 1,00; %.0f s) %s\n", n, r.segundos / meta_s,
                    meta_s, r.ok && r.segundos <= meta_s ? "OK" : "ACIMA DA META");
        if (n > 300) {
            const double mb = static_cast<double>(r.pico_kb) / 1024.0;
            std::printf("razão memória / meta (%ld documentos): %.2f (meta: até 1,00; 1.536 MB) %s\n", n, mb / 1536.0,
                        r.ok && mb <= 1536.0 ? "OK" : "ACIMA DA META");
        }
        if (!r.ok) ++falhas;
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(pasta, ec);
    return falhas == 0 ? 0 : 2;
}
