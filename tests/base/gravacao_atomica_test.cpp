#include "base/gravacao_atomica.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using dorvalen::ErroArquivo;
using dorvalen::EtapaGravacao;
using dorvalen::GravacaoAtomica;
using dorvalen::gravar_arquivo_atomico;
using dorvalen::OpcoesGravacao;

namespace {

class Pasta {
public:
    Pasta() {
        std::string modelo = (fs::temp_directory_path() / "dorvalen-gravacao-XXXXXX").string();
        if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
        raiz_ = modelo;
    }
    ~Pasta() {
        std::error_code ec;
        fs::permissions(raiz_, fs::perms::owner_all, ec);
        for (const auto& e : fs::recursive_directory_iterator(raiz_, ec))
            fs::permissions(e.path(), fs::perms::owner_all, ec);
        fs::remove_all(raiz_, ec);
    }
    const fs::path& raiz() const { return raiz_; }

private:
    fs::path raiz_;
};

std::string ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void escrever(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::set<std::string> nomes(const fs::path& pasta) {
    std::set<std::string> r;
    for (const auto& e : fs::directory_iterator(pasta)) r.insert(e.path().filename().string());
    return r;
}

// A limit on the size of the files this process writes, so a write fails
// the way a full disk fails it (EFBIG instead of ENOSPC), for the life of
// the object.
class TetoDeTamanho {
public:
    explicit TetoDeTamanho(rlim_t bytes) {
        antigo_sinal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &antigo_);
        rlimit novo = antigo_;
        novo.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &novo);
    }
    ~TetoDeTamanho() {
        ::setrlimit(RLIMIT_FSIZE, &antigo_);
        std::signal(SIGXFSZ, antigo_sinal_);
    }

private:
    rlimit antigo_{};
    void (*antigo_sinal_)(int) = nullptr;
};

}  // namespace

// The new bytes replace the old file whole, in one or in many pieces, and
// nothing else is left in the folder.
TEST(GravacaoAtomica, SubstituiInteiroSemDeixarTemporario) {
    struct Caso {
        const char* nome;
        std::string antigo;  // empty: no file before
        std::vector<std::string> pedacos;
    };
    const std::string grande(300000, 'g');
    for (const Caso& c : std::vector<Caso>{
             {"novo", "", {"{\"a\": 1}"}},
             {"mais curto que o antigo", "conteúdo antigo bem mais comprido", {"curto"}},
             {"vazio", "antigo", {}},
             {"em pedaços pequenos e um grande", "antigo", {"a", "b", grande, "c"}},
         }) {
        Pasta p;
        const fs::path alvo = p.raiz() / "config.json";
        if (!c.antigo.empty()) escrever(alvo, c.antigo);
        std::string esperado;
        {
            GravacaoAtomica g(alvo);
            EXPECT_EQ(g.temporario().parent_path(), p.raiz()) << c.nome;
            EXPECT_EQ(g.temporario().filename().string().rfind(".config.json.", 0), 0u) << c.nome;
            for (const std::string& s : c.pedacos) {
                g.escrever(s);
                esperado += s;
            }
            // Not yet published: the old file is still what a reader finds.
            EXPECT_EQ(ler(alvo), c.antigo) << c.nome;
            g.publicar();
        }
        EXPECT_EQ(ler(alvo), esperado) << c.nome;
        EXPECT_EQ(nomes(p.raiz()), std::set<std::string>{"config.json"}) << c.nome;
    }
}

