// The installer download and start, against a file server on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backup/atualizador.hpp"
#include "backup/chaves_teste.hpp"
#include "backup/instalador.hpp"
#include "base/texto.hpp"
#include "fakes/processo_filho.hpp"
#include "fakes/servidor_https.hpp"
#include "apoio/apoio_testes.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using dorvalen::fakes::RespostaRoteirizada;

// Runs the installer download and start for real: `baixar` fetches from an HTTPS server inside the
// test, and `instalar` starts a shell script in the installer's place. The fixture's members
// depend on their declaration order: the temporary folder comes before the reference file whose
// digest fills the manifest, and the server before the download page that points at it. The
// download tests script the server's replies and vary one valid manifest; a refusal must leave
// nothing in the temporary folder.
std::string ler(const fs::path& p) { return teste::ler_arquivo(p); }

// 300023 bytes: a 23-character prefix and 300000 letters. The manifest's size and digest both come
// from this text.
const std::string CORPO = "MZ instalador de teste " + std::string(300000, 'i');

class Instalador : public ::testing::Test {
protected:
    teste::AmbienteTemporario amb;
    dorvalen::fakes::AmbienteTls tls;
    dorvalen::fakes::ServidorHttps srv{[] {
        dorvalen::fakes::OpcoesServidor o;
        o.cert_pem = dorvalen::fakes::PkiTeste::padrao().servidor_cert_pem;
        o.chave_pem = dorvalen::fakes::PkiTeste::padrao().servidor_chave_pem;
        return o;
    }()};
    std::string sha = atualizador::sha256_arquivo(escrever_e_medir());
    // The download page moves to the server on loopback.
    teste_atualizacao::Chaves chaves{{}, srv.base() + "/download/"};

    // Runs while `sha` is being initialised, so it may use only members declared above that one.
    // The unnamed stream closes at the end of its statement, so the file is complete before it is
    // hashed.
    fs::path escrever_e_medir() {
        const fs::path p = amb.raiz() / "referencia.bin";
        std::ofstream(p, std::ios::binary) << CORPO;
        return p;
    }
    Json manifesto(const std::string& caminho = "/download/setup.exe") {
        return Json{{"tipo", "atualizacao"}, {"versao", "1.0.12"}, {"url", srv.base() + caminho},
                    {"sha256", sha}, {"tamanho", CORPO.size()}};
    }
    std::vector<fs::path> temporarios() {
        std::vector<fs::path> r;
        // The test PKI may be made under this TMPDIR on first use: it is the test's own.
        for (const auto& e : fs::directory_iterator(amb.raiz() / "tmp")) {
            if (e.path().filename().string().rfind("dorvalen-pki-", 0) == 0) continue;
            // Contents go in before their folder, so the first entry, the one espera() reports,
            // names what was left inside.
            if (e.is_directory())
                for (const auto& d : fs::recursive_directory_iterator(e.path())) r.push_back(d.path());
            r.push_back(e.path());
        }
        return r;
    }
    // Passes when `baixar` throws a message that begins with `texto`; the rest may vary, such as a
    // cause in parentheses. Leftovers are looked for after each case, even when the download was
    // wrongly accepted.
    void espera(const Json& m, const std::string& texto, const char* caso) {
        try {
            atualizador::baixar(m);
            ADD_FAILURE() << caso << ": accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, texto.size()), texto) << caso << ": " << e.what();
        }
        const auto sobras = temporarios();
        EXPECT_TRUE(sobras.empty()) << caso << ": " << (sobras.empty() ? std::string() : sobras[0].string());
    }
};

