/*
 * Checks the conversions of an environment to and from text, the environment a company gets for
 * each service, and the service addresses with the variables that override them. Each test walks a
 * table of cases, and the trace or the streamed text names the one that failed. The address test
 * reads each service twice, first with its two variables unset and then with both set, so the
 * functions under test must look at the variables at each call and not keep an earlier answer.
 */
#include "config/ajustes.hpp"
#include "config/ambiente.hpp"
#include "config/registros.hpp"

#include "apoio/apoio_testes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace configuracao;

namespace {

// Each variable unset (nullopt) or set for the test, given back afterwards.
struct Variaveis {
    // Held by pointer, so growing the vector moves the pointers and leaves each guard where it was
    // built. Its destructor runs once, when Variaveis leaves scope.
    std::vector<std::unique_ptr<teste::VariavelTemporaria>> v;
    Variaveis(std::initializer_list<std::pair<const char*, std::optional<std::string>>> lista) {
        for (const auto& [nome, valor] : lista) v.push_back(std::make_unique<teste::VariavelTemporaria>(nome, valor));
    }
};

}  // namespace

TEST(Ambiente, ConversoesNosDoisSentidos) {
    // The stored text of homologacao is "producao_restrita", not its own name, which is why
    // "homologacao" is among the refused texts below.
    struct Caso {
        Ambiente ambiente;
        const char* texto;
        const char* tp_amb;
        const char* rotulo;
    } casos[] = {
        {Ambiente::producao, "producao", "1", "Produção"},
        {Ambiente::homologacao, "producao_restrita", "2", "Homologação"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(texto_ambiente(c.ambiente), c.texto);
        EXPECT_EQ(ambiente_do_texto(c.texto), c.ambiente);
        EXPECT_EQ(tp_amb(c.ambiente), c.tp_amb);
        EXPECT_EQ(rotulo_ambiente(c.ambiente), c.rotulo);
    }
    // Compared exactly, as the file holds it: anything else names none.
    for (const char* t : {"", "Producao", "PRODUCAO", " producao", "producao ", "homologacao", "producao_restrita_dfe",
                          "1", "teste"}) {
        EXPECT_EQ(ambiente_do_texto(t), std::nullopt) << '"' << t << '"';
    }
}

TEST(Ambiente, EscolhidoPorServico) {
    constexpr auto P = Ambiente::producao, H = Ambiente::homologacao;
    constexpr std::optional<Ambiente> NENHUM;
    // With the key absent or null each service has its own default: homologacao for nfse, producao
    // for the other two. A text that is present but unknown, even an empty one, gives no
    // environment at all, so a mistyped value does not end up in producao by default.
    struct Caso {
        const char* empresa;
        std::optional<Ambiente> nfse, dfe, eventos;
    } casos[] = {
        {R"({})", H, P, P},
        {R"({"ambiente": null})", H, P, P},
        {R"({"ambiente": "producao"})", P, P, P},
        {R"({"ambiente": "producao_restrita"})", H, H, H},
        {R"({"ambiente": ""})", NENHUM, NENHUM, NENHUM},
        {R"({"ambiente": "teste"})", NENHUM, NENHUM, NENHUM},
    };
    for (const Caso& c : casos) {
        const Empresa emp = Empresa::carregar(Json::parse(c.empresa));
        EXPECT_EQ(emp.ambiente_escolhido(Servico::nfse), c.nfse) << c.empresa;
        EXPECT_EQ(emp.ambiente_escolhido(Servico::dfe), c.dfe) << c.empresa;
        EXPECT_EQ(emp.ambiente_escolhido(Servico::eventos), c.eventos) << c.empresa;
    }
    // The unknown text stays as it was written, to be shown and saved back.
    const Empresa teste = Empresa::carregar(Json::parse(R"({"ambiente": "teste"})"));
    EXPECT_EQ(teste.ambiente_de(Servico::nfse), "teste");
    // The saved object has just the key that was read: loading a company adds no default keys to
    // it.
    EXPECT_EQ(teste.salvar(), Json::parse(R"({"ambiente": "teste"})"));
}

// One address table per service: each environment's built-in address (the
// service's public host), and each environment's own setting over it.
TEST(Ambiente, EnderecosDeCadaServico) {
    struct Caso {
        std::string servico;
        // Kept as a function because it is called again after the variables change; a stored
        // result would hold the first addresses.
        std::function<EnderecosServico()> ler;
        std::string variavel_producao, variavel_homologacao;
        EnderecosServico padrao;
    };
    std::vector<Caso> casos = {
        {"NFS-e (ADN)", ajustes::nfse, "DORVALEN_NFSE_PRODUCAO", "DORVALEN_NFSE_PRODUCAO_RESTRITA",
         {"https://adn.nfse.gov.br", "https://adn.producaorestrita.nfse.gov.br"}},
        {"NF-e/CT-e (distribuição)", ajustes::dfe, "DORVALEN_DFE_PRODUCAO", "DORVALEN_DFE_PRODUCAO_RESTRITA",
         {"https://www1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx",
          "https://hom1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"}},
        {"eventos da NF-e", ajustes::evento_nfe, "DORVALEN_EVENTO_NFE_PRODUCAO", "DORVALEN_EVENTO_NFE_HOMOLOGACAO",
         {"https://www.nfe.fazenda.gov.br", "https://hom1.nfe.fazenda.gov.br"}},
        {"eventos da NFS-e (Sefin)", ajustes::sefin, "DORVALEN_SEFIN_PRODUCAO", "DORVALEN_SEFIN_PRODUCAO_RESTRITA",
         {"https://sefin.nfse.gov.br", "https://sefin.producaorestrita.nfse.gov.br/API"}},
    };
    const std::pair<const char*, EnderecosServico> autorizadoras[] = {
        {"SP", {"https://nfe.fazenda.sp.gov.br", "https://homologacao.nfe.fazenda.sp.gov.br"}},
        {"SVRS", {"https://cte.svrs.rs.gov.br", "https://cte-homologacao.svrs.rs.gov.br"}},
        {"MG", {"https://cte.fazenda.mg.gov.br", "https://hcte.fazenda.mg.gov.br"}},
        {"MS", {"https://producao.cte.ms.gov.br", "https://homologacao.cte.ms.gov.br"}},
        {"MT", {"https://cte.sefaz.mt.gov.br", "https://homologacao.sefaz.mt.gov.br"}},
        {"PR", {"https://cte.fazenda.pr.gov.br", "https://homologacao.cte.fazenda.pr.gov.br"}},
    };
    for (const auto& [sigla, padrao] : autorizadoras) {
        // CT-e addresses depend on the authoriser, so its code is part of the variable name: SP
        // gives DORVALEN_EVENTO_CTE_SP_PRODUCAO.
        const std::string var = std::string("DORVALEN_EVENTO_CTE_") + sigla;
        // The capture copies the code into a string of its own, since the closure is called in the
        // later loop, when this binding is gone.
        casos.push_back({std::string("eventos do CT-e, ") + sigla, [s = std::string(sigla)] { return ajustes::evento_cte(s); },
                         var + "_PRODUCAO", var + "_HOMOLOGACAO", padrao});
    }
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.servico);
        {
            // The inner block destroys these guards before the second pair is made, so the two
            // never hold the same variables at once.
            Variaveis v{{c.variavel_producao.c_str(), std::nullopt}, {c.variavel_homologacao.c_str(), std::nullopt}};
            const EnderecosServico e = c.ler();
            EXPECT_EQ(e.de(Ambiente::producao), c.padrao.producao);
            EXPECT_EQ(e.de(Ambiente::homologacao), c.padrao.homologacao);
        }
        // The two values end differently, so a mix-up of the environments would show.
        Variaveis v{{c.variavel_producao.c_str(), "https://127.0.0.1:1/p"},
                    {c.variavel_homologacao.c_str(), "https://127.0.0.1:1/h"}};
        const EnderecosServico e = c.ler();
        EXPECT_EQ(e.de(Ambiente::producao), "https://127.0.0.1:1/p");
        EXPECT_EQ(e.de(Ambiente::homologacao), "https://127.0.0.1:1/h");
        // The path is added after the override is applied: "/h" and "/x" give "/h/x".
        EXPECT_EQ(e.mais("/x").de(Ambiente::homologacao), "https://127.0.0.1:1/h/x");
    }
    // An unknown code gives an empty table, equal to a default-built one, and raises nothing.
    EXPECT_EQ(ajustes::evento_cte("RJ"), EnderecosServico{});  // no such authoriser
}