// Whatever step fails, the old file stays whole, no temporary is left, and
// the error names the step, the target and the reason in Portuguese.
TEST(GravacaoAtomica, FalhaDeixaOAntigoInteiro) {
    struct Caso {
        const char* nome;
        std::function<fs::path(const fs::path&)> preparar;  // the target
        EtapaGravacao etapa;
        int erro;
        const char* motivo;
        bool so_sem_root;
    };
    const std::string novo(8192, 'n');
    const std::vector<Caso> casos{
        {"disco cheio ao gravar",
         [](const fs::path& raiz) {
             escrever(raiz / "a.json", "antigo");
             return raiz / "a.json";
         },
         EtapaGravacao::gravar, EFBIG, "arquivo grande demais", false},
        {"pasta sem permissão de escrita",
         [](const fs::path& raiz) {
             fs::create_directory(raiz / "ro");
             escrever(raiz / "ro" / "a.json", "antigo");
             fs::permissions(raiz / "ro", fs::perms::owner_read | fs::perms::owner_exec);
             return raiz / "ro" / "a.json";
         },
         EtapaGravacao::criar, EACCES, "acesso negado", true},
        {"um arquivo no lugar da pasta",
         [](const fs::path& raiz) {
             escrever(raiz / "pasta", "antigo");
             return raiz / "pasta" / "a.json";
         },
         EtapaGravacao::criar, ENOTDIR, "um arquivo ocupa o lugar de uma pasta", false},
        {"uma pasta no lugar do arquivo",
         [](const fs::path& raiz) {
             fs::create_directories(raiz / "a.json" / "dentro");
             escrever(raiz / "a.json" / "dentro" / "x", "antigo");
             return raiz / "a.json";
         },
         EtapaGravacao::substituir, EISDIR, "uma pasta ocupa o lugar do arquivo", false},
    };
    for (const Caso& c : casos) {
        if (c.so_sem_root && ::geteuid() == 0) continue;  // root writes in any folder
        Pasta p;
        const fs::path alvo = c.preparar(p.raiz());
        const std::set<std::string> antes = nomes(p.raiz());
        const std::string antigo = fs::is_regular_file(alvo) ? ler(alvo) : "";
        try {
            const TetoDeTamanho teto(c.erro == EFBIG ? 4096 : RLIM_INFINITY);
            gravar_arquivo_atomico(alvo, novo);
            ADD_FAILURE() << c.nome << ": no error";
        } catch (const ErroArquivo& e) {
            EXPECT_EQ(e.etapa(), c.etapa) << c.nome;
            EXPECT_EQ(e.erro(), c.erro) << c.nome;
            EXPECT_EQ(e.caminho(), alvo) << c.nome;
            EXPECT_EQ(std::string(e.what()),
                      "Não foi possível gravar o arquivo " + alvo.string() + ": " + c.motivo + ".")
                << c.nome;
        }
        if (fs::is_regular_file(alvo)) {
            EXPECT_EQ(ler(alvo), antigo) << c.nome;
        }
        EXPECT_EQ(nomes(p.raiz()), antes) << c.nome;
        if (fs::is_directory(alvo.parent_path())) {
            fs::permissions(alvo.parent_path(), fs::perms::owner_all);
            EXPECT_EQ(nomes(alvo.parent_path()), std::set<std::string>{alvo.filename().string()}) << c.nome;
        }
    }
}

// The new file takes the mode asked for (the umask applies, as to open()),
// whatever mode the old one had.
TEST(GravacaoAtomica, Modo) {
    const mode_t umask_antiga = ::umask(022);
    struct Caso {
        unsigned pedido;
        mode_t antigo;
        mode_t esperado;
    };
    for (const Caso& c : std::vector<Caso>{{0600, 0644, 0600}, {0644, 0600, 0644}, {0666, 0600, 0644}}) {
        Pasta p;
        const fs::path alvo = p.raiz() / "segredo.json";
        escrever(alvo, "x");
        ::chmod(alvo.c_str(), c.antigo);
        OpcoesGravacao o;
        o.modo = c.pedido;
        gravar_arquivo_atomico(alvo, "y", o);
        struct stat st {};
        ASSERT_EQ(::stat(alvo.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.esperado) << std::oct << c.pedido;
    }
    ::umask(umask_antiga);
}

// A batch that never overwrites: an existing name refuses and the
// temporary stays for the next name; the file written is then published.
TEST(GravacaoAtomica, PublicarSemSubstituir) {
    Pasta p;
    escrever(p.raiz() / "pagina.html", "de outro");
    GravacaoAtomica g(p.raiz() / "pagina.html", {.modo = 0600, .sincronizar = false, .pasta_temporaria = {}});
    g.escrever("nova");
    EXPECT_FALSE(g.publicar_sem_substituir(p.raiz() / "pagina.html"));
    EXPECT_TRUE(fs::exists(g.temporario()));
    EXPECT_TRUE(g.publicar_sem_substituir(p.raiz() / "pagina_2.html"));
    EXPECT_EQ(ler(p.raiz() / "pagina.html"), "de outro");
    EXPECT_EQ(ler(p.raiz() / "pagina_2.html"), "nova");
    EXPECT_EQ(nomes(p.raiz()), (std::set<std::string>{"pagina.html", "pagina_2.html"}));
}

// A writer that replaces the temporary with a file of its own (as libzip
// does) is published with its bytes; the temporary is made in the staging
// folder when it lies on the same disk.
TEST(GravacaoAtomica, EntregaPorNomeEPastaTemporaria) {
    Pasta p;
    fs::create_directory(p.raiz() / ".gravando");
    fs::create_directory(p.raiz() / "docs");
    const fs::path alvo = p.raiz() / "docs" / "a.zip";
    escrever(alvo, "antigo");
    {
        GravacaoAtomica g(alvo, {.modo = 0644, .sincronizar = true, .pasta_temporaria = p.raiz() / ".gravando"});
        EXPECT_EQ(g.temporario().parent_path(), p.raiz() / ".gravando");
        const fs::path nome = g.entregar_por_nome();
        EXPECT_EQ(g.descritor(), -1);
        escrever(nome.string() + ".outro", "do escritor");
        fs::rename(nome.string() + ".outro", nome);
        g.publicar();
    }
    EXPECT_EQ(ler(alvo), "do escritor");
    EXPECT_TRUE(fs::is_empty(p.raiz() / ".gravando"));

    // A staging folder that is missing: beside the target.
    GravacaoAtomica g(alvo, {.modo = 0644, .sincronizar = true, .pasta_temporaria = p.raiz() / "nao-existe"});
    EXPECT_EQ(g.temporario().parent_path(), alvo.parent_path());
}

// Writers racing on one target, each from its own thread: the file ends as
// one writer's whole bytes, never a mix, and no temporary is left.
TEST(GravacaoAtomica, EscritoresSimultaneos) {
    Pasta p;
    const fs::path alvo = p.raiz() / "estado.json";
    std::vector<std::string> conteudos;
    for (char c = 'a'; c < 'i'; ++c) conteudos.emplace_back(100000, c);
    std::vector<std::thread> ts;
    for (const std::string& s : conteudos) {
        ts.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                gravar_arquivo_atomico(alvo, s, {.modo = 0644, .sincronizar = false, .pasta_temporaria = {}});
        });
    }
    for (std::thread& t : ts) t.join();
    const std::string final = ler(alvo);
    EXPECT_NE(std::find(conteudos.begin(), conteudos.end(), final), conteudos.end());
    EXPECT_EQ(nomes(p.raiz()), std::set<std::string>{"estado.json"});
}