TEST_F(Instalador, BaixaVerificaEGuardaNumaPastaPrivada) {
    srv.responder("GET", "/download/setup.exe", {.corpo = CORPO, .content_type = "application/octet-stream"});
    Json m = manifesto();
    // An upper-case digest and a size written as text, here "300023", must be accepted as well.
    m["sha256"] = dorvalen::texto::maiusculas_ascii(sha);
    m["tamanho"] = std::to_string(CORPO.size());
    const std::string p = atualizador::baixar(m);
    // The name comes from the manifest's version, not from setup.exe in the URL.
    EXPECT_EQ(fs::path(p).filename(), "Dorvalen-Setup-1.0.12.exe");
    EXPECT_EQ(ler(p), CORPO);
    EXPECT_EQ(fs::status(fs::path(p).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::path(p).parent_path().parent_path(), amb.raiz() / "tmp");
    // No header of the program's own goes with the download.
    EXPECT_FALSE(srv.requisicoes().back().header("X-Dorvalen-Versao"));
    // A second download of the same version goes into a folder of its own.
    EXPECT_NE(atualizador::baixar(manifesto()), p);
}

TEST_F(Instalador, RecusasSemNadaDeixado) {
    // Same server, port and path under another host name, so only the host can be the reason for
    // refusal.
    const std::string outro_host = "https://localhost:" + std::to_string(srv.porta()) + "/download/setup.exe";
    srv.responder("GET", "/download/curto", {.corpo = CORPO.substr(0, 1000)});
    srv.responder("GET", "/download/longo", {.corpo = CORPO + "mais"});
    srv.responder("GET", "/download/setup.exe", {.corpo = CORPO});
    srv.responder("GET", "/download/404", {.status = 404, .corpo = "não há"});
    srv.responder("GET", "/download/para_http", {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/download/x"}}});
    srv.responder("GET", "/download/para_outro", {.status = 302, .headers = {{"Location", outro_host}}});
    srv.responder("GET", "/download/fora_do_prefixo", {.status = 301, .headers = {{"Location", "/outra/setup.exe"}}});
    srv.responder("GET", "/download/quebra", {.corpo = CORPO, .falha = RespostaRoteirizada::Falha::fechar_no_meio});
    // One byte more than is served, 300024 against 300023, with the right digest: only the size
    // check can catch this.
    Json so_tamanho_errado = manifesto();
    so_tamanho_errado["tamanho"] = CORPO.size() + 1;
    Json tamanho_texto_ruim = manifesto();
    tamanho_texto_ruim["tamanho"] = "dez";
    Json sem_digest = manifesto();
    sem_digest.erase("sha256");
    Json versao_caminho = manifesto();
    // The version becomes part of the file name, so one holding a path is refused.
    versao_caminho["versao"] = "../x";
    // The short and long bodies also have the wrong size, 1000 and 300027 bytes against 300023,
    // yet get this message: the digest is judged before the size.
    const std::string SHA = "O arquivo baixado não confere (SHA-256 diferente). Atualização cancelada.";
    const std::pair<const char*, std::pair<Json, std::string>> casos[] = {
        {"corpo curto", {manifesto("/download/curto"), SHA}},
        {"corpo longo", {manifesto("/download/longo"), SHA}},
        {"tamanho errado, digest certo", {so_tamanho_errado, "Download incompleto. Tente novamente."}},
        {"tamanho que não é número", {tamanho_texto_ruim, "O tamanho do instalador no manifesto não é um número."}},
        {"sem digest", {sem_digest, "Manifesto de atualização inválido."}},
        {"versão com caminho", {versao_caminho, "Manifesto de atualização inválido."}},
        {"404", {manifesto("/download/404"), "Não foi possível baixar o instalador: HTTP 404"}},
        {"redireciona para http", {manifesto("/download/para_http"), "O download do instalador foi desviado"}},
        {"redireciona para outro host", {manifesto("/download/para_outro"), "O download do instalador foi desviado"}},
        {"redireciona para fora da página", {manifesto("/download/fora_do_prefixo"), "O download do instalador foi desviado"}},
        {"conexão cai no meio", {manifesto("/download/quebra"), "Não foi possível baixar o instalador ("}},
    };
    for (const auto& [caso, c] : casos) espera(c.first, c.second, caso);
    // An unreadable file of extra roots: refused before a folder is made.
    teste::VariavelTemporaria sem_raizes("DORVALEN_CA_BUNDLE", (amb.raiz() / "nao_ha.pem").string());
    // The manifest and its URL are good, so the missing roots file is the only cause. The variable
    // is set from here on: a download case added below would fail the same way.
    espera(manifesto(), "O arquivo de autoridades certificadoras confiáveis", "raízes ilegíveis");
}

TEST_F(Instalador, RedirecionamentoDentroDaPaginaESeguido) {
    // Unlike the refused redirects, this target begins with the page's address; a deeper folder
    // under it is allowed.
    srv.responder("GET", "/download/ultima", {.status = 302, .headers = {{"Location", srv.base() + "/download/v/setup.exe"}}});
    srv.responder("GET", "/download/v/setup.exe", {.corpo = CORPO});
    EXPECT_EQ(ler(atualizador::baixar(manifesto("/download/ultima"))), CORPO);
}

TEST_F(Instalador, InstalarConfereDeNovoEPassaOsSwitches) {
    const fs::path marca = amb.raiz() / "argumentos";
    const fs::path setup = amb.raiz() / "setup.sh";
    // The script writes its arguments one per line under a .tmp name and then renames it, so the
    // awaited file appears complete.
    std::ofstream(setup) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << marca.string() << ".tmp' && mv '"
                         << marca.string() << ".tmp' '" << marca.string() << "'\n";
    fs::permissions(setup, fs::perms::owner_all);
    const std::string digest = atualizador::sha256_arquivo(setup);
    atualizador::instalar(setup.string(), digest);
    ASSERT_TRUE(dorvalen::fakes::esperar_arquivo(marca, std::chrono::seconds(20)));
    EXPECT_EQ(ler(marca), "/SP-\n/SILENT\n/NOCANCEL\n/CLOSEAPPLICATIONS\n/NORESTART\n");
    // Changed after the download: never started.
    fs::remove(marca);
    // The added line is a shell comment, so the script could still run and write its file; only
    // the digest taken earlier no longer matches.
    std::ofstream(setup, std::ios::app) << "# trocado\n";
    EXPECT_THROW(atualizador::instalar(setup.string(), digest), atualizador::ErroAtualizacao);
    EXPECT_THROW(atualizador::instalar((amb.raiz() / "nao_ha").string(), digest), dorvalen::Erro);
    EXPECT_FALSE(fs::exists(marca));
}

}  // namespace
