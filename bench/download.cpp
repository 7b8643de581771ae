// The headless download against the fakes of both services on 127.0.0.1
// over mutual TLS (--nfse NFS-e in pages of 50, default 5,000; --nfe NF-e,
// default 2,500), the fake answering at once (TCP_NODELAY: no answer waits
// for a delayed acknowledgement), against a bare loop that makes the same
// requests over one mutual-TLS connection (libcurl with the same A1
// certificate), decodes each document (Base64, gzip, with the program's
// decoders), writes it to a file of its own and makes each page's files
// durable before its next request, as the program must before it commits a
// page:
// - with the pauses between pages injected as zero (goal: within 1.5 times);
// - with the program's pauses between pages, in both (goal: within 5 %). The
//   pauses are 0.5 s after each NFS-e page and 1 s after each NF-e page;
//   --pausas=P (per cent, default 10) scales them in both programs alike, so
//   a run does not take minutes: --pausas=100 gives the real ones (the goal).
// For reference, the bare loop also runs without making its files durable.
// Library flags (--benchmark_filter=…) are accepted as well.
#include "base/arquivos.hpp"
#include "base/pastas.hpp"
#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"
#include "config/segredos.hpp"
#include "download/distribuicao.hpp"
#include "download/documentos_baixados.hpp"
#include "download/documentos_baixados_interno.hpp"
#include "download/distribuicao_interno.hpp"
#include "fakes/pki_teste.hpp"
#include "fakes/servicos_https.hpp"
#include "scheduling/baixar_cli.hpp"

#include "relator.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fakes = dorvalen::fakes;

long NFSE = 5000;
long NFE = 2500;
long PAUSAS_POR_CENTO = 10;
constexpr double PAUSA_NFSE = 0.5, PAUSA_NFE = 1.0;  // the program's, in seconds

fs::path pasta_temporaria(const char* nome) {
    std::string modelo = (plataforma::pasta_temporaria() / (std::string(nome) + "-XXXXXX")).string();
    if (!::mkdtemp(modelo.data())) std::abort();
    return modelo;
}

// The pause of a run: none, or the given seconds scaled by --pausas.
void pausar(bool com_pausas, double segundos) {
    if (com_pausas) std::this_thread::sleep_for(std::chrono::duration<double>(segundos * PAUSAS_POR_CENTO / 100.0));
}

// The two fakes on one mTLS server, a private HOME with the company's
// configuration (its A1 file) and the services' addresses pointing there.
struct Cenario {
    const fakes::PkiTeste& pki = fakes::PkiTeste::padrao();
    fakes::AmbienteTls tls{pki};
    fakes::ServidorHttps srv{fakes::OpcoesServidor{pki.servidor_cert_pem, pki.servidor_chave_pem, pki.ca_pem, 0, true}};
    fakes::AdnNfseFalso adn;
    fakes::DistribuicaoDfeFalsa dist;
    fs::path home = pasta_temporaria("dorvalen-bench-home");
    fs::path dados = home / "dados";
    std::string url_dfe;

