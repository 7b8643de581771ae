// The window's update from end to end, with the updater's real operations:
// the maker's web API and the download page are HTTPS servers on loopback,
// the manifest is signed by a key pair made as the test starts, and the only
// stand-in is the installer, a script that writes down how it was started.
#include "janela_teste.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>

#include "application/constantes.hpp"
#include "backup/atualizador.hpp"
#include "backup/chaves_teste.hpp"
#include "backup/copias_programa.hpp"
#include "backup/instalador.hpp"
#include "fakes/api_fabricante.hpp"
#include "fakes/servidor_https.hpp"
#include "main_window/atualizacao.hpp"
#include "ui_kit/sim_nao.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace teste_janela;
using teste_atualizacao::ChaveTeste;

namespace {

const std::string TITULO(aplicacao::APP_NOME);
const std::string CAMINHO_SETUP = "/download/Dorvalen-Setup.exe";

// Waits, on the folder's own notifications, until `arquivo` appears there
// (the fake installer renames its record into place when it is complete).
bool esperar_arquivo(const fs::path& arquivo, std::chrono::milliseconds limite) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    const int w = ::inotify_add_watch(fd, arquivo.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE);
    const auto fim = std::chrono::steady_clock::now() + limite;
    bool achou = fs::exists(arquivo);
    while (!achou && w >= 0) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
        if (resta.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(resta.count())) > 0) {
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {
            }
        }
        achou = fs::exists(arquivo);
    }
    ::close(fd);
    return achou;
}

std::vector<std::string> entradas_zip(const fs::path& p) {
    std::vector<std::string> r;
    int erro = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &erro);
    if (!z) return r;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) r.emplace_back(zip_get_name(z, i, 0));
    zip_discard(z);
    return r;
}

std::vector<fs::path> conteudo(const fs::path& pasta) {
    std::vector<fs::path> r;
    std::error_code ec;
    if (fs::is_directory(pasta, ec))
        for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path());
    return r;
}

class AtualizacaoComServidores : public JanelaTeste {
protected:
    const ChaveTeste chave = ChaveTeste::nova();
    std::optional<dorvalen::fakes::AmbienteTls> tls;
    std::optional<dorvalen::fakes::ApiFabricante> api;
    std::optional<dorvalen::fakes::ServidorHttps> pagina;
    std::optional<teste_atualizacao::Chaves> chaves;
    fs::path marca;
    std::string setup;

    void SetUp() override {
        JanelaTeste::SetUp();
        if (IsSkipped()) return;
        tls.emplace();
        api.emplace();  // the maker's API address is this server's while it lives
        dorvalen::fakes::OpcoesServidor o;
        o.cert_pem = dorvalen::fakes::PkiTeste::padrao().servidor_cert_pem;
        o.chave_pem = dorvalen::fakes::PkiTeste::padrao().servidor_chave_pem;
        pagina.emplace(o);
        chaves.emplace(std::vector<std::string>{chave.publica_b64()}, pagina->base() + "/download/");
        marca = amb.raiz() / "argumentos";
        setup = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marca.string() + ".tmp' && mv '" + marca.string() +
                ".tmp' '" + marca.string() + "'\n";
        pagina->responder("GET", CAMINHO_SETUP, {.corpo = setup, .content_type = "application/octet-stream"});
        // A program folder of the test's own, with a file below it.
        plat.programa = amb.raiz() / "programa";
        teste::gravar_arquivo(plat.programa / atualizador::NOME_EXECUTAVEL, "programa instalado");
        teste::gravar_arquivo(plat.programa / "recursos" / "tema.tcl", "# tema");
        gravar_config(Json{{"empresas", Json::array()}, {"tutorial_visto", true}, {"pasta_dados", dados.string()}});
    }
    void TearDown() override {
        visual::observar_perguntas({});
        JanelaTeste::TearDown();
        chaves.reset();
        pagina.reset();
        api.reset();
        tls.reset();
    }

