// Both downloads with an A1 company over real mutual TLS: the fakes of the
// services served by the test HTTPS server, which requires the client
// certificate and counts TLS handshakes.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <set>

#include "download/apoio_download.hpp"
#include "download/dfe_download.hpp"
#include "download/nfse_download.hpp"
#include "fakes/servicos_https.hpp"
#include "download/distribuicao_interno.hpp"

using namespace nfse_core;
using dorvalen::fakes::RespostaRoteirizada;
using ::testing::ElementsAre;
using Json = nlohmann::ordered_json;

namespace {

class DownloadTls : public teste::BaseDownload {
protected:
    DownloadTls() {
        dorvalen::fakes::instalar(srv, adn);
        dorvalen::fakes::instalar(srv, dist);
        ::setenv("DORVALEN_NFSE_PRODUCAO", srv.base().c_str(), 1);
        ::setenv("DORVALEN_DFE_PRODUCAO", (srv.base() + "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx").c_str(), 1);
    }

    configuracao::Empresa empresa(const std::filesystem::path& pfx, const std::string& cnpj = "") const {
        return configuracao::Empresa::carregar({{"nome", "EMPRESA TESTE"},
                                                {"cnpj", cnpj.empty() ? pki.cnpj : cnpj},
                                                {"pfx", pfx.string()},
                                                {"senha", pki.senha},
                                                {"ambiente", "producao"},
                                                {"uf", "SP"},
                                                {"baixar_nfe", true},
                                                {"baixar_cte", true}});
    }

    std::set<int> portas() const {
        std::set<int> p;
        for (const auto& r : srv.requisicoes()) p.insert(r.porta_cliente);
        return p;
    }

    const dorvalen::fakes::PkiTeste& pki = dorvalen::fakes::PkiTeste::padrao();
    dorvalen::fakes::AmbienteTls tls{pki};
    dorvalen::fakes::AdnNfseFalso adn;
    dorvalen::fakes::DistribuicaoDfeFalsa dist;
    dorvalen::fakes::ServidorHttps srv{pki};
};

TEST_F(DownloadTls, NfseTodasAsPaginasNumaConexao) {
    adn.por_pagina(2);
    for (int i = 1; i <= 3; ++i) {
        adn.documento(pki.cnpj, i, dorvalen::fakes::xml_nfse({.numero = std::to_string(100 + i), .doc_tomador = pki.cnpj}));
    }
    EXPECT_EQ(baixar_varias(std::vector<configuracao::Empresa>{empresa(pki.pfx_empresa)}, pasta, true, logger()), 3);
    EXPECT_EQ(linhas[linhas.size() - 4], "Requisição 3 — GET DFe a partir do NSU 3…");
    EXPECT_EQ(linhas[linhas.size() - 2], "Concluído. 3 nota(s) gravada(s). Último NSU: 3.");
    auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].caminho, "/contribuintes/DFe/0");
    EXPECT_EQ(reqs[0].parametro("cnpjConsulta"), pki.cnpj);
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].header("User-Agent"), "zor-evad-avuvarud/1.1");
    EXPECT_EQ(srv.handshakes(), 1u);
    EXPECT_EQ(portas().size(), 1u);
}

TEST_F(DownloadTls, DfeTodasAsPaginasNumaConexaoComOPedidoExato) {
    dist.por_pagina(1);
    dist.documento(pki.cnpj, 1, "resNFe_v1.01.xsd",
                   dorvalen::fakes::xml_res_nfe("35260311222333000181550010000001231000000019", "FORNECEDOR A"));
    dist.documento(pki.cnpj, 2, "procCTe_v4.00.xsd",
                   dorvalen::fakes::xml_cte_proc("35260398765432000110570010000007891000000035", "TRANSP", pki.cnpj));
    EXPECT_EQ(baixar_dfe_varias(std::vector<configuracao::Empresa>{empresa(pki.pfx_empresa)}, pasta, logger()), 2);
    EXPECT_EQ(linhas[linhas.size() - 2], "[NFe/CTe] Concluído. 2 documento(s). ultNSU=2 / maxNSU=2");
    auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].corpo, _envelope_dist("1", "35", pki.cnpj, 0));
    EXPECT_EQ(reqs[1].corpo, _envelope_dist("1", "35", pki.cnpj, 1));
    EXPECT_EQ(reqs[0].header("Content-Type"), HEADERS_DIST().obter("Content-Type"));
    EXPECT_EQ(reqs[0].header("SOAPAction"), SOAPACTION_DIST);
    EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0");
    EXPECT_EQ(srv.handshakes(), 1u);
    EXPECT_EQ(portas().size(), 1u);
}

