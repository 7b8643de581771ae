#include "base/identificadores.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dorvalen;

namespace {

struct CasoId {
    const char* entrada;
    const char* normalizado;  // nullptr: refused
    const char* mascara;
    const char* erro_contem;
};

}  // namespace

TEST(Identificadores, CnpjECpfLidosEConferidos) {
    const std::vector<CasoId> casos = {
        // Numeric CNPJs are the numeric case of the same rule and stay as they were.
        {"11222333000181", "11222333000181", "11.222.333/0001-81", ""},
        {"11.222.333/0001-81", "11222333000181", "11.222.333/0001-81", ""},
        // The Receita Federal's published example with letters, in any case and masked.
        {"12ABC34501DE35", "12ABC34501DE35", "12.ABC.345/01DE-35", ""},
        {"12abc34501de35", "12ABC34501DE35", "12.ABC.345/01DE-35", ""},
        {" 12.aBc.345/01dE-35 ", "12ABC34501DE35", "12.ABC.345/01DE-35", ""},
        {"12\xC2\xA0" "ABC34501DE35", "12ABC34501DE35", "12.ABC.345/01DE-35", ""},
        // Wrong check digit, letters in the check-digit places, stray characters.
        {"12ABC34501DE36", nullptr, nullptr, "dígito verificador"},
        {"11222333000182", nullptr, nullptr, "dígito verificador"},
        {"12ABC34501DEA5", nullptr, nullptr, "dois últimos"},
        {"12ABC34501D*35", nullptr, nullptr, "12 primeiros"},
        {"12ÁBC34501DE35", nullptr, nullptr, "foram informados"},
        // CPF: digits only.
        {"529.982.247-25", "52998224725", "529.982.247-25", ""},
        {"52998224724", nullptr, nullptr, "dígito verificador"},
        {"5299822472A", nullptr, nullptr, "só tem números"},
        // Lengths.
        {"1122233300018", nullptr, nullptr, "14 caracteres (CNPJ) ou 11 dígitos (CPF); foram informados 13"},
        {"", nullptr, nullptr, "Informe o CNPJ"},
    };
    for (const auto& c : casos) {
        std::string erro;
        const auto id = IdFiscal::ler(c.entrada, &erro);
        if (c.normalizado) {
            ASSERT_TRUE(id) << c.entrada << ": " << erro;
            EXPECT_EQ(id->texto(), c.normalizado) << c.entrada;
            EXPECT_EQ(id->mascara(), c.mascara) << c.entrada;
            EXPECT_EQ(id->cnpj(), std::string(c.normalizado).size() == 14);
        } else {
            EXPECT_FALSE(id) << c.entrada;
            EXPECT_NE(erro.find(c.erro_contem), std::string::npos) << c.entrada << " -> " << erro;
        }
    }
    // The check digits over ASCII - 48.
    EXPECT_EQ(IdFiscal::digitos_verificadores("12ABC34501DE"), "35");
    EXPECT_EQ(IdFiscal::digitos_verificadores("112223330001"), "81");
    EXPECT_EQ(IdFiscal::digitos_verificadores("529982247"), "25");
    EXPECT_EQ(valor_no_digito('A'), 17);
    EXPECT_EQ(valor_no_digito('Z'), 42);
    // The mask of display leaves what is not an id alone.
    EXPECT_EQ(mascarar_documento("12abc34501de35"), "12.ABC.345/01DE-35");
    EXPECT_EQ(mascarar_documento("ISENTO"), "ISENTO");
    EXPECT_EQ(IdFiscal::com_forma_valida("12ABC34501DE99"), "12ABC34501DE99");  // shape only
    EXPECT_EQ(IdFiscal::com_forma_valida("12ABC34501DEX9"), "");
}

TEST(Identificadores, ChavesDe44E50Caracteres) {
    struct Caso {
        const char* entrada;
        const char* chave;  // nullptr: refused
        const char* emitente;
        const char* erro_contem;
    };
    const std::vector<Caso> casos = {
        // NF-e whose issuer has letters (the example of the technical note's CNPJ).
        {"26180812ABC34501DE35550010000016871922133317", "26180812ABC34501DE35550010000016871922133317",
         "12ABC34501DE35", ""},
        {"NFe26180812abc34501de35550010000016871922133317", "26180812ABC34501DE35550010000016871922133317",
         "12ABC34501DE35", ""},
        // A numeric NF-e key.
        {"35240111222333000181550010000000011000000018", "35240111222333000181550010000000011000000018",
         "11222333000181", ""},
        {"3524 0111 2223 3300 0181 5500 1000 0000 0110 0000 0018", "35240111222333000181550010000000011000000018",
         "11222333000181", ""},
        // National NFS-e (50): the federal registration after the city, environment and kind.
        {"NFS35503082120ABC34501DE3500000000000012624120000000012", nullptr, nullptr, "foram informados 52"},
        // Faults: a check digit off, a letter outside the CNPJ, a stray character, a length.
        {"26180812ABC34501DE35550010000016871922133318", nullptr, nullptr, "dígito verificador"},
        {"261A0812ABC34501DE35550010000016871922133317", nullptr, nullptr, "CNPJ do emitente"},
        {"26180812ABC34501DE35550010000016871922133*17", nullptr, nullptr, "letras de A a Z e números"},
        {"261808123450135550010000016871922133317", nullptr, nullptr, "foram informados 39"},
    };
    for (const auto& c : casos) {
        std::string erro;
        const auto ch = ChaveAcesso::ler(c.entrada, &erro);
        if (c.emitente) {
            ASSERT_TRUE(ch) << c.entrada << ": " << erro;
            EXPECT_EQ(ch->texto(), c.chave);
            EXPECT_EQ(ch->inscricao_emitente(), c.emitente);
            EXPECT_TRUE(ChaveAcesso::valida(ch->texto()));
        } else {
            EXPECT_FALSE(ch) << c.entrada;
            EXPECT_NE(erro.find(c.erro_contem), std::string::npos) << c.entrada << " -> " << erro;
        }
    }
    // A 50-character NFS-e key with letters, its check digit worked out.
    std::string nfse = "3550308" "2" "1" "12ABC34501DE35" "0000000000001" "2612" "000000001";
    ASSERT_EQ(nfse.size(), 49u);
    nfse += ChaveAcesso::digito_verificador(nfse);
    const auto ch = ChaveAcesso::ler("nfs" + nfse);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->inscricao_emitente(), "12ABC34501DE35");
    EXPECT_EQ(ch->em_grupos().substr(0, 14), "3550 3082 112A");
    // The key in the "Id" attribute, unchecked.
    EXPECT_EQ(ChaveAcesso::normalizar("CTe 3518-0812"), "35180812");
    // The form the letters-dropped stores held.
    EXPECT_EQ(forma_antiga_so_digitos("26180812ABC34501DE35550010000016871922133317"),
              "261808123450135550010000016871922133317");
    EXPECT_EQ(forma_antiga_so_digitos("11222333000181"), "11222333000181");
}
