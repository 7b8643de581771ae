// The export commands' rules on their own: the report's offered file name.
#include <gtest/gtest.h>

#include "application/exportar.hpp"

TEST(NomeInicialRelatorio, PorTipo) {
    using aplicacao::nome_inicial_relatorio;
    EXPECT_EQ(nome_inicial_relatorio("NF-e", "20250102_1405"), "relatorio_nfe_20250102_1405.xlsx");
    EXPECT_EQ(nome_inicial_relatorio("CT-e", "x"), "relatorio_cte_x.xlsx");
    EXPECT_EQ(nome_inicial_relatorio("NFS-e", "x"), "relatorio_nfse_x.xlsx");
    EXPECT_EQ(nome_inicial_relatorio("", "x"), "relatorio__x.xlsx");
}
