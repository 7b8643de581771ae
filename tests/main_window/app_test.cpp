// The main window's start-up, icon, state and closing.
#include "janela_teste.hpp"

#include <fstream>

#include "application/constantes.hpp"
#include "config/arquivo_config.hpp"
#include "config/segredos.hpp"
#include "main_window/icone.hpp"

namespace fs = std::filesystem;
using configuracao::Json;
using namespace teste_janela;

namespace {

std::string ler(const fs::path& p) { return teste::ler_arquivo(p); }

}  // namespace

TEST_F(JanelaTeste, AbreComTituloTamanhoClasseEIcone) {
    auto& a = abrir();
    mostrar();
    EXPECT_EQ(tk_("wm", "title", "."), "Dorvalen — Notas Fiscais (NFS-e / NF-e / CT-e)");
    EXPECT_EQ(tk_("wm", "minsize", "."), "940 660");
    EXPECT_EQ(tk_("winfo", "width", "."), "1120");
    EXPECT_EQ(tk_("winfo", "height", "."), "800");
    EXPECT_EQ(a.icone_usado(), (fs::path(DORVALEN_BUILD) / "Dorvalen.ico").string());

    // Without a window manager the toplevel's X window is the parent of
    // Tk's frame; the tree names it with its class.
    const std::string arvore = saida_de({"/usr/bin/xwininfo", "-root", "-tree"});
    const auto classe = arvore.find("(\"Dorvalen\" \"Dorvalen\")");
    ASSERT_NE(classe, std::string::npos) << arvore;
    const auto inicio = arvore.rfind("0x", classe);
    const std::string id = arvore.substr(inicio, arvore.find(' ', inicio) - inicio);
    // xprop writes the title's non-ASCII bytes as octal escapes unless its
    // locale is a UTF-8 one, which a machine without LANG does not have.
    const std::string props =
        saida_de({"/usr/bin/env", "LC_ALL=C.UTF-8", "/usr/bin/xprop", "-id", id, "_NET_WM_ICON", "_NET_WM_NAME"});
    EXPECT_NE(props.find("_NET_WM_ICON(CARDINAL) = "), std::string::npos) << props;
    EXPECT_NE(props.find("Dorvalen — Notas Fiscais"), std::string::npos) << props;
    // Tk's `send` is gone: no X client of the display can run code in the window.
    EXPECT_THROW(tk_("send", "Dorvalen", "set", "x", "1"), visual::ErroTk);
    EXPECT_TRUE(capturar("janela-vazia.png"));
    // What the picture shows: a mapped window with both tables empty.
    EXPECT_TRUE(tk_.booleano("winfo", "ismapped", a.widgets().tabela));
    EXPECT_TRUE(tk_.lista(a.widgets().tree_emp, "children", "").empty());
    EXPECT_TRUE(tk_.lista(a.widgets().tabela, "children", "").empty());
}

TEST_F(JanelaTeste, IconeDoPrimeiroArquivoQueExiste) {
    const std::string valido = ler(fs::path(DORVALEN_BUILD) / "Dorvalen.ico");
    struct Caso {
        const char* nome;
        std::optional<std::string> no_modulo, no_programa;
        int usado;  // 0 none, 1 module's, 2 program's
    } casos[] = {
        {"nenhum", std::nullopt, std::nullopt, 0},
        {"inválido no primeiro, válido no segundo", std::string("não sou um ícone"), valido, 0},
        {"só no segundo", std::nullopt, valido, 2},
        {"nos dois", valido, valido, 1},
    };
    for (const auto& c : casos) {
        fs::path m = amb.raiz() / (std::string("m") + std::to_string(&c - casos));
        fs::path p = amb.raiz() / (std::string("p") + std::to_string(&c - casos));
        fs::create_directories(m);
        fs::create_directories(p);
        if (c.no_modulo) std::ofstream(m / "Dorvalen.ico", std::ios::binary) << *c.no_modulo;
        if (c.no_programa) std::ofstream(p / "Dorvalen.ico", std::ios::binary) << *c.no_programa;
        plat.modulo = m;
        plat.programa = p;
        desmontar();
        auto& a = abrir();
        const std::optional<std::string> esperado =
            c.usado == 0 ? std::nullopt : std::optional<std::string>(((c.usado == 1 ? m : p) / "Dorvalen.ico").string());
        EXPECT_EQ(a.icone_usado(), esperado) << c.nome;
        EXPECT_TRUE(dialogos.caixas.empty()) << c.nome;  // errors are silent
    }
}

TEST_F(JanelaTeste, EntradasDoIconePngEBmp) {
    // Windows keeps the 256-pixel image as PNG and the smaller ones as bitmaps.
    const std::string ico =
        janela::montar_ico({janela::desenhar_icone(16), janela::desenhar_icone(48), janela::desenhar_icone(256)});
    auto entradas = janela::entradas_ico(ico);
    ASSERT_EQ(entradas.size(), 3u);
    EXPECT_EQ(ico.find(entradas[2]), ico.size() - entradas[2].size());  // the PNG entry passes as it is
    std::vector<std::string> fotos;
    for (const auto& [e, lado] : std::vector<std::pair<std::string, int>>{{entradas[0], 16}, {entradas[1], 48}, {entradas[2], 256}}) {
        fotos.push_back(tk_("image", "create", "photo", "-format", "png", "-data", janela::base64(e)));
        EXPECT_EQ(tk_("image", "width", fotos.back()), std::to_string(lado));
        EXPECT_EQ(tk_("image", "height", fotos.back()), std::to_string(lado));
    }
    // The tile's corner is transparent, the arrow's stem white.
    EXPECT_TRUE(tk_.booleano(fotos[1], "transparency", "get", 0, 0));
    EXPECT_FALSE(tk_.booleano(fotos[1], "transparency", "get", 24, 14));
    EXPECT_EQ(tk_(fotos[1], "get", 24, 14), "255 255 255");
    EXPECT_THROW(janela::entradas_ico("não é ícone"), std::runtime_error);
    EXPECT_THROW(janela::entradas_ico(ico.substr(0, ico.size() / 2)), std::runtime_error);
}

