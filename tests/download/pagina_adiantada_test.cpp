// A page's documents worked out ahead of their filing: a file written ahead
// stays only when a filing took it, and a document whose work failed or did
// not fit in the page's share of memory is left to the loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "download/pagina_adiantada.hpp"
#include "fakes/servico_falso.hpp"
#include "apoio/apoio_testes.hpp"
#include "store/reconhecimento.hpp"

using namespace nfse_core;

namespace {

const std::string CNPJ = "12345678000195";

std::size_t arquivos(const std::filesystem::path& pasta) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(pasta, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) ++n;
    }
    return n;
}

}  // namespace

TEST(PaginaAdiantada, SoFicaOArquivoQueUmArquivamentoLevou) {
    teste::AmbienteTemporario amb;
    const auto dados = amb.raiz() / "dados";
    Armazenamento arm(dados);
    std::vector<std::string> xmls;
    for (const char* n : {"1", "2", "3"}) xmls.push_back(dorvalen::fakes::xml_nfse({.numero = n}));
    {
        Armazenamento::Lote lote(arm);
        PaginaAdiantada pagina(xmls.size(), [&](std::size_t i, DocumentoAdiantado& d) {
            d.xml = xmls[i];
            d.meta = parse_nfse(d.xml, CNPJ);
            d.arquivo = arm.adiantar_arquivo(*d.meta, d.xml, CNPJ);
            if (i == 2) throw std::runtime_error("falha no meio do trabalho");
            d.pronto = true;
        });
        ASSERT_NE(pagina.pronto(0), nullptr);
        ASSERT_NE(pagina.pronto(1), nullptr);
        EXPECT_EQ(pagina.pronto(2), nullptr);  // the loop works it out itself
        EXPECT_EQ(arquivos(dados / "xml"), 2u);  // the failed one's file is gone at once

        DocumentoAdiantado& d = *pagina.pronto(0);
        const auto* arquivo = pagina.entregar(0);
        ASSERT_NE(arquivo, nullptr);
        EXPECT_EQ(pagina.entregar(0), nullptr);  // handed over once
        EXPECT_EQ(arm.inserir_nota(1, *d.meta, d.xml, CNPJ, {}, arquivo), arquivo->caminho);
        lote.confirmar();
    }
    // The page ended: the file of the document never filed went with it.
    EXPECT_EQ(arm.contar(), 1);
    EXPECT_EQ(arquivos(dados / "xml"), 1u);
}

TEST(PaginaAdiantada, TextoAlemDoLimiteDaPaginaFicaParaOLaco) {
    const std::string metade(PaginaAdiantada::LIMITE_BYTES / 2 + 1, 'x');
    PaginaAdiantada pagina(3, [&](std::size_t i, DocumentoAdiantado& d) {
        d.xml = i < 2 ? metade : std::string("<pequeno/>");
        d.pronto = true;
    });
    // Of the two halves only one fits, whichever thread came first.
    EXPECT_EQ((pagina.pronto(0) != nullptr) + (pagina.pronto(1) != nullptr), 1);
    const DocumentoAdiantado* metade_pronta = pagina.pronto(0) ? pagina.pronto(0) : pagina.pronto(1);
    ASSERT_NE(metade_pronta, nullptr);
    EXPECT_EQ(metade_pronta->xml.size(), metade.size());
    ASSERT_NE(pagina.pronto(2), nullptr);  // what did not fit takes no room from the rest
    EXPECT_EQ(pagina.pronto(2)->xml, "<pequeno/>");
}
