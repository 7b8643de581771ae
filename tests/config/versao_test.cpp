/*
 * Checks the version key that orders releases, the remembered answer about running as a package,
 * and the program folder. The scripted package answer and the remembered one outlive a single
 * call, so after each change of the script the remembered answer has to be forgotten before
 * empacotado() is asked again; otherwise the old one comes back.
 */
#include "config/versao.hpp"
#include "config/versao_costura.hpp"
#include "platform/pacote.hpp"
#include "platform/pacote_costura.hpp"

#include <gtest/gtest.h>

using atualizador::_v;

TEST(Versao, ChaveDeVersao) {
    using K = std::vector<unsigned long long>;
    EXPECT_EQ(_v("1.0.11"), (K{1, 0, 11, 0}));
    EXPECT_GT(_v("1.0.11"), _v("1.0.9"));
    EXPECT_EQ(_v("1.0.11"), _v("1.0.11.0"));
    EXPECT_LT(_v("1.0.11"), _v("1.0.11.0.1"));
    // Within a dotted part the non-digits are dropped and the digits joined: "2-beta3" gives 23,
    // so this key sorts above that of 1.3.
    EXPECT_EQ(_v("1.2-beta3"), (K{1, 23, 0, 0}));
    EXPECT_GT(_v("1.2-beta3"), _v("1.3"));
    EXPECT_EQ(_v("v2"), (K{2, 0, 0, 0}));
    EXPECT_EQ(_v(""), (K{0, 0, 0, 0}));
    EXPECT_EQ(_v("abc"), (K{0, 0, 0, 0}));
    EXPECT_EQ(_v("1..2"), (K{1, 0, 2, 0}));
    EXPECT_EQ(_v("007.1"), (K{7, 1, 0, 0}));
}

TEST(Versao, EmpacotadoConsultaUmaVez) {
    atualizador::_esquecer_empacotado_para_teste();
    const int antes = plataforma::consultas_pacote();
    EXPECT_FALSE(atualizador::empacotado());
    EXPECT_FALSE(atualizador::empacotado());
    EXPECT_EQ(plataforma::consultas_pacote(), antes + 1);

    plataforma::definir_resposta_pacote_para_teste(122);
    atualizador::_esquecer_empacotado_para_teste();
    EXPECT_TRUE(atualizador::empacotado());
    plataforma::definir_resposta_pacote_para_teste(std::nullopt);
    atualizador::_esquecer_empacotado_para_teste();
    EXPECT_FALSE(atualizador::empacotado());
}

TEST(Versao, PastaDoPrograma) {
    EXPECT_TRUE(atualizador::pasta_programa().is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(atualizador::pasta_programa()));
}