// A company whose CNPJ has letters (stored masked and in lower case, as a
// hand-edited file may hold it) asks both services with the CNPJ as its
// certificate carries it: the fakes answer only a request whose CNPJ is the
// certificate's. Its NSU checkpoint is kept under the normalised CNPJ.
TEST_F(DownloadTls, CnpjComLetrasNosPedidos) {
    const auto emp = empresa(pki.pfx_empresa_letras, "12.abc.345/01de-35");
    EXPECT_EQ(baixar_varias(std::vector<configuracao::Empresa>{emp}, pasta, true, logger()), 0);
    EXPECT_EQ(linhas[0], "=== Titular: EMPRESA TESTE (12.ABC.345/01DE-35) — Produção ===");
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), "Nenhum documento novo (HTTP 404). Você está em dia."),
              linhas.end());
    auto reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].parametro("cnpjConsulta"), "12ABC34501DE35");

    dist.documento(pki.cnpj_letras, 1, "resNFe_v1.01.xsd",
                   dorvalen::fakes::xml_res_nfe("35260311222333000181550010000001231000000019", "FORNECEDOR A"));
    linhas.clear();
    EXPECT_EQ(baixar_dfe_varias(std::vector<configuracao::Empresa>{emp}, pasta, logger()), 1);
    EXPECT_EQ(linhas[0], "=== NFe/CTe — EMPRESA TESTE (12.ABC.345/01DE-35) — Produção ===");
    reqs = srv.requisicoes();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].corpo, _envelope_dist("1", "35", "12ABC34501DE35", 0));
    EXPECT_NE(reqs[1].corpo.find("<CNPJ>12ABC34501DE35</CNPJ>"), std::string::npos);
    EXPECT_EQ(Armazenamento(pasta).get_ultimo_nsu("12ABC34501DE35", "producao_dfe"), 1);
}

// A certificate the service does not trust is refused in the handshake: the
// company's run ends with one error line and nothing is asked or stored. The
// refusal lies in the company's certificate, so it is logged with the
// session's own message and kept as a warning, not explained as the service
// being down (under TLS 1.3 the server's reset may overtake its alert).
TEST_F(DownloadTls, CertificadoRecusadoNoHandshake) {
    EXPECT_EQ(baixar_varias(std::vector<configuracao::Empresa>{empresa(pki.pfx_estrangeiro)}, pasta, true, logger()), 0);
    ASSERT_EQ(linhas.size(), 6u);
    EXPECT_EQ(linhas[3].rfind("[ERRO] O servidor 127.0.0.1:", 0), 0u) << linhas[3];
    EXPECT_NE(linhas[3].find("recusou o certificado da empresa"), std::string::npos) << linhas[3];
    EXPECT_EQ(linhas[3].find("Explicado("), std::string::npos) << linhas[3];
    EXPECT_EQ(linhas[4], "Concluído. 0 nota(s) gravada(s). Último NSU: 0.");
    ASSERT_EQ(registros.size(), 1u);
    EXPECT_EQ(registros[0].estado, "atencao");
    EXPECT_EQ("[ERRO] " + registros[0].msg, linhas[3]);
    EXPECT_TRUE(srv.requisicoes().empty());
    EXPECT_EQ(Armazenamento(pasta).get_ultimo_nsu(pki.cnpj, "producao"), 0);
}

TEST_F(DownloadTls, ConexaoQueCaiNoMeio) {
    srv.responder("GET", "/contribuintes/DFe/0",
                  RespostaRoteirizada{.status = 200, .corpo = std::string(5000, 'x'),
                                      .falha = RespostaRoteirizada::Falha::fechar_no_meio});
    EXPECT_EQ(baixar_varias(std::vector<configuracao::Empresa>{empresa(pki.pfx_empresa)}, pasta, true, logger()), 0);
    ASSERT_EQ(registros.size(), 1u);
    EXPECT_EQ(registros[0].estado, "rede");  // the explanation's state (replaced in these tests)
    EXPECT_EQ(linhas[3].rfind("[ERRO] Explicado(", 0), 0u) << linhas[3];
}

}  // namespace
