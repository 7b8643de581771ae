// The headless run with the real downloads against the fakes of both
// services (in-process sessions of a store certificate).
#include "download/apoio_download.hpp"
#include "download/sessao_local.hpp"
#include "fakes/adn_nfse.hpp"
#include "fakes/distribuicao_dfe.hpp"
#include "scheduling/baixar_cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using dorvalen::fakes::PedidoFalso;

namespace {

const std::string CNPJ = "12345678000195";
const std::string CHAVE_NFE = "35260311222333000181550010000004561000000027";

// Serves both services through one opener. The certificate's thumbprint stands for the company's
// CNPJ, and the request path decides which fake answers. abridor is declared last, so it is
// destroyed before the fakes its handler uses.
class HeadlessDownload : public teste::BaseDownload {
protected:
    HeadlessDownload()
        : abridor(
              [this](const PedidoFalso& p) {
                  return p.caminho.find("NFeDistribuicaoDFe") != std::string::npos ? dist.atender(p) : adn.atender(p);
              },
              {{"THUMB-EMPRESA", CNPJ}}) {}

    // Collects the log lines without their first 21 characters, the prefix before the message; a
    // shorter line would make substr throw. Directory order is unspecified, so front and back are
    // the run's first and last lines only while the folder holds a single log file.
    std::vector<std::string> mensagens() const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(pasta / "logs")) {
            std::ifstream f(e.path());
            for (std::string l; std::getline(f, l);) r.push_back(l.substr(21));
        }
        return r;
    }

    dorvalen::fakes::AdnNfseFalso adn;
    dorvalen::fakes::DistribuicaoDfeFalsa dist;
    teste::AbridorLocal abridor;
};

// Returns the number of lines when nothing matches, so a missing text compares as later than any
// found one. A test of order must also check that the later text was found.
std::size_t posicao(const std::vector<std::string>& linhas, const std::string& trecho) {
    for (std::size_t i = 0; i < linhas.size(); ++i)
        if (linhas[i].find(trecho) != std::string::npos) return i;
    return linhas.size();
}

}  // namespace

TEST_F(HeadlessDownload, NfseDepoisNfeCteEALinhaDeFim) {
    adn.documento(CNPJ, 1, dorvalen::fakes::xml_nfse({.numero = "101", .nome_emitente = "PRESTADORA UM LTDA"}));
    adn.documento(CNPJ, 2, dorvalen::fakes::xml_nfse({.numero = "102", .nome_emitente = "PRESTADORA DOIS"}));
    dist.documento(CNPJ, 1, "procNFe_v4.00.xsd", dorvalen::fakes::xml_nfe_proc(CHAVE_NFE, "FORNECEDOR B", CNPJ));
    // The CNPJ is masked here but passed as bare digits on the command line; the two must match.
    // CT-e is switched on with no such document waiting, which must not disturb the run.
    const baixar_cli::Json cfg = {
        {"pasta_dados", pasta.string()},
        {"empresas",
         {{{"nome", "Empresa Teste"}, {"cnpj", "12.345.678/0001-95"}, {"cert_tipo", "WIN"}, {"cert_thumb", "THUMB-EMPRESA"},
           {"ambiente", "producao"}, {"uf", "SP"}, {"baixar_nfse", true}, {"baixar_nfe", true}, {"baixar_cte", true}}}}};
    fs::create_directories(amb.home() / ".dorvalen");
    // The temporary stream closes at the end of the statement, so the file is complete before main
    // reads it.
    std::ofstream(amb.home() / ".dorvalen" / "config.json") << cfg.dump();

    EXPECT_EQ(baixar_cli::main({"--empresa", CNPJ}), 0);
    const auto m = mensagens();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.front(), "===== Início (headless) — 1 empresa(s) =====");
    // Two NFS-e and one NF-e.
    EXPECT_EQ(m.back(), "===== Fim — 3 documento(s) no total =====");
    EXPECT_LT(posicao(m, "PRESTADORA DOIS"), posicao(m, "FORNECEDOR B"));
    EXPECT_LT(posicao(m, "FORNECEDOR B"), m.size());
    // With no checkpoint stored yet, the first request starts from NSU 0.
    EXPECT_EQ(adn.nsus_pedidos().front(), 0);
    EXPECT_FALSE(dist.pedidos().empty());
}

// A run that cannot store what it downloaded (here the company's folder of
// the xml tree is a file, as a full or damaged disk would refuse it) ends
// with exit code 2, says why, and leaves the service "atencao", not green.
TEST_F(HeadlessDownload, FalhaAoGravarNaoTerminaVerde) {
    adn.documento(CNPJ, 1, dorvalen::fakes::xml_nfse({.numero = "101"}));
    dist.documento(CNPJ, 1, "procNFe_v4.00.xsd", dorvalen::fakes::xml_nfe_proc(CHAVE_NFE, "FORNECEDOR B", CNPJ));
    const baixar_cli::Json cfg = {
        {"pasta_dados", pasta.string()},
        {"empresas",
         {{{"nome", "Empresa Teste"}, {"cnpj", CNPJ}, {"cert_tipo", "WIN"}, {"cert_thumb", "THUMB-EMPRESA"},
           {"ambiente", "producao"}, {"uf", "SP"}, {"baixar_nfse", true}, {"baixar_nfe", true}}}}};
    fs::create_directories(amb.home() / ".dorvalen");
    std::ofstream(amb.home() / ".dorvalen" / "config.json") << cfg.dump();
    fs::create_directories(pasta / "xml");
    // A plain file takes the name the company's folder needs, so no document can be stored below
    // it.
    std::ofstream(pasta / "xml" / CNPJ) << "não é uma pasta";

    // Without --empresa the run takes the configured company.
    EXPECT_EQ(baixar_cli::main({}), 2);
    const auto m = mensagens();
    // Documents that were fetched but not stored must not be counted.
    EXPECT_EQ(m.back(), "===== Fim — 0 documento(s) no total =====");
    // The reason is the line just before the closing one. Only its beginning is compared, as the
    // rest carries the detail of the failure.
    EXPECT_EQ(m[m.size() - 2].rfind("[ERRO] Documentos não puderam ser gravados (Empresa Teste: ", 0), 0u)
        << m[m.size() - 2];
    std::vector<std::string> estados;
    for (const auto& r : registros) estados.push_back(r.servico + " " + r.estado);
    ASSERT_FALSE(registros.empty());
    // NF-e runs after NFS-e, so its state is the last one recorded; the NFS-e state is looked for
    // anywhere in the list.
    EXPECT_EQ(estados.back(), "dfe atencao");
    EXPECT_EQ(registros.back().msg.rfind("Falha ao gravar os documentos: ", 0), 0u) << registros.back().msg;
    EXPECT_NE(std::find(estados.begin(), estados.end(), "nfse atencao"), estados.end());
}
