// What a download pass says and records when the transport fails, with the
// real status file, the real explanation and the shared status beacon
// posting to the fake maker API: only failures that speak of the service
// reach the beacon.
#include <gtest/gtest.h>

#include "certificates/erros_curl.hpp"
#include "download/apoio_download.hpp"
#include "download/diagnostico.hpp"
#include "download/nfse_download.hpp"
#include "fakes/api_fabricante.hpp"
#include "fakes/servicos_https.hpp"
#include "download/saude_download_interno.hpp"

using namespace nfse_core;
using dorvalen::fakes::RespostaRoteirizada;
using Json = nlohmann::ordered_json;

namespace {

class FalhasDoTransporte : public teste::BaseDownload {
protected:
    FalhasDoTransporte() {
        dorvalen::fakes::instalar(srv, adn);
        definir_saude_download({});  // diagnostico itself
        apontar(srv.base());
    }

    static void apontar(const std::string& base) { ::setenv("DORVALEN_NFSE_PRODUCAO", base.c_str(), 1); }

    configuracao::Empresa empresa(const std::filesystem::path& pfx) const {
        return configuracao::Empresa::carregar({{"nome", "EMPRESA TESTE"}, {"cnpj", pki.cnpj}, {"pfx", pfx.string()},
                                                {"senha", pki.senha},      {"ambiente", "producao"}});
    }
    void rodar(const std::filesystem::path& pfx) { baixar_varias({empresa(pfx)}, pasta, true, logger()); }

    Json estado() const { return diagnostico::ler(pasta)["nfse"]; }
    // The beacon's reports the maker API received, as (service, state).
    std::vector<std::pair<std::string, std::string>> relatos() {
        std::vector<std::pair<std::string, std::string>> r;
        for (const auto& c : api.corpos())
            if (c.is_object() && c.value("acao", "") == "status_relato") r.emplace_back(c["servico"], c["estado"]);
        return r;
    }

    const dorvalen::fakes::PkiTeste& pki = dorvalen::fakes::PkiTeste::padrao();
    dorvalen::fakes::AmbienteTls tls{pki};
    dorvalen::fakes::ApiFabricante api{pki};
    dorvalen::fakes::AdnNfseFalso adn;
    dorvalen::fakes::ServidorHttps srv{pki};
};

TEST_F(FalhasDoTransporte, CertificadoERedeFicamForaDoFarolRespostaCortadaVai) {
    // The server refuses the company's certificate: a warning, kept local.
    rodar(pki.pfx_estrangeiro);
    EXPECT_EQ(estado()["estado"], "atencao");
    EXPECT_NE(estado()["msg"].get<std::string>().find("recusou o certificado da empresa"), std::string::npos)
        << estado();

    // Nothing listens where the service should be: the local network, kept local.
    apontar("https://127.0.0.1:" + std::to_string(dorvalen::fakes::porta_fechada()));
    rodar(pki.pfx_empresa);
    EXPECT_EQ(estado()["estado"], "fora");
    EXPECT_EQ(estado()["msg"], "Sem conexão com 127.0.0.1. Verifique a internet; se ela estiver ok, o servidor pode "
                               "estar fora do ar ou bloqueado pelo firewall da empresa.");

    // The service's answer comes cut off: said so, a warning, and reported.
    apontar(srv.base());
    srv.responder("GET", "/contribuintes/DFe/0",
                  {.corpo = std::string(5000, 'x'), .falha = RespostaRoteirizada::Falha::fechar_no_meio});
    rodar(pki.pfx_empresa);
    const std::string cortada =
        "A resposta de 127.0.0.1 foi interrompida antes do fim (a conexão caiu no meio do envio). Tente de novo mais "
        "tarde.";
    EXPECT_EQ(estado()["estado"], "atencao");
    EXPECT_EQ(estado()["msg"], cortada);
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), "[ERRO] " + cortada), linhas.end());

    // Reports go out one at a time in order: had either earlier failure been
    // reported, it would have arrived first.
    ASSERT_TRUE(api.servidor().aguardar_requisicoes(1));
    EXPECT_EQ(relatos(), (std::vector<std::pair<std::string, std::string>>{{"nfse", "atencao"}}));
}

TEST_F(FalhasDoTransporte, RespostaGrandeDemaisEhAvisoComFrase) {
    ::setenv("DORVALEN_LIMITE_RESPOSTA_MIB", "1", 1);
    srv.responder("GET", "/contribuintes/DFe/0",
                  {.falha = RespostaRoteirizada::Falha::corpo_grande, .tamanho = 3u << 20});
    rodar(pki.pfx_empresa);
    ::unsetenv("DORVALEN_LIMITE_RESPOSTA_MIB");
    EXPECT_EQ(estado()["estado"], "atencao");
    EXPECT_EQ(estado()["msg"], "A resposta de 127.0.0.1 passou do tamanho máximo aceito e foi descartada. Tente de "
                               "novo mais tarde; se continuar, avise o suporte.");
    EXPECT_EQ(diagnostico::ler(pasta).size(), 1u);
    // An answer too large is the service's: reported. Waiting for it also
    // keeps the reporter idle when the program ends.
    ASSERT_TRUE(api.servidor().aguardar_requisicoes(1));
    EXPECT_EQ(relatos(), (std::vector<std::pair<std::string, std::string>>{{"nfse", "atencao"}}));
}

// A service that drips its answer: the transport's total limit ends the
// request (its error as the table makes it), and the pass records "fora"
// with a line that says the answer came too slowly.
TEST_F(FalhasDoTransporte, RespostaQueNaoTerminaEhForaDoAr) {
    certificado::FalhaCurl f;
    f.codigo = 42;
    f.host = "127.0.0.1";
    f.tempo_total = true;
    std::optional<certificado::ErroRequisicao> erro;
    try {
        certificado::lancar_erro_curl(f);
    } catch (const certificado::ErroRequisicao& e) {
        erro = e;
    }
    ASSERT_TRUE(erro);
    const auto falha = _explicar_falha(*erro, srv.base() + "/contribuintes/DFe/0");
    EXPECT_EQ(falha.estado, "fora");
    EXPECT_TRUE(falha.relatar);
    EXPECT_EQ(falha.mensagem, "O servidor 127.0.0.1 enviou a resposta devagar demais e ela não terminou no tempo "
                              "limite (o serviço está lento ou instável). Tente mais tarde.");
}

}  // namespace
