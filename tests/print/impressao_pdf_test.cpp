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

namespace {

const PaginaPdf* pagina_com(const PdfImpresso& pdf, const std::string& parte) {
    for (const auto& p : pdf.paginas())
        if (contem(p.texto, parte)) return &p;
    return nullptr;
}

}  // namespace

TEST(ImpressaoPdf, FolhasMostramCadaCampoPorInteiro) {
    // On paper every label and value is whole: none cut with an ellipsis,
    // the IBS/CBS codes of the DPS printed, the event's reason and author
    // shown, telephones masked, a lone instalment box as wide as one of eight.
    if (!impressao_pdf_disponivel()) GTEST_SKIP() << "chromium/poppler-utils ausentes";
    nfse_core::Nota cancelamento =
        linha_de_evento("NFSE", "35503082212345678000195000000000000124010000000001", "101101",
                        "Evento 101101 \u2014 Cancelamento de NFS-e", "12345678000195");
    nfse_core::Nota cce = linha_de_evento("NFE", "35240512345678000195550010000012341000012345", "110110",
                                          "Evento 110110 \u2014 Carta de Correção", "12345678000195");
    const std::vector<nfse_core::ItemImpressao> lote = {
        {nota("NFE", "1"), nfe_com_duplicatas(1)},
        // Nine instalments take two rows above a first sheet full of items.
        {nota("NFE", "77"), trocar_tudo(nfe_com_itens(60), "</total>", "</total>" + cobranca(9))},
        {nota("NFE", "2"), nfe_com_duplicatas(0)},
        {nota("CTE", "1234"), fixture("cte_completo.xml")},
        {nota("NFSE", "124"), nfse_ibscbs_na_dps()},
        {cancelamento, evento_cancelamento_nfse()},
        {cce, evento_nfe("12345678000195", "110110", "<xCorrecao>Peso bruto correto: 12,5 kg</xCorrecao>")}};
    std::size_t folhas = 0;
    for (const auto& [n, xml] : lote) folhas += nfse_core::_bloco_documento(n, xml).size();
    const PdfImpresso pdf(nfse_core::gerar_html_lote(lote));
    ASSERT_TRUE(pdf.ok());
    ASSERT_EQ(pdf.paginas().size(), folhas) << "a sheet ran past its page";
    // The sheets at full size; the two mirrors of the events are short.
    for (std::size_t i = 0; i + 2 < pdf.paginas().size(); ++i)
        EXPECT_GT(pdf.paginas()[i].largura_pt, 540.0) << "page " << i + 1 << " printed smaller than the sheet";
    const std::string texto = pdf.tudo();

    EXPECT_FALSE(contem(texto, "\u2026")) << texto;
    for (const char* parte :
         {"NÚMERO / VENCIMENTO / VALOR D01 15/01/2024 R$ 1.001,50", "BASE DE CÁLC. DO ICMS", "BASE DE CÁLC. ICMS S.T.",
          "FORMA DE PAGAMENTO / VALOR", "TÉRMINO DA PRESTAÇÃO - DATA/HORA", "INÍCIO DA PRESTAÇÃO - DATA/HORA",
          "ESTE CONHECIMENTO DE TRANSPORTE ATENDE À LEGISLAÇÃO DE TRANSPORTE RODOVIÁRIO EM VIGOR",
          "Optante - Microempresa ou Empresa de Pequeno Porte (ME/EPP)", "000/000001", "100301/3550308/São Paulo/",
          "+55 (11) 98765-4321", "Fone: (13) 3222-1111", "TEXTO DO EVENTO Erro na emissao da nota fiscal",
          "AUTOR DO EVENTO 12.345.678/0001-95 CNPJ/CPF 12.345.678/0001-95", "D09 15/09/2024 R$ 1.009,50", "I0060"})
        EXPECT_TRUE(contem(texto, parte)) << parte;

    // The lone instalment stands in the first eighth of the row.
    const PaginaPdf* uma = pagina_com(pdf, "D01 15/01/2024");
    ASSERT_NE(uma, nullptr);
    double esquerda = 0, direita = 0;
    for (const auto& w : uma->palavras)
        if (w.texto == "R$" && direita == 0) esquerda = w.x_min;
        else if (w.texto == "1.001,50") direita = w.x_max;
    ASSERT_GT(direita, 0);
    EXPECT_LT((esquerda + direita) / 2, 20 / 25.4 * 72 + 555.0 / 8) << "box stretched over the row";
}