    Cenario() {
        fakes::instalar(srv, adn);
        fakes::instalar(srv, dist);
        url_dfe = srv.base() + "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("DORVALEN_NFSE_PRODUCAO", srv.base().c_str(), 1);
        ::setenv("DORVALEN_DFE_PRODUCAO", url_dfe.c_str(), 1);
        // The status beacon has nowhere to go: a refused port answers at once.
        ::setenv("DORVALEN_API", "https://127.0.0.1:9/api/", 1);
        adn.por_pagina(50);
        dist.por_pagina(50);
        for (int i = 1; i <= NFSE; ++i) {
            adn.documento(pki.cnpj, i, fakes::xml_nfse({.numero = std::to_string(i), .doc_tomador = pki.cnpj}));
        }
        for (int i = 1; i <= NFE; ++i) {
            std::string n = std::to_string(i);
            n.insert(0, 9 - n.size(), '0');
            const std::string chave = "352603112223330001815500" "1" + n + "1" "00000001" "9";
            dist.documento(pki.cnpj, i, "procNFe_v4.00.xsd", fakes::xml_nfe_proc(chave, "FORNECEDOR " + n, pki.cnpj));
        }
        const nlohmann::ordered_json cfg = {
            {"pasta_dados", dados.string()},
            {"apenas_recebidas", true},
            {"empresas",
             {{{"nome", "EMPRESA TESTE"}, {"cnpj", pki.cnpj}, {"pfx", pki.pfx_empresa.string()},
               {"senha", segredos::proteger(pki.senha)}, {"ambiente", "producao"}, {"uf", "SP"},
               {"baixar_nfse", true}, {"baixar_nfe", true}, {"baixar_cte", false}}}}};
        fs::create_directories(home / ".dorvalen");
        std::ofstream(home / ".dorvalen" / "config.json") << cfg.dump(2);
    }
    ~Cenario() {
        std::error_code ec;
        for (const auto& p : usadas) fs::remove_all(p, ec);
        fs::remove_all(home, ec);
    }

    // The folders of earlier runs are removed only at the end. On a file
    // system without a journal, ext4 does not reuse an inode freed in the
    // last seconds: each new file walks past thousands of them, so a run
    // started right after removing the last one's files pays for that
    // removal in every file it creates (loops alike, but not evenly).
    std::vector<fs::path> usadas;
    void encostar(const fs::path& p) { usadas.push_back(p); }
};

Cenario& cenario() {
    static Cenario c;
    return c;
}

// ---- the bare loop ----

std::size_t acumular(char* p, std::size_t t, std::size_t n, void* s) {
    static_cast<std::string*>(s)->append(p, t * n);
    return t * n;
}

// The same decoders as the program's (Base64, gzip).
std::string base64_gunzip(const std::string& b64) {
    std::string xml;
    const auto bin = nfse_core::_b64_decodificar(b64);
    if (!bin || nfse_core::_gunzip(*bin, xml) != nfse_core::Gunzip::ok) std::abort();
    return xml;
}

void gravar(const fs::path& p, const std::string& s, std::vector<fs::path>* pagina) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
    ::close(fd);
    if (pagina) pagina->push_back(p);
}

// With `duravel`, a page's files reach the disk before the next request (as
// the program's must before it commits the page): flushed together, with
// their folder, by the program's own helper.
void descarregar(std::vector<fs::path>& pagina, const fs::path& pasta) {
    pagina.push_back(pasta);
    const int erro = dorvalen::em_paralelo(pagina.size(), [&](std::size_t i) {
        const bool e_pasta = i + 1 == pagina.size();
        const int fd = ::open(pagina[i].c_str(), O_RDONLY | O_CLOEXEC | (e_pasta ? O_DIRECTORY : 0));
        if (fd < 0) return errno;
        const int rc = e_pasta ? ::fsync(fd) : ::fdatasync(fd);
        ::close(fd);
        return rc == 0 ? 0 : EIO;
    });
    if (erro) std::abort();
    pagina.clear();
}

std::string entre(const std::string& s, const std::string& a, const std::string& b, std::size_t& de) {
    const auto i = s.find(a, de);
    if (i == std::string::npos) return de = std::string::npos, std::string();
    const auto j = s.find(b, i + a.size());
    de = j;
    return s.substr(i + a.size(), j - i - a.size());
}