    std::string manifesto(const std::string& sha, const std::string& caminho = CAMINHO_SETUP) const {
        return Json{{"tipo", "atualizacao"},        {"versao", "1.0.12"},
                    {"url", pagina->base() + caminho}, {"sha256", sha},
                    {"tamanho", setup.size()},       {"notas", "Correções no download."}}
            .dump();
    }
    std::string sha_certo() const {
        const fs::path p = amb.raiz() / "referencia";
        teste::gravar_arquivo(p, setup);
        return atualizador::sha256_arquivo(p);
    }
    void esperar(const std::function<bool()>& pronto) { tk_.processar_ate(pronto, 3000); }
    std::vector<fs::path> backups_dados() const { return conteudo(dados / atualizador::PASTA_BACKUPS); }
    std::vector<fs::path> copias() const { return conteudo(atualizador::pasta_backups_programa()); }
    std::size_t downloads() const {
        std::size_t n = 0;
        for (const auto& r : pagina->requisicoes()) n += r.caminho.rfind("/download/", 0) == 0;
        return n;
    }
};

TEST_F(AtualizacaoComServidores, OfertaAceitaInstalaEFecha) {
    api->definir_atualizacao(teste_atualizacao::resposta_assinada(manifesto(sha_certo()), chave));
    auto& a = abrir();
    mostrar();
    // The offer is the program's own yes/no question over the window: shot,
    // then answered "Sim" as a user would.
    dialogos.perguntar = [this](const std::string& t, const std::string& m) {
        return visual::sim_nao(tk_, t, m, {".", "question", std::nullopt});
    };
    bool capturou = false;
    visual::observar_perguntas([&](const std::string& d) {
        tk_.depois(0, [&, d] {
            tk_.processar_ate([&] { return tk_.booleano("winfo", "ismapped", d); }, 300);
            tk_.atualizar();
            capturou = capturar("atualizacao-oferta.png");
            tk_(d + ".corpo.botoes.sim", "invoke");
        });
    });
    a.atualizacao->_verificar_atualizacao(false);
    esperar([&] { return a.fechada() || dialogos.caixas.size() > 1; });
    ASSERT_TRUE(a.fechada()) << (dialogos.caixas.size() > 1 ? dialogos.caixas[1].mensagem : "still open");
    EXPECT_TRUE(capturou);
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].titulo, TITULO + " — Atualização disponível");
    EXPECT_EQ(dialogos.caixas[0].mensagem.rfind("Nova versão: v1.0.12  (instalada: v1.0.11)\n\nNovidades:\n"
                                                 "Correções no download.\n\n",
                                                 0),
              0u);
    EXPECT_EQ(api->corpos().back(), (Json{{"acao", "atualizacao2"}}));

    // The data were backed up before the update, without certificates.
    const auto zips = backups_dados();
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(zips[0].filename().string().rfind("antes_atualizacao_v1.0.11_", 0), 0u) << zips[0];
    const auto entradas = entradas_zip(zips[0]);
    EXPECT_NE(std::find(entradas.begin(), entradas.end(), "config.json"), entradas.end());
    EXPECT_NE(std::find(entradas.begin(), entradas.end(), "dados/nfse.db"), entradas.end())
        << ::testing::PrintToString(entradas);

    // The program folder was copied whole and is offered for the way back.
    const auto lista = atualizador::listar_backups_programa();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].versao, "1.0.11");
    EXPECT_EQ(teste::ler_arquivo(fs::path(lista[0].pasta) / atualizador::NOME_EXECUTAVEL), "programa instalado");
    EXPECT_EQ(teste::ler_arquivo(fs::path(lista[0].pasta) / "recursos" / "tema.tcl"), "# tema");

    // The downloaded installer was started with the silent switches.
    ASSERT_TRUE(esperar_arquivo(marca, std::chrono::seconds(20)));
    const std::string argv = teste::ler_arquivo(marca);
    const std::string esperado = "/SP-\n/SILENT\n/NOCANCEL\n/CLOSEAPPLICATIONS\n/NORESTART\n";
    ASSERT_GT(argv.size(), esperado.size());
    EXPECT_EQ(argv.substr(argv.size() - esperado.size()), esperado);
    const fs::path iniciado = argv.substr(0, argv.size() - esperado.size() - 1);
    EXPECT_EQ(iniciado.filename(), "Dorvalen-Setup-1.0.12.exe");
    EXPECT_EQ(iniciado.parent_path().parent_path(), amb.raiz() / "tmp");
    EXPECT_EQ(teste::ler_arquivo(iniciado), setup);
    EXPECT_EQ(downloads(), 1u);
}

