// The headless run against the fakes of both services over mutual TLS, fed
// what no service should send: an NSU that jumps inside a page, and XML
// damaged before it was compressed. Counted across runs: the documents in
// the store and each service's checkpoint.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "arnes_falhas.hpp"
#include "fakes/distribuicao_dfe.hpp"
#include "store/armazenamento.hpp"

namespace {

const std::string& cnpj() { return dorvalen::fakes::PkiTeste::padrao().cnpj; }

std::string chave_nfe(int i) {
    std::string n = std::to_string(i);
    n.insert(0, 9 - n.size(), '0');
    return "352603112223330001815500" "1" + n + "1" "00000001" "9";
}

std::string resumo(int i) { return dorvalen::fakes::xml_res_nfe(chave_nfe(i), "FORNECEDOR " + std::to_string(i)); }

std::string nfse(int i) {
    return dorvalen::fakes::xml_nfse({.numero = std::to_string(i), .doc_tomador = cnpj()});
}

std::string zip(const std::string& xml) { return dorvalen::fakes::base64(dorvalen::fakes::gzip_texto(xml)); }

struct Pontos {
    std::int64_t nfse, dfe;
    bool operator==(const Pontos&) const = default;
};
void PrintTo(const Pontos& p, std::ostream* os) { *os << "{nfse " << p.nfse << ", dfe " << p.dfe << "}"; }

Pontos pontos(const teste::ArnesHeadless& h) {
    nfse_core::Armazenamento arm(h.dados);
    return {arm.get_ultimo_nsu(cnpj(), "producao"), arm.get_ultimo_nsu(cnpj(), "producao_dfe")};
}

std::string estado(const teste::ArnesHeadless& h, const std::string& servico) {
    std::ifstream f(h.dados / "status_servicos.json");
    std::stringstream ss;
    ss << f.rdbuf();
    const auto j = nlohmann::json::parse(ss.str(), nullptr, false);
    return j.is_object() && j.contains(servico) ? j[servico].value("estado", "") : "";
}

}  // namespace

// NFS-e: NSU 2 reads 900000000 in a page of two. Distribution: a page whose
// ultNSU and maxNSU allow 900000000 right after NSU 1. Both are filed, and
// NSU 3 and 4 still come: in the same run (NFS-e), in the next (NF-e).
TEST(EntradasHostisHeadless, NsuQueSaltaNaoPulaDocumentos) {
    teste::ArnesHeadless h;
    h.adn.por_pagina(2);
    for (int i : {1, 3, 4}) h.adn.documento(cnpj(), i, nfse(i));
    h.adn.nsu_trocado(cnpj(), 2, 900000000, nfse(2));
    for (int i : {1, 3, 4}) h.dist.documento(cnpj(), i, "resNFe_v1.01.xsd", resumo(i));
    h.dist.roteirizar({{.corpo = dorvalen::fakes::resposta_dist(
                            "138", "Documento localizado", 900000000, 900000000,
                            {{1, "resNFe_v1.01.xsd", zip(resumo(1))}, {900000000, "resNFe_v1.01.xsd", zip(resumo(2))}}),
                        .content_type = "application/soap+xml; charset=utf-8"}});

    const auto um = h.executar();
    EXPECT_EQ(um.codigo, 0) << um.ultima;
    EXPECT_EQ(h.verificar().linhas, 4 + 2);
    EXPECT_EQ(pontos(h), (Pontos{4, 1}));

    const auto dois = h.executar();
    EXPECT_EQ(dois.codigo, 0) << dois.ultima;
    EXPECT_EQ(pontos(h), (Pontos{4, 4}));
    const auto v = h.verificar();
    EXPECT_EQ(v.integridade, "ok");
    EXPECT_EQ(v.linhas, 4 + 4);  // every document once
    for (const auto& p : v.problemas) ADD_FAILURE() << p;
    EXPECT_EQ(h.executar().arquivados, 0);
}

// A document whose gzip and Base64 are sound but whose XML is cut off: not
// filed, each service's checkpoint stops before it for two runs and the
// pass ends in "atencao"; the third run gives it up and goes on.
TEST(EntradasHostisHeadless, XmlDanificadoNumEnvelopeSaoEPedidoDeNovo) {
    teste::ArnesHeadless h;
    const std::string cortada = nfse(2).substr(0, 120);
    for (int i : {1, 3}) h.adn.documento(cnpj(), i, nfse(i));
    h.adn.documento(cnpj(), 2, cortada);
    for (int i : {1, 3}) h.dist.documento(cnpj(), i, "resNFe_v1.01.xsd", resumo(i));
    h.dist.documento(cnpj(), 2, "resNFe_v1.01.xsd", resumo(2).substr(0, 100));

    for (int execucao = 1; execucao <= 2; ++execucao) {
        SCOPED_TRACE(execucao);
        const auto e = h.executar();
        EXPECT_EQ(e.codigo, 0) << e.ultima;
        EXPECT_EQ(pontos(h), (Pontos{1, 1}));
        EXPECT_EQ(h.verificar().linhas, 2);
        EXPECT_EQ(estado(h, "nfse"), "atencao");
        EXPECT_EQ(estado(h, "dfe"), "atencao");
    }
    const auto tres = h.executar();
    EXPECT_EQ(tres.codigo, 0) << tres.ultima;
    EXPECT_EQ(pontos(h), (Pontos{3, 3}));
    const auto v = h.verificar();
    EXPECT_EQ(v.linhas, 4);  // nothing filed for the damaged ones
    for (const auto& p : v.problemas) ADD_FAILURE() << p;
    EXPECT_EQ(estado(h, "nfse"), "atencao");
    EXPECT_EQ(estado(h, "dfe"), "atencao");
}
