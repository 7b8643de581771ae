// The picker's rows: issuer common name, dates and the masked document.
#include "application/lista_certificados.hpp"

#include <gtest/gtest.h>

using namespace aplicacao;
using namespace std::chrono;

TEST(ListaCertificados, NomeComumDoEmissor) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"CN=AC SOLUTI Multipla v5,OU=AC SOLUTI v5,O=ICP-Brasil,C=BR", "AC SOLUTI Multipla v5"},
        {"CN=Raiz de Teste", "Raiz de Teste"},
        {"O=ICP-Brasil,CN=AC Intermediaria,C=BR", "AC Intermediaria"},
        {"O=ICP-Brasil,C=BR", "O=ICP-Brasil,C=BR"},  // no CN: shown whole
        {"", ""},
        {"CN=,O=Vazio,CN=Segunda", "Segunda"},  // the first CN with a value
        {"CN=,O=Vazio", "CN=,O=Vazio"},
        {"OU=Setor,CN=Acentuação Ç", "Acentuação Ç"},
    };
    for (const auto& [emissor, cn] : casos) EXPECT_EQ(cn_do_emissor(emissor), cn) << emissor;
}

TEST(ListaCertificados, LinhaDeUmCertificado) {
    certificado::CertificadoInstalado c;
    c.titular = "EMPRESA TESTE LTDA:12345678000195";
    c.doc = "12345678000195";
    c.emissor = "CN=AC Teste,O=ICP-Brasil";
    c.validade = sys_days{year{2027} / 3 / 9} + hours{23} + minutes{59};
    EXPECT_EQ(linha_certificado(c), (std::array<std::string, 4>{"EMPRESA TESTE LTDA:12345678000195",
                                                                 "12.345.678/0001-95", "09/03/2027", "AC Teste"}));
    c.doc = "12345678901";
    c.vencido = true;
    c.validade = sys_days{year{2024} / 12 / 31};
    EXPECT_EQ(linha_certificado(c)[1], "123.456.789-01");
    EXPECT_EQ(linha_certificado(c)[2], "31/12/2024 (vencido)");
    c.doc.clear();
    EXPECT_EQ(linha_certificado(c)[1], "");
}