TEST_F(JanelaTeste, PrimeiraExecucaoSemConfiguracao) {
    auto& a = abrir();
    EXPECT_EQ(a.var_pasta->valor(), aplicacao::PASTA_DADOS_PADRAO().string());
    EXPECT_EQ(a.var_recebidas->valor(), "1");
    EXPECT_EQ(a.var_auto->valor(), "0");
    EXPECT_EQ(a.var_auto_min->valor(), "30");
    EXPECT_EQ(a.var_dicas->valor(), "1");
    EXPECT_EQ(a.var_backup_dias->valor(), "15");
    EXPECT_EQ(a.var_f_papel->valor(), "Recebidas");
    EXPECT_EQ(a.var_f_empresa->valor(), "Todas");
    EXPECT_EQ(a.var_f_modelo->valor(), "Todos");
    EXPECT_FALSE(a.estado.auto_job.has_value());
    ASSERT_NE(a.arm, nullptr);  // the default data folder was created
    EXPECT_TRUE(fs::exists(aplicacao::PASTA_DADOS_PADRAO() / "nfse.db"));
    EXPECT_TRUE(dialogos.caixas.empty());
}

TEST_F(JanelaTeste, AutomaticoArmadoNaPartidaEPastaQueNaoAbre) {
    std::ofstream(amb.raiz() / "arquivo", std::ios::binary) << "não é pasta";
    gravar_config({{"empresas", Json::array()}, {"pasta_dados", (amb.raiz() / "arquivo").string()}, {"auto_min", 15}});
    auto& a = abrir();
    EXPECT_EQ(a.var_auto->valor(), "1");
    EXPECT_EQ(a.var_auto_min->valor(), "15");
    ASSERT_TRUE(a.estado.auto_job.has_value());
    int ticks = 0;
    a.ao_tick_auto = [&] { ++ticks; };
    relogio.avancar(15 * 60000 - 1);
    EXPECT_EQ(ticks, 0);
    relogio.avancar(1);
    EXPECT_EQ(ticks, 1);
    ASSERT_TRUE(a.estado.auto_job.has_value());  // re-armed
    // The store could not open: one error box, and start-up went on.
    EXPECT_EQ(a.arm, nullptr);
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "erro");
    EXPECT_EQ(dialogos.caixas[0].titulo, aplicacao::APP_NOME);
    EXPECT_EQ(dialogos.caixas[0].mensagem.rfind("Não foi possível abrir a pasta de dados:\n", 0), 0u);
}

TEST_F(JanelaTeste, TextoComEmojiAtravessaOTclESalva) {
    auto& a = abrir();
    const std::string pasta = (dados / "Notas 😀 ação").string();
    tk_("set", a.var_pasta->nome(), pasta);  // as the entry writes it
    EXPECT_EQ(a.estado.config.pasta_dados, pasta);
    EXPECT_EQ(a.var_pasta->valor(), pasta);
    a._persistir_config();
    EXPECT_EQ(config_gravada()["pasta_dados"], pasta);
}

TEST_F(JanelaTeste, FecharSalvaCancelaOAutomaticoFechaOArmazenamentoEDestroi) {
    gravar_config({{"empresas", {{{"nome", "ACME"}, {"cnpj", "11222333000144"}, {"salvar_senha", true},
                                  {"senha", segredos::proteger("s3nha")}}}},
                   {"pasta_dados", dados.string()}, {"auto_min", 15}, {"extra", true}});
    auto& a = abrir();
    ASSERT_NE(a.arm, nullptr);
    const std::size_t pendentes = relogio.pendentes();
    tk_("set", a.var_auto_min->nome(), "abc");  // garbage typed into the minutes field
    tk_.chamar({"eval", tk_("wm", "protocol", ".", "WM_DELETE_WINDOW")});
    EXPECT_TRUE(a.fechada());
    EXPECT_FALSE(tk_.existe("."));
    EXPECT_EQ(a.arm, nullptr);
    EXPECT_FALSE(a.estado.auto_job.has_value());
    EXPECT_EQ(relogio.pendentes(), pendentes - 1);  // the automatic download's
    Json cfg = config_gravada();
    EXPECT_EQ(cfg["auto_min"], 15);
    EXPECT_FALSE(cfg.contains("extra"));
    EXPECT_EQ(segredos::desproteger(cfg["empresas"][0]["senha"].get<std::string>()), "s3nha");
    EXPECT_TRUE(dialogos.caixas.empty());
    app.reset();
    EXPECT_EQ(relogio.pendentes(), 0u);
}

TEST_F(JanelaTeste, FecharComAPastaDeConfiguracaoIgravavelAvisaEFechaAssimMesmo) {
    auto& a = abrir();
    // As root no permission stops a write: a file where the folder must be does.
    std::ofstream(configuracao::PASTA_CONFIG(), std::ios::binary) << "";
    a._ao_fechar();
    EXPECT_TRUE(a.fechada());
    EXPECT_FALSE(tk_.existe("."));
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "erro");
    EXPECT_EQ(dialogos.caixas[0].mensagem.rfind("Não foi possível salvar a configuração:\n", 0), 0u);
}