// The same requests as the program's NSU loops, over one connection: the
// NFS-e pages until the 404, the NF-e pages until the 137; every document
// decoded and written. Returns the documents written.
long laco_base(bool com_pausas, bool duravel) {
    auto& c = cenario();
    const fs::path destino = pasta_temporaria("dorvalen-bench-base");
    CURL* h = curl_easy_init();
    std::string corpo;
    curl_easy_setopt(h, CURLOPT_SSLCERT, c.pki.pfx_empresa.c_str());
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "P12");
    curl_easy_setopt(h, CURLOPT_KEYPASSWD, c.pki.senha.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, c.pki.ca_pem.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, acumular);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &corpo);
    // The program's requests ask for compressed answers (as the Windows
    // HTTP client does): the server compresses each page, libcurl decodes it.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    long docs = 0;
    long nsu = 0;
    std::vector<fs::path> arquivos_pagina;
    std::vector<fs::path>* p = duravel ? &arquivos_pagina : nullptr;
    for (;;) {
        const std::string url = c.srv.base() + "/contribuintes/DFe/" + std::to_string(nsu) + "?cnpjConsulta=" + c.pki.cnpj;
        corpo.clear();
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        if (curl_easy_perform(h) != CURLE_OK) std::abort();
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status == 404) break;
        const auto pagina = nlohmann::json::parse(corpo);
        for (const auto& e : pagina["LoteDFe"]) {
            nsu = std::max(nsu, e["NSU"].get<long>());
            gravar(destino / ("nfse" + std::to_string(nsu) + ".xml"), base64_gunzip(e["ArquivoXml"].get<std::string>()), p);
            ++docs;
        }
        if (duravel) descarregar(arquivos_pagina, destino);
        pausar(com_pausas, PAUSA_NFSE);
    }
    curl_slist* cab = nullptr;
    for (const auto& [nome, valor] : nfse_core::HEADERS_DIST())
        cab = curl_slist_append(cab, (nome + ": " + valor).c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
    curl_easy_setopt(h, CURLOPT_URL, c.url_dfe.c_str());
    nsu = 0;
    for (;;) {
        const std::string pedido = nfse_core::_envelope_dist("1", "35", c.pki.cnpj, nsu);
        corpo.clear();
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, pedido.c_str());
        if (curl_easy_perform(h) != CURLE_OK) std::abort();
        std::size_t de = 0;
        if (entre(corpo, "<cStat>", "</cStat>", de) != "138") break;
        de = 0;
        nsu = std::stol(entre(corpo, "<ultNSU>", "</ultNSU>", de));
        de = 0;
        const long max = std::stol(entre(corpo, "<maxNSU>", "</maxNSU>", de));
        for (de = 0;;) {
            const std::string n = entre(corpo, "<docZip NSU=\"", "\"", de);
            if (de == std::string::npos) break;
            const std::string conteudo = entre(corpo, ">", "</docZip>", de);
            gravar(destino / ("nfe" + n + ".xml"), base64_gunzip(conteudo), p);
            ++docs;
        }
        if (duravel) descarregar(arquivos_pagina, destino);
        // Like the program: the last page is the one that reaches maxNSU.
        if (nsu >= max) break;
        pausar(com_pausas, PAUSA_NFE);
    }
    curl_slist_free_all(cab);
    curl_easy_cleanup(h);
    c.encostar(destino);
    return docs;
}

