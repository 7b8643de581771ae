// The company table's texts on their own: the "Baixa" column and the six
// values of a row.
#include <gtest/gtest.h>

#include <optional>

#include "application/tabela_empresas.hpp"

using configuracao::Empresa;
using configuracao::Json;

TEST(TextoBaixa, TiposEUf) {
    struct Caso {
        std::optional<bool> nfse;
        bool nfe, cte;
        const char* uf;
        const char* esperado;
    } casos[] = {
        {true, false, false, "SP", "NFS-e"},     {std::nullopt, true, false, "SP", "NFS-e, NFe (SP)"},
        {false, false, true, "PR", "CT-e (PR)"}, {false, true, true, "", "NFe, CT-e"},
        {false, false, false, "SP", "—"},        {true, false, false, "", "NFS-e"},
    };
    for (const auto& c : casos) {
        Json j = {{"nome", "x"}, {"baixar_nfe", c.nfe}, {"baixar_cte", c.cte}, {"uf", c.uf}};
        if (c.nfse) j["baixar_nfse"] = *c.nfse;
        EXPECT_EQ(aplicacao::texto_baixa(Empresa::carregar(j)), c.esperado) << j.dump();
    }
}

TEST(LinhaEmpresa, ValoresDasSeisColunas) {
    using aplicacao::valores_linha;
    const auto v = valores_linha(Empresa::carregar({{"nome", "Loja"},
                                                    {"cnpj", "12.345.678/0001-95"},
                                                    {"cert_tipo", "WIN"},
                                                    {"cert_thumb", "ABCDEF0123456789AA"}}));
    EXPECT_EQ(v[0], "Loja");
    EXPECT_EQ(v[1], "12.345.678/0001-95");
    EXPECT_EQ(v[2], "Homologação");  // absent environment
    EXPECT_EQ(v[3], "NFS-e");
    EXPECT_EQ(v[4], "—");
    EXPECT_EQ(v[5], "Windows: ABCDEF012345");
    EXPECT_EQ(valores_linha(Empresa::carregar({{"cnpj", "12345678909"}, {"ambiente", "producao"}}))[2], "Produção");
    EXPECT_EQ(valores_linha(Empresa::carregar({{"cnpj", "12345678909"}}))[1], "123.456.789-09");
    // A CNPJ with letters shows its mask with them, however it was stored.
    for (const char* cnpj : {"12ABC34501DE35", "12.abc.345/01de-35"})
        EXPECT_EQ(valores_linha(Empresa::carregar({{"cnpj", cnpj}}))[1], "12.ABC.345/01DE-35") << cnpj;
    // An empty record: blank name, id and certificate, the defaults elsewhere.
    EXPECT_EQ(valores_linha(Empresa::carregar(Json::object())),
              (std::array<std::string, 6>{"", "", "Homologação", "NFS-e", "—", ""}));
    // A Windows certificate with its description shows that; a short thumbprint whole.
    EXPECT_EQ(valores_linha(Empresa::carregar({{"cert_tipo", "WIN"}, {"cert_desc", "Loja (A3)"}}))[5], "Loja (A3)");
    EXPECT_EQ(valores_linha(Empresa::carregar({{"cert_tipo", "WIN"}, {"cert_thumb", "AB12"}}))[5], "Windows: AB12");
}
