// The program's entry, run as a process with no display.
#include "ambiente.hpp"
#include "platform/processo.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

plataforma::ResultadoProcesso programa(Args args) {
    args.insert(args.begin(), DORVALEN_PROGRAMA);
    return plataforma::executar(args, std::chrono::seconds(60));
}

}  // namespace

TEST(Entrada, AutoEmQualquerPosicaoSemTela) {
    teste::Ambiente amb;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const char* v : {"DORVALEN_NFSE_PRODUCAO", "DORVALEN_NFSE_PRODUCAO_RESTRITA", "DORVALEN_DFE_PRODUCAO",
                          "DORVALEN_DFE_PRODUCAO_RESTRITA", "DORVALEN_API"})
        ::setenv(v, "https://127.0.0.1:9/", 1);

    auto r = programa({"--auto"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.saida, "Nenhuma empresa a processar. Cadastre no app (e salve a senha) ou verifique --empresa.\n");
    EXPECT_EQ(programa({"--auto", "--auto"}).codigo, 2);
    EXPECT_EQ(programa({"--auto", "--nada"}).codigo, 2);

    // Not "--auto": the window path, which ignores the arguments.
    for (const Args& a : std::vector<Args>{{}, {"--AUTO"}, {"--auto=1", "--empresa", "x"}}) {
        r = programa(a);
        EXPECT_EQ(r.codigo, 1);
        EXPECT_NE(r.erro.find("janela principal"), std::string::npos);
    }

    const fs::path dados = amb.raiz() / "dados";
    teste::gravar_arquivo(amb.home() / ".dorvalen" / "config.json",
                          R"({"pasta_dados":")" + dados.string() + R"(","empresas":[{"nome":"Token","cnpj":"11.122.233/0001-44","cert_tipo":"WIN"}]})");
    r = programa({"--empresa", "11122233000144", "--auto", "--pasta", (amb.raiz() / "outra").string()});
    // The store certificate is not configured: the downloads log and skip the company.
    EXPECT_EQ(r.codigo, 0) << r.erro;
    EXPECT_NE(r.saida.find("===== Início (headless) — 1 empresa(s) ====="), std::string::npos);
    EXPECT_NE(r.saida.find("===== Fim — 0 documento(s) no total ====="), std::string::npos) << r.saida;
    ASSERT_TRUE(fs::is_directory(amb.raiz() / "outra" / "logs"));
    EXPECT_FALSE(fs::exists(dados));
}