void BM_DownloadBase(benchmark::State& state) {
    cenario();
    long docs = 0;
    const std::size_t antes = cenario().srv.requisicoes().size();
    const std::size_t maos = cenario().srv.handshakes();
    for (auto _ : state) docs = laco_base(state.range(0) != 0, state.range(1) != 0);
    if (docs != NFSE + NFE) state.SkipWithError("o laço não trouxe todos os documentos");
    state.counters["docs"] = static_cast<double>(docs);
    state.counters["pedidos"] =
        static_cast<double>(cenario().srv.requisicoes().size() - antes) / static_cast<double>(state.iterations());
    state.counters["conexoes"] =
        static_cast<double>(cenario().srv.handshakes() - maos) / static_cast<double>(state.iterations());
}
// Args: pauses, durable pages.
BENCHMARK(BM_DownloadBase)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The headless run in this process (the program's own code from the
// configuration on), each time into a fresh data folder.
void BM_Download(benchmark::State& state) {
    auto& c = cenario();
    const bool com_pausas = state.range(0) != 0;
    dorvalen::relogio::Substituto pausa([&](std::chrono::duration<double> d) {
        if (com_pausas) std::this_thread::sleep_for(d * (PAUSAS_POR_CENTO / 100.0));
    });
    // The run's lines go where a scheduled task's go: nowhere (its log file
    // in the data folder is still written).
    std::fflush(stdout);
    const int saida = ::dup(STDOUT_FILENO);
    const int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(nulo, STDOUT_FILENO);
    int rc = 0;
    const std::size_t antes = c.srv.requisicoes().size();
    const std::size_t maos = c.srv.handshakes();
    for (auto _ : state) {
        state.PauseTiming();
        // Each run into a fresh data folder: the last run's is moved aside.
        if (fs::exists(c.dados)) {
            const fs::path velha = pasta_temporaria("dorvalen-bench-dados");
            fs::rename(c.dados, velha / "dados");
            c.encostar(velha);
        }
        state.ResumeTiming();
        rc = baixar_cli::main({});
    }
    std::fflush(stdout);
    ::dup2(saida, STDOUT_FILENO);
    ::close(saida);
    ::close(nulo);
    if (rc != 0) state.SkipWithError("a execução sem janela terminou com erro");
    // The same requests as the bare loop's (the status beacon's go elsewhere).
    state.counters["pedidos"] =
        static_cast<double>(c.srv.requisicoes().size() - antes) / static_cast<double>(state.iterations());
    // TLS connections opened per run: one when the connection is kept.
    state.counters["conexoes"] = static_cast<double>(c.srv.handshakes() - maos) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Download)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    NFSE = bench::opcao(argc, argv, "nfse", NFSE);
    NFE = bench::opcao(argc, argv, "nfe", NFE);
    PAUSAS_POR_CENTO = bench::opcao(argc, argv, "pausas", PAUSAS_POR_CENTO);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bench::Relator relator;
    if (!bench::rodar(argc, argv, relator, "3")) return 1;
    std::printf("\n");
    const auto meta = [](double razao, double alvo) { return razao <= alvo ? "OK" : "ACIMA DA META"; };
    const double t0 = relator.tempo("BM_Download/0"), d0 = relator.tempo("BM_DownloadBase/0/1"),
                 b0 = relator.tempo("BM_DownloadBase/0/0");
    if (t0 > 0 && d0 > 0) {
        std::printf("download de %ld NFS-e (páginas de 50) e %ld NF-e, pausas zeradas: %.0f ms; laço simples com os "
                    "arquivos de cada página em disco antes do pedido seguinte: %.0f ms\n",
                    NFSE, NFE, t0, d0);
        std::printf("razão download / laço simples durável, pausas zeradas: %.2f (meta: até 1,50) %s\n", t0 / d0,
                    meta(t0 / d0, 1.5));
    }
    if (t0 > 0 && b0 > 0) {
        std::printf("o laço simples sem fazer chegar ao disco os arquivos: %.0f ms; razão do programa %.2f "
                    "(referência)\n",
                    b0, t0 / b0);
    }
    const double t1 = relator.tempo("BM_Download/1"), d1 = relator.tempo("BM_DownloadBase/1/1");
    if (t1 > 0 && d1 > 0) {
        std::printf("o mesmo com as pausas do programa a %ld %%: %.0f ms; laço simples durável com as mesmas pausas "
                    "%.0f ms\n",
                    PAUSAS_POR_CENTO, t1, d1);
        if (PAUSAS_POR_CENTO == 100) {
            std::printf("razão download / laço simples durável, pausas reais: %.3f (meta: até 1,05) %s\n", t1 / d1,
                        meta(t1 / d1, 1.05));
        } else {
            // With shortened pauses the work of each page weighs more against
            // them than it does against the real ones: a reference only.
            std::printf("razão com as pausas a %ld %%: %.3f (referência; a meta de 5 %% vale para as pausas reais, "
                        "--pausas=100)\n",
                        PAUSAS_POR_CENTO, t1 / d1);
        }
    }
    curl_global_cleanup();
    return 0;
}