// The PID in a temporary's name, with what other writers add to such a name.
TEST(Temporarios, PidNoNome) {
    struct Caso {
        const char* nome;
        std::optional<long> pid;
    };
    const Caso casos[] = {
        {".config.json.4242.7.tmp", 4242},
        {"x.4242.0.tmp", 4242},
        {".b.zip.nfse.db.31.2.tmp", 31},
        {".b.zip.nfse.db.31.2.tmp-journal", 31},
        {".b.zip.nfse.db.31.2.tmp-wal", 31},
        {".b.zip.31.2.tmp-shm", 31},
        {".b.zip.31.2.tmp.Ab9xYz", 31},   // libzip's own output beside it
        {".b.zip.31.2.tmp.Ab9x", std::nullopt},
        {".b.zip.31.2.tmp.Ab9x!z", std::nullopt},
        {"b.zip.nfse.db.tmp", std::nullopt},  // no PID: not ours to judge
        {"nfse.db.restaurando.tmp", std::nullopt},
        {".config.json.4242.x.tmp", std::nullopt},
        {".config.json.0.1.tmp", std::nullopt},
        {".config.json.-5.1.tmp", std::nullopt},
        {".config.json.4242.7.tmp.bak", std::nullopt},
        {"config.json", std::nullopt},
        {".tmp", std::nullopt},
    };
    for (const Caso& c : casos) EXPECT_EQ(dorvalen::pid_do_temporario(c.nome), c.pid) << c.nome;
    // Names made for this process carry its PID.
    const fs::path n = dorvalen::nome_temporario("/x/b.zip.nfse.db");
    EXPECT_EQ(n.parent_path(), fs::path("/x"));
    EXPECT_EQ(dorvalen::pid_do_temporario(n.filename().string()), ::getpid());
    EXPECT_NE(dorvalen::nome_temporario("/x/b.zip.nfse.db"), n);
}

// Only the temporaries of a process that is gone are removed: this
// process's own and a living one's stay, and so does everything else.
TEST(Temporarios, SoOsDeProcessosMortosSaem) {
    Pasta p;
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(filho, nullptr, 0), filho);
    const std::string morto = std::to_string(filho), vivo = std::to_string(::getppid()),
                      eu = std::to_string(::getpid());
    const std::set<std::string> ficam = {".config.json." + vivo + ".0.tmp", ".config.json." + eu + ".0.tmp",
                                         "config.json", ".outro." + morto + ".0.tmp", "b.zip.nfse.db.tmp"};
    const std::set<std::string> saem = {".config.json." + morto + ".0.tmp", ".config.json." + morto + ".3.tmp.q1w2e3"};
    for (const auto& n : ficam) escrever(p.raiz() / n, "x");
    for (const auto& n : saem) escrever(p.raiz() / n, "x");
    // A folder of such a name is never a temporary file.
    fs::create_directory(p.raiz() / (".config.json." + morto + ".9.tmp"));
    EXPECT_EQ(dorvalen::remover_orfaos(p.raiz(), ".config.json."), saem.size());
    std::set<std::string> esperado = ficam;
    esperado.insert(".config.json." + morto + ".9.tmp");
    EXPECT_EQ(nomes(p.raiz()), esperado);
    EXPECT_EQ(dorvalen::remover_orfaos(p.raiz() / "nao-existe"), 0u);
    // Without a prefix every orphan goes.
    EXPECT_EQ(dorvalen::remover_orfaos(p.raiz()), 1u);
    EXPECT_FALSE(fs::exists(p.raiz() / (".outro." + morto + ".0.tmp")));
}
