// Long documents printed to PDF by headless Chromium: every item line, every
// tax section and every total reaches a printed page, each sheet takes one
// page at full size, and the access key's bar code scans at 200 dpi.
#include <gtest/gtest.h>

#include <cstdio>

#include "pdf.hpp"
#include "print/danfe.hpp"
#include "print/danfse.hpp"
#include "print/lote.hpp"
#include "print/lote_interno.hpp"
#include "print/pagina.hpp"

using namespace teste_impressao;

namespace {

nfse_core::Nota nota(const char* modelo, const char* numero) {
    nfse_core::Nota n;
    n.modelo = modelo;
    n.numero = numero;
    return n;
}

std::string codigo(const char* prefixo, int i, int digitos = 4) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%0*d", prefixo, digitos, i);
    return b;
}

bool contem(const std::string& s, const std::string& parte) { return s.find(parte) != std::string::npos; }

// An NF-e of `n` one-line items whose additional data holds nine lines, the
// last of them near the foot of the first sheet.
std::string nfe_curta_com_complemento(int n) {
    std::string cpl;
    for (int i = 1; i <= 9; ++i) cpl += "Observacao " + std::to_string(i) + " do pedido;";
    return trocar_tudo(nfe_com_itens(n, "1", 20), "</total>", "</total><infAdic><infCpl>" + cpl + "</infCpl></infAdic>");
}

// Every page is one sheet printed at full size: the words reach the right
// margin (a page shrunk to fit something wider ends about a quarter short).
void conferir_folhas(const PdfImpresso& pdf, std::size_t folhas) {
    ASSERT_TRUE(pdf.ok());
    EXPECT_EQ(pdf.paginas().size(), folhas) << "a sheet ran past its page";
    for (std::size_t i = 0; i < pdf.paginas().size(); ++i)
        EXPECT_GT(pdf.paginas()[i].largura_pt, 540.0) << "page " << i + 1 << " printed smaller than the sheet";
}

void conferir_danfse_longa(const std::string& texto) {
    for (int i = 1; i <= 60; ++i) EXPECT_TRUE(contem(texto, codigo("Linha ", i, 2))) << i;
    for (const char* parte :
         {"TRIBUTAÇÃO MUNICIPAL (ISSQN)", "TRIBUTAÇÃO FEDERAL (EXCETO CBS)", "TRIBUTAÇÃO IBS/CBS",
          "VALOR TOTAL DA NFS-E", "VALOR LÍQUIDO DA NFS-e + IBS/CBS", "R$ 1.015,50", "INFORMAÇÕES COMPLEMENTARES",
          "Totais aproximados dos Tributos", "N° NFS-e / CHAVE NFS-e"})
        EXPECT_TRUE(contem(texto, parte)) << parte;
}

}  // namespace

TEST(ImpressaoPdf, LoteDeDocumentosLongosNaoPerdeNada) {
    if (!impressao_pdf_disponivel()) GTEST_SKIP() << "chromium/poppler-utils ausentes";
    const std::string danfse = nfse_descricao_longa(60);
    const std::string danfe200 = nfe_com_itens(200, "2", 20);
    const std::string dacte = cte_com_documentos(150, "2");
    const std::string danfe32 = nfe_curta_com_complemento(32);
    const std::string complemento = nfe_complemento_longo(90);
    const std::vector<nfse_core::ItemImpressao> lote = {{nota("NFSE", "124"), danfse},
                                                        {nota("NFE", "77"), danfe200},
                                                        {nota("CTE", "1234"), dacte},
                                                        {nota("NFE", "78"), danfe32},
                                                        {nota("NFE", "1234"), complemento}};
    std::size_t folhas = 0;
    for (const auto& [n, xml] : lote) folhas += nfse_core::_bloco_documento(n, xml).size();
    const PdfImpresso pdf(nfse_core::gerar_html_lote(lote));
    conferir_folhas(pdf, folhas);
    const std::string texto = pdf.tudo();

    conferir_danfse_longa(texto);
    for (int i = 1; i <= 200; ++i) EXPECT_TRUE(contem(texto, codigo("I", i))) << codigo("I", i);
    for (int i = 1; i <= 150; ++i) EXPECT_TRUE(contem(texto, codigo("DOC", i))) << codigo("DOC", i);
    for (const char* parte : {"OBSERVAÇÕES", "Carga frágil & cara", "INFORMAÇÕES ESPECÍFICAS DO MODAL",
                              "VALOR TOTAL DO SERVIÇO", "RNTRC DA EMPRESA"})
        EXPECT_TRUE(contem(texto, parte)) << parte;
    for (int i = 1; i <= 9; ++i)
        EXPECT_TRUE(contem(texto, "Observacao " + std::to_string(i) + " do pedido")) << "complemento " << i;
    for (int i = 1; i <= 90; ++i) EXPECT_TRUE(contem(texto, codigo("Obs ", i, 2) + " ")) << i;
    EXPECT_TRUE(contem(texto, "Fisco diz"));
}