// Refusals seen through the window: the box's message, and no installer
// started. A refusal at the check touches nothing; one at the download comes
// after the data backup and the program copy, which stay.
TEST_F(AtualizacaoComServidores, RecusasNaJanelaNadaIniciado) {
    const std::string sha = sha_certo();
    const ChaveTeste outra = ChaveTeste::nova();
    Json m = Json::parse(manifesto(sha));
    m["url"] = "https://127.0.0.1:1/x.exe";
    const std::string fora_da_pagina = m.dump();
    pagina->responder("GET", "/download/para_http",
                      {.status = 302, .headers = {{"Location", "http://127.0.0.1:1/download/x.exe"}}});
    struct Caso {
        const char* nome;
        Json resposta;
        std::string tipo, mensagem;
        std::size_t backups;
    };
    const std::string CANCELADA = "Atualização cancelada — nada foi alterado no programa.\n\n";
    const Caso casos[] = {
        {"outra chave", teste_atualizacao::resposta_assinada(manifesto(sha), outra), "aviso",
         "Não foi possível verificar atualizações:\n"
         "Resposta de atualização com assinatura inválida — atualização cancelada.",
         0},
        {"fora da página", teste_atualizacao::resposta_assinada(fora_da_pagina, chave), "aviso", "Não foi possível verificar atualizações:\nManifesto de atualização inválido.", 0},
        {"digest errado", teste_atualizacao::resposta_assinada(manifesto(std::string(64, 'b')), chave), "erro",
         CANCELADA + "O arquivo baixado não confere (SHA-256 diferente). Atualização cancelada.", 1},
        {"desvio para http", teste_atualizacao::resposta_assinada(manifesto(sha, "/download/para_http"), chave), "erro",
         CANCELADA + "O download do instalador foi desviado para um endereço não permitido "
                     "(http://127.0.0.1:1/download/x.exe). Atualização cancelada.",
         1},
    };
    auto& a = abrir();
    for (const auto& c : casos) {
        // Each case from no backup and no copy (two in one second would share a name).
        fs::remove_all(dados / atualizador::PASTA_BACKUPS);
        fs::remove_all(atualizador::pasta_backups_programa());
        api->definir_atualizacao(c.resposta);
        dialogos.respostas = {true};
        const std::size_t antes = dialogos.caixas.size();
        a.atualizacao->_verificar_atualizacao(false);
        // An offer is answered "Sim"; the refusal is the last box.
        esperar([&] {
            return dialogos.caixas.size() > antes && dialogos.caixas.back().tipo != "sim_nao";
        });
        ASSERT_GT(dialogos.caixas.size(), antes) << c.nome;
        EXPECT_EQ(dialogos.caixas.back().tipo, c.tipo) << c.nome;
        EXPECT_EQ(dialogos.caixas.back().mensagem, c.mensagem) << c.nome;
        EXPECT_EQ(backups_dados().size(), c.backups) << c.nome;
        EXPECT_EQ(copias().size(), c.backups) << c.nome;
        EXPECT_FALSE(a.fechada()) << c.nome;
    }
    EXPECT_EQ(downloads(), 2u);
    // Nothing was started, and no refused installer is left behind.
    EXPECT_FALSE(fs::exists(marca));
    for (const auto& p : conteudo(amb.raiz() / "tmp"))
        EXPECT_NE(p.filename().string().rfind("dorvalen-atualizacao-", 0), 0u) << p;
}

}  // namespace