TEST(ImpressaoPdf, DanfseLongaSozinhaContinuaNaFolhaSeguinte) {
    if (!impressao_pdf_disponivel()) GTEST_SKIP() << "chromium/poppler-utils ausentes";
    const auto folhas = danfse::folhas_danfse(nfse_descricao_longa(60));
    ASSERT_GE(folhas.size(), 2u);
    const PdfImpresso pdf(danfse::pagina("DANFSe — NFS-e 124", folhas, danfe::CSS));
    conferir_folhas(pdf, folhas.size());
    conferir_danfse_longa(pdf.tudo());
    // Every sheet repeats the heading and the identification block.
    for (const auto& p : pdf.paginas()) {
        EXPECT_TRUE(contem(p.texto, "DANFSe v2.0"));
        EXPECT_TRUE(contem(p.texto, "CHAVE DE ACESSO DA NFS-e"));
    }
}

TEST(ImpressaoPdf, CodigoDeBarrasDaChaveLidoA200dpi) {
    if (!impressao_pdf_disponivel() || !tem_programa("zbarimg")) GTEST_SKIP() << "chromium/poppler/zbar ausentes";
    const std::string nfe = fixture("nfe_completa.xml");
    const std::string cte = fixture("cte_completo.xml");
    const PdfImpresso pdf(nfse_core::gerar_html_lote({{nota("NFE", "1234"), nfe}, {nota("CTE", "1"), cte}}));
    ASSERT_TRUE(pdf.ok());
    ASSERT_EQ(pdf.paginas().size(), 2u);
    EXPECT_EQ(pdf.codigos(1, 200, "code128"), danfe::dados_nfe(nfe).chave);
    EXPECT_EQ(pdf.codigos(2, 200, "code128"), danfe::dados_cte(cte).chave);
}

TEST(ImpressaoPdf, ChavesComLetrasLidasA200dpi) {
    // A key with letters takes more symbols in the same box: its bars are
    // narrower, and still scan at 200 dpi.
    if (!impressao_pdf_disponivel() || !tem_programa("zbarimg")) GTEST_SKIP() << "chromium/poppler/zbar ausentes";
    const PdfImpresso pdf(
        nfse_core::gerar_html_lote({{nota("NFE", "1687"), nfe_com_letras()}, {nota("CTE", "1234"), cte_com_letras()}}));
    ASSERT_TRUE(pdf.ok());
    ASSERT_EQ(pdf.paginas().size(), 2u);
    EXPECT_EQ(pdf.codigos(1, 200, "code128"), CHAVE_NFE_LETRAS);
    EXPECT_EQ(pdf.codigos(2, 200, "code128"), CHAVE_CTE_LETRAS);
    EXPECT_TRUE(contem(pdf.paginas()[0].texto, "2618 0812 ABC3 4501 DE35 5500 1000 0016 8719 2213 3317"));
    EXPECT_TRUE(contem(pdf.paginas()[0].texto, "12.ABC.345/01DE-35"));
}
